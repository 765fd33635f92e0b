// The program's tape stack against the virtual PC's adapter and tape drive.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "pc/bios/bios.h"
#include "pc/devices/scsi_target.h"
#include "pc/devices/scsi_targets.h"
#include "pc/devices/tape_drive.h"
#include "pc/devices/tape_hardware.h"
#include "pc/dos_api.h"
#include "tapeutil/scsi/scsi_phases.h"
#include "tests/support/tap_reader.h"
#include "tests/tapeutil/fakes.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 9));
    return v;
}

// A .tap file of one 512-byte record followed by `big` records of 16 MB
// whose data are holes: a long recorded tape that costs nothing on disk.
void write_sparse_tape(const std::string& path, int big) {
    constexpr uint32_t kBig = 0xFFFFFE;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto word = [&](uint64_t at, uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        ASSERT_EQ(::pwrite(fd, b, 4, static_cast<off_t>(at)), 4);
    };
    word(0, 512);
    word(4 + 512, 512);
    uint64_t at = 520;
    for (int i = 0; i < big; ++i, at += 8 + kBig) {
        word(at, kBig);
        word(at + 4 + kBig, kBig);
    }
    ::close(fd);
}

uint32_t seconds_of(uint32_t ticks) { return static_cast<uint32_t>(uint64_t{ticks} * 86400 / pc::kTicksPerDay); }

class HardwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        tapetest::reset_program_state(io_block);
        pc::install_bios(m, pc::BiosConfig{});
        dir = fs::temp_directory_path() / ("tapescsi_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        config.tape.tap_path = (dir / "tape.tap").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Installs the devices and finds the drive, as start-up does.
    void start() {
        std::string error;
        hw = pc::install_tape_hardware(m, config, error);
        ASSERT_NE(hw, nullptr) << error;
        ASSERT_EQ(find_tape_drive(), 1);
    }
    pc::scsi::ScsiTarget& tape() { return *static_cast<pc::scsi::ScsiTarget*>(hw->tape); }
    pc::scsi::TapeDrive& drive() { return static_cast<pc::scsi::TapeDrive&>(tape().device()); }
    uint32_t ticks() { return peekl(0x40, 0x6C); }

    void write_blocks(const std::vector<uint8_t>& data) {
        std::copy(data.begin(), data.end(), io_block);
        ASSERT_EQ(tape_write(static_cast<uint16_t>(data.size() / 512)), 0) << tape_error;
    }

    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope{m};
    uint8_t io_block[IO_BLOCK_BYTES] = {};
    fs::path dir;
    pc::TapeHardwareConfig config;
    pc::TapeHardware* hw = nullptr;
};

TEST_F(HardwareTest, DefaultMachineHasTheTapeAtId2) {
    start();
    EXPECT_EQ(port_base, 0x378);
    EXPECT_EQ(tape_target_bit, 0x04);
    EXPECT_EQ(no_tape_drive, 0);
    EXPECT_EQ(io_delay_steps, 0);
    EXPECT_EQ(block_read_routine, &block_read);
}

TEST_F(HardwareTest, IdScanPassesADiskAtZero) {
    config.tape_id = 3;
    config.other_targets = {{0, "disk"}};
    start();
    EXPECT_EQ(tape_target_bit, 0x08);
}

TEST_F(HardwareTest, AdapterOnAnotherPortBesideAPrinter) {
    config.adapter_port = 0x278;
    config.printer_port = 0x3BC;
    start();
    EXPECT_EQ(port_base, 0x278);
}

TEST_F(HardwareTest, SettleFlagFromTheVendor) {
    config.tape.vendor = "SHINWA";
    start();
    EXPECT_EQ(settle_after_reset, 1);
}

TEST_F(HardwareTest, NoTapeDriveIsReported) {
    config.tape_id = -1;
    config.other_targets = {{0, "disk"}};
    std::string error;
    hw = pc::install_tape_hardware(m, config, error);
    ASSERT_NE(hw, nullptr) << error;
    EXPECT_EQ(find_tape_drive(), 0);
    EXPECT_EQ(no_tape_drive, 1);
    EXPECT_EQ(tapetest::screen_row(m, 21, 2, 24), "No tape drive attached.");
}

TEST_F(HardwareTest, DelayedAdapterIsFoundAtTheAttemptAfterItsDelayAndMovesData) {
    for (unsigned delay : {1u, 3u}) {
        tapetest::reset_program_state(io_block);
        pc::Machine machine{pc::TimeMode::Virtual};
        pc::MachineScope inner{machine};
        pc::TapeHardwareConfig c = config;
        c.adapter_delay = delay;
        c.tape.tap_path = (dir / ("delay" + std::to_string(delay) + ".tap")).string();
        std::string error;
        ASSERT_NE(pc::install_tape_hardware(machine, c, error), nullptr) << error;
        ASSERT_EQ(find_tape_drive(), 1) << delay;
        EXPECT_EQ(io_delay_steps, delay);
        EXPECT_EQ(io_delay_tries, IO_DELAY_START_TRIES - delay);
        EXPECT_EQ(block_write_routine, &block_write_delayed);
        const std::vector<uint8_t> data = pattern(4 * 512, static_cast<uint8_t>(delay));
        ASSERT_EQ(tape_prepare(), 0);
        std::copy(data.begin(), data.end(), io_block);
        ASSERT_EQ(tape_write(4), 0) << tape_error;
        ASSERT_EQ(tape_write_filemarks(1), 0);
        std::fill(std::begin(io_block), std::end(io_block), 0);
        ASSERT_EQ(tape_rewind(), 0);
        ASSERT_EQ(tape_read(4), 0) << tape_error;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), io_block)) << delay;
    }
}

TEST_F(HardwareTest, PrepareSelects512OnlyWhenTheDriveUsesAnother) {
    for (uint32_t initial : {1024u, 512u}) {
        tapetest::reset_program_state(io_block);
        pc::Machine machine{pc::TimeMode::Virtual};
        pc::MachineScope inner{machine};
        pc::TapeHardwareConfig c = config;
        c.tape.initial_block_bytes = initial;
        c.tape.tap_path = (dir / ("prep" + std::to_string(initial) + ".tap")).string();
        std::string error;
        pc::TapeHardware* h = pc::install_tape_hardware(machine, c, error);
        ASSERT_NE(h, nullptr) << error;
        ASSERT_EQ(find_tape_drive(), 1);
        auto& target = *static_cast<pc::scsi::ScsiTarget*>(h->tape);
        // A MODE SELECT, if one is sent, takes this fault; tape_prepare ignores its result.
        target.faults.check = {1, pc::scsi::kOpModeSelect6, std::nullopt, pc::scsi::kIllegalRequest, 0x2600};
        EXPECT_EQ(tape_prepare(), 0) << initial;
        EXPECT_EQ(target.faults.check.count, initial == 512 ? 1 : 0) << initial;
        target.faults.check.count = 0;
        EXPECT_EQ(tape_prepare(), 0);
        EXPECT_EQ(static_cast<pc::scsi::TapeDrive&>(target.device()).block_bytes(), 512u) << initial;
    }
}

TEST_F(HardwareTest, ReadOf126BlocksAndTheTapFileOnDisk) {
    start();
    ASSERT_EQ(tape_prepare(), 0);
    const std::vector<uint8_t> data = pattern(IO_BLOCK_BYTES, 1);
    write_blocks(data);
    ASSERT_EQ(tape_write_filemarks(1), 0);
    std::fill(std::begin(io_block), std::end(io_block), 0);
    ASSERT_EQ(tape_rewind(), 0);
    ASSERT_EQ(tape_read(126), 0) << tape_error;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), io_block));
    // The medium holds 126 framed 512-byte records and one filemark, and nothing more.
    EXPECT_EQ(fs::file_size(config.tape.tap_path), 126u * (512 + 8) + 4);
    const std::vector<taptest::TapObject> objects = taptest::read_tap(config.tape.tap_path);
    ASSERT_EQ(objects.size(), 127u);
    for (size_t b = 0; b < 126; ++b) {
        ASSERT_FALSE(objects[b].filemark) << b;
        ASSERT_EQ(objects[b].data.size(), 512u) << b;
        ASSERT_TRUE(std::equal(objects[b].data.begin(), objects[b].data.end(),
                               data.begin() + static_cast<long>(b * 512))) << b;
    }
    EXPECT_TRUE(objects[126].filemark);
}

TEST_F(HardwareTest, ReadEndsEarlyAtAFilemarkThenBlankCheckAtTheEnd) {
    start();
    ASSERT_EQ(tape_prepare(), 0);
    const std::vector<uint8_t> data = pattern(3 * 512, 2);
    write_blocks(data);
    ASSERT_EQ(tape_write_filemarks(1), 0);
    ASSERT_EQ(tape_rewind(), 0);
    std::fill(std::begin(io_block), std::end(io_block), 0xEE);
    EXPECT_EQ(tape_read(10), -1);
    EXPECT_EQ(tape_error, TAPE_ERROR_NO_SENSE);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), io_block));
    EXPECT_EQ(io_block[3 * 512], 0xEE);
    EXPECT_EQ(tape_read(1), -1);
    EXPECT_EQ(tape_error, TAPE_ERROR_BLANK_CHECK);
    // Back over the filemark and one block: the last block reads again.
    ASSERT_EQ(tape_space(SPACE_FILEMARKS, -1), 0) << tape_error;
    ASSERT_EQ(tape_space(SPACE_BLOCKS, -1), 0) << tape_error;
    ASSERT_EQ(tape_read(1), 0) << tape_error;
    EXPECT_TRUE(std::equal(data.begin() + 1024, data.end(), io_block));
}

TEST_F(HardwareTest, WriteWhoseTargetStopsFailsAfterTheDeadline) {
    start();
    ASSERT_EQ(tape_prepare(), 0);
    tape().faults.stall_write_after_blocks = 2;
    const uint32_t before = ticks();
    std::copy_n(pattern(10 * 512, 3).begin(), 10 * 512, io_block);
    EXPECT_EQ(tape_write(10), -1);
    const uint32_t elapsed = ticks() - before;
    EXPECT_EQ(tape_request.status, STATUS_TRANSFER_FAILED);
    EXPECT_EQ(tape_error, TAPE_ERROR_UNKNOWN);
    EXPECT_GE(elapsed, TRANSFER_DEADLINE_TICKS);
    EXPECT_LT(elapsed, TRANSFER_DEADLINE_TICKS + 40);
}

TEST_F(HardwareTest, TargetFaultsEndInTheirStatus) {
    using pc::scsi::Faults;
    const struct {
        const char* name;
        std::function<void(Faults&)> fault;
        uint8_t status;
    } cases[] = {
        {"no answer to selection", [](Faults& f) { f.ignore_selection = true; }, STATUS_BUS_FAILED},
        {"no REQ after selection", [](Faults& f) { f.no_req_after_selection = true; }, STATUS_BUS_FAILED},
        {"status 18h", [](Faults& f) { f.reservation_conflict = 1; }, STATUS_BUS_FAILED},
        {"message other than COMMAND COMPLETE", [](Faults& f) { f.wrong_message = 1; }, STATUS_BUS_FAILED},
        {"parity error in a block", [](Faults& f) { f.bad_parity = 1; }, STATUS_TRANSFER_FAILED},
    };
    start();
    ASSERT_EQ(tape_prepare(), 0);
    write_blocks(pattern(2 * 512, 4));
    for (const auto& c : cases) {
        ASSERT_EQ(tape_rewind(), 0) << c.name;
        c.fault(tape().faults);
        tape_error = 99;
        EXPECT_EQ(tape_read(2), -1) << c.name;
        EXPECT_EQ(tape_request.status, c.status) << c.name;
        EXPECT_EQ(tape_error, TAPE_ERROR_UNKNOWN) << c.name;
        tape().faults = Faults{};
        scsi_bus_reset();  // a hung target lets go of the bus
        tape_test_unit_ready();  // takes the UNIT ATTENTION of the reset
        ASSERT_EQ(tape_prepare(), 0) << c.name;  // a reset brings back the power-on block length
    }
}

// The controller checks parity in DMA mode (mode 2Ah); block_transfer_finish
// finds the error in register 5 and fails the transfer.
TEST_F(HardwareTest, ParityErrorInABlockIsATransferFailure) {
    start();
    ASSERT_EQ(tape_prepare(), 0);
    write_blocks(pattern(2 * 512, 4));
    ASSERT_EQ(tape_rewind(), 0);
    tape().faults.bad_parity = 1;
    EXPECT_EQ(tape_read(2), -1);
    EXPECT_EQ(tape_request.status, STATUS_TRANSFER_FAILED);
    EXPECT_EQ(tape_error, TAPE_ERROR_UNKNOWN);
}

TEST_F(HardwareTest, RetriesAndErrorCodes) {
    using pc::scsi::Faults;
    const struct {
        const char* name;
        std::function<void(Faults&)> fault;
        int result;
        uint16_t error;
    } cases[] = {
        {"BUSY three times", [](Faults& f) { f.busy = 3; }, 0, 99},
        {"UNIT ATTENTION once", [](Faults& f) { f.unit_attention = 1; }, 0, TAPE_ERROR_UNIT_ATTENTION},
        {"ABORTED COMMAND once", [](Faults& f) { f.check = {1, std::nullopt, std::nullopt, pc::scsi::kAbortedCommand, 0}; },
         0, TAPE_ERROR_ABORTED_COMMAND},
        {"MEDIUM ERROR", [](Faults& f) { f.check = {1, std::nullopt, std::nullopt, pc::scsi::kMediumError, 0x1100}; },
         -1, TAPE_ERROR_MEDIUM},
        {"HARDWARE ERROR on block 1", [](Faults& f) { f.check = {1, pc::scsi::kOpRead6, 1u, pc::scsi::kHardwareError, 0}; },
         -1, TAPE_ERROR_HARDWARE},
        {"BUSY for ever", [](Faults& f) { f.busy = 1 << 30; }, -1, TAPE_ERROR_UNKNOWN},
        {"UNIT ATTENTION for ever", [](Faults& f) { f.unit_attention = 1 << 30; }, -1, TAPE_ERROR_UNIT_ATTENTION},
    };
    start();
    ASSERT_EQ(tape_prepare(), 0);
    write_blocks(pattern(2 * 512, 5));
    for (const auto& c : cases) {
        ASSERT_EQ(tape_rewind(), 0) << c.name;
        c.fault(tape().faults);
        tape_error = 99;
        EXPECT_EQ(tape_read(2), c.result) << c.name;
        EXPECT_EQ(tape_error, c.error) << c.name;
        tape().faults = pc::scsi::Faults{};
    }
}

TEST_F(HardwareTest, EraseBlanksTheTapeAndLoadRetensions) {
    start();
    ASSERT_EQ(tape_prepare(), 0);
    write_blocks(pattern(512, 6));
    ASSERT_EQ(tape_rewind(), 0);
    ASSERT_EQ(tape_erase(), 0) << tape_error;
    ASSERT_EQ(tape_rewind(), 0);
    EXPECT_EQ(tape_read(1), -1);
    EXPECT_EQ(tape_error, TAPE_ERROR_BLANK_CHECK);
    EXPECT_EQ(tape_load_unload(LOAD_UNLOAD_LOAD | LOAD_UNLOAD_RETENSION), 0) << tape_error;
    EXPECT_EQ(tape_test_unit_ready(), 0) << tape_error;
}

TEST_F(HardwareTest, WriteOnAProtectedCartridgeIsDataProtect) {
    config.tape.read_only = true;
    std::ofstream(config.tape.tap_path, std::ios::binary).flush();  // a blank cartridge
    start();
    ASSERT_EQ(tape_prepare(), 0);
    std::fill_n(io_block, 512, 0x55);
    EXPECT_EQ(tape_write(1), -1);
    EXPECT_EQ(tape_error, TAPE_ERROR_DATA_PROTECT);
    EXPECT_STREQ(tape_error_text(tape_error), "Data protect.");
}

// The drive holds BSY without REQ while it works on a long command; the
// program waits for it by the clock. Each command must succeed, and take at
// least the time the drive's transport needs (a 4,096 MB cartridge with 1 GB
// recorded, winding at 8 MB/s, erasing at 2 MB/s).
TEST_F(HardwareTest, LongCommandsSucceedAfterTheDriveHasWorkedOnThem) {
    constexpr uint8_t kSpaceEndOfData = 3;
    // The program's bound covers the drive's longest command, and is never under ten minutes.
    constexpr int64_t kBoundUs = int64_t{FIRST_REQUEST_WAIT_TICKS} * pc::kUsPerDay / pc::kTicksPerDay;
    static_assert(kBoundUs > pc::scsi::TapeDrive::kLongestCommandUs && kBoundUs >= 600'000'000);
    config.tape.capacity_mb = pc::scsi::TapeDrive::kMaxCapacityMb;
    write_sparse_tape(config.tape.tap_path, 64);
    start();
    ASSERT_EQ(tape_prepare(), 0);
    const struct {
        const char* name;
        std::function<int()> run;
        uint32_t at_least_seconds;
    } cases[] = {
        {"first read at the beginning", [] { return tape_read(1); }, 3},
        {"space to the end of data, 1 GB on", [] { return tape_space(kSpaceEndOfData, 0); }, 128},
        {"rewind from 1 GB", [] { return tape_rewind(); }, 128},
        {"first read after the rewind", [] { return tape_read(1); }, 3},
        {"load with retension: to the end and back", [] { return tape_load_unload(LOAD_UNLOAD_LOAD | LOAD_UNLOAD_RETENSION); },
         2 * 512},
        {"long erase of the whole cartridge", [] { return tape_erase(); }, 2048 + 512},
    };
    for (const auto& c : cases) {
        const uint32_t before = ticks();
        EXPECT_EQ(c.run(), 0) << c.name << ": error " << tape_error << ", status " << int{tape_request.status};
        EXPECT_GE(seconds_of(ticks() - before), c.at_least_seconds) << c.name;
    }
    EXPECT_EQ(tape_read(1), -1);
    EXPECT_EQ(tape_error, TAPE_ERROR_BLANK_CHECK);
}

// A drive that takes the command block and holds BSY: the program waits up to
// its bound, then gives up with a bus failure; a shorter hold is waited out.
TEST_F(HardwareTest, ADriveThatHoldsTheBusIsWaitedForUpToTheBound) {
    const struct {
        const char* name;
        uint32_t hold_ticks;
        bool hang;
        int result;
    } cases[] = {
        {"holds two minutes", 2185, false, 0},
        {"holds past the bound", FIRST_REQUEST_WAIT_TICKS + 2000, false, -1},
        {"never asks for anything again", 0, true, -1},
    };
    start();
    ASSERT_EQ(tape_prepare(), 0);
    for (const auto& c : cases) {
        tape().faults.hold_ticks = c.hold_ticks;
        tape().faults.hang_after_command = c.hang;
        tape_error = 99;
        const uint32_t before = ticks();
        EXPECT_EQ(tape_test_unit_ready(), c.result) << c.name;
        const uint32_t elapsed = ticks() - before;
        if (c.result == 0) {
            EXPECT_GE(elapsed, c.hold_ticks) << c.name;
            EXPECT_EQ(tape_error, 99) << c.name;
        } else {
            EXPECT_EQ(tape_request.status, STATUS_BUS_FAILED) << c.name;
            EXPECT_EQ(tape_error, TAPE_ERROR_UNKNOWN) << c.name;
            EXPECT_GE(elapsed, FIRST_REQUEST_WAIT_TICKS) << c.name;
            EXPECT_LT(elapsed, FIRST_REQUEST_WAIT_TICKS + 40) << c.name;
            // The drive still holds the bus: the next command cannot start.
            EXPECT_EQ(tape_test_unit_ready(), -1) << c.name;
            scsi_bus_reset();
        }
        tape_test_unit_ready();  // takes the UNIT ATTENTION of a reset
        EXPECT_EQ(tape_test_unit_ready(), 0) << c.name;
    }
}

// Each kind of fault on the Nth command, here a WRITE of two blocks: the
// program's answer, what reached the tape, and that it strikes only once.
TEST_F(HardwareTest, FaultsByCommandNumberStrikeOnceAsTheirKind) {
    using pc::scsi::CommandFault;
    const struct {
        const char* name;
        CommandFault kind;
        int result;
        uint16_t error;  // 99: untouched
        uint64_t records;
    } cases[] = {
        {"medium", CommandFault::Medium, -1, TAPE_ERROR_MEDIUM, 0},
        {"hardware", CommandFault::Hardware, -1, TAPE_ERROR_HARDWARE, 0},
        {"attention", CommandFault::Attention, 0, TAPE_ERROR_UNIT_ATTENTION, 2},
        {"busy", CommandFault::Busy, 0, 99, 2},
        {"hang", CommandFault::Hang, -1, TAPE_ERROR_UNKNOWN, 0},
    };
    start();
    ASSERT_EQ(tape_prepare(), 0);
    for (const auto& c : cases) {
        ASSERT_EQ(tape_rewind(), 0) << c.name;
        tape().faults.at_command[tape().commands() + 1] = c.kind;
        tape_error = 99;
        std::copy_n(pattern(2 * 512, 7).begin(), 2 * 512, io_block);
        EXPECT_EQ(tape_write(2), c.result) << c.name;
        EXPECT_EQ(tape_error, c.error) << c.name;
        EXPECT_EQ(drive().medium().position_objects(), c.records) << c.name;
        if (c.kind == CommandFault::Hang) {
            scsi_bus_reset();  // lets go of the bus, and brings back the power-on block length
            ASSERT_EQ(tape_prepare(), 0) << c.name;
        }
        ASSERT_EQ(tape_rewind(), 0) << c.name;
        EXPECT_EQ(tape_write(2), 0) << c.name << ": the fault struck twice";
        EXPECT_TRUE(tape().faults.at_command.empty()) << c.name;
    }
}

// REQUEST SENSE is a command like any other: a fault on the one that follows
// a CHECK CONDITION leaves the program without sense, error 16.
TEST_F(HardwareTest, FaultOnTheRequestSenseAfterACheckCondition) {
    start();
    ASSERT_EQ(tape_prepare(), 0);
    tape().faults.check = {1, pc::scsi::kOpTestUnitReady, std::nullopt, pc::scsi::kNotReady, 0x0402};
    tape().faults.at_command[tape().commands() + 2] = pc::scsi::CommandFault::Busy;
    EXPECT_EQ(tape_test_unit_ready(), -1);
    EXPECT_EQ(tape_error, TAPE_ERROR_UNKNOWN);
    EXPECT_EQ(tape_test_unit_ready(), 0);
}

// The power-off after the Nth command, from the machine's configuration: the
// machine stops right after it, the tape holds what the drive had written
// (no filemark added), and a fault point the run never reached is told.
TEST_F(HardwareTest, PowerOffAfterTheNthCommandAndFaultPointsNotReached) {
    std::vector<uint64_t> after_write;  // command count after each WRITE
    auto run = [&](const pc::TapeHardwareConfig& c) {
        tapetest::reset_program_state(io_block);
        pc::Machine machine{pc::TimeMode::Virtual};
        pc::MachineScope inner{machine};
        pc::install_bios(machine, pc::BiosConfig{});
        std::string error;
        pc::TapeHardware* h = pc::install_tape_hardware(machine, c, error);
        EXPECT_NE(h, nullptr) << error;
        if (!h) return std::vector<std::string>{"no hardware"};
        try {
            EXPECT_EQ(find_tape_drive(), 1);
            EXPECT_EQ(tape_prepare(), 0);
            for (int i = 0; i < 3; ++i) {
                std::copy_n(pattern(512, static_cast<uint8_t>(i)).begin(), 512, io_block);
                EXPECT_EQ(tape_write(1), 0);
                after_write.push_back(pc::scsi_target_of(h->tape)->commands());
            }
            EXPECT_EQ(tape_write_filemarks(1), 0);
        } catch (const pc::PowerLoss& e) {
            return std::vector<std::string>{"power: " + e.what};
        }
        return machine.run_end_notes();
    };
    pc::TapeHardwareConfig c = config;
    EXPECT_TRUE(run(c).empty());
    ASSERT_EQ(after_write.size(), 3u);
    const uint64_t second_write = after_write[1];
    const uint64_t total = after_write[2] + 1;
    after_write.clear();

    fs::remove(config.tape.tap_path);
    c.tape_power_off_after = second_write;
    EXPECT_EQ(run(c), (std::vector<std::string>{"power: power cut after tape command " + std::to_string(second_write)}));
    EXPECT_EQ(after_write.size(), 1u) << "nothing ran after the power went";
    EXPECT_EQ(fs::file_size(config.tape.tap_path), 2 * (512 + 8u)) << "two records, no filemark";

    fs::remove(config.tape.tap_path);
    c.tape_power_off_after = 1000;
    c.tape_faults = {{999, pc::scsi::CommandFault::Busy}, {2, pc::scsi::CommandFault::Busy}};
    const std::string count = std::to_string(total + 1);  // the command answered BUSY is sent again
    EXPECT_EQ(run(c), (std::vector<std::string>{"fault at tape command 999 not reached: " + count + " commands",
                                                "power-off at tape command 1000 not reached: " + count + " commands"}));
}

// While the drive works on a long command the program shows nothing new: the
// front-end must show the screen as it stands ("Tape rewinding..."), not
// hold it back for the whole wait.
TEST_F(HardwareTest, ALongCommandHasTheFrontEndShowTheScreenFirst) {
    struct Counting : pc::FrontEnd {
        int flushes = 0;
        void poll_input(pc::Machine&, bool) override {}
        void flush(pc::Machine&) override { ++flushes; }
    } fe;
    start();
    ASSERT_EQ(tape_prepare(), 0);
    m.set_front_end(&fe);
    EXPECT_EQ(tape_test_unit_ready(), 0);
    EXPECT_EQ(fe.flushes, 0) << "a command that takes no time";
    EXPECT_EQ(tape_load_unload(LOAD_UNLOAD_LOAD | LOAD_UNLOAD_RETENSION), 0);
    EXPECT_GE(fe.flushes, 1) << "the screen is shown before the drive works";
    m.set_front_end(nullptr);
}

// Near the end of the cartridge the program sees a write that succeeded as
// error 0 ("No sense.") with its blocks on the tape, then VOLUME OVERFLOW.
TEST_F(HardwareTest, EarlyWarningReachesTheProgramAsErrorZeroWithTheBlocksWritten) {
    config.tape.capacity_mb = 1;
    config.tape.early_warning_kb = 256;
    start();
    ASSERT_EQ(tape_prepare(), 0);
    std::copy_n(pattern(IO_BLOCK_BYTES, 9).begin(), IO_BLOCK_BYTES, io_block);
    int good = 0, warned = 0;
    for (int i = 0; i < 40; ++i) {
        const uint64_t before = drive().medium().position_objects();
        tape_error = 99;
        const int r = tape_write(IO_BLOCK_BLOCKS);
        const uint64_t written = drive().medium().position_objects() - before;
        if (r == 0) {
            ++good;
            EXPECT_EQ(warned, 0) << "a good write after the warning";
        } else if (tape_error == TAPE_ERROR_NO_SENSE) {
            ++warned;
            EXPECT_EQ(written, IO_BLOCK_BLOCKS) << "the warned write is on the tape";
        } else {
            EXPECT_EQ(tape_error, TAPE_ERROR_VOLUME_OVERFLOW);
            EXPECT_LT(written, IO_BLOCK_BLOCKS);
            break;
        }
    }
    // Writes of 126 blocks take 65,520 bytes of the file: 12 end before the zone
    // (at 786,432), 4 more fit in 1 MB, the 17th finds no room for its first block.
    EXPECT_EQ(good, 12);
    EXPECT_EQ(warned, 4);
    const uint64_t before = drive().medium().position_objects();
    EXPECT_EQ(tape_write_filemarks(1), -1);
    EXPECT_EQ(tape_error, TAPE_ERROR_NO_SENSE) << "the filemark still fits, with the warning";
    EXPECT_EQ(drive().medium().position_objects(), before + 1);
}

// The bound is counted as the transfer deadline is, across midnight: a hold
// that spans it is waited out, a hang ends at the bound and not at the roll-over.
TEST_F(HardwareTest, TheBoundedWaitHoldsAcrossMidnight) {
    const int64_t t = pc::Machine::kDefaultStartUs;
    const int64_t before_midnight = t - pc::Clock::to_local(t).us_since_midnight + pc::kUsPerDay - 30 * 1000000LL;
    for (const bool hang : {false, true}) {
        tapetest::reset_program_state(io_block);
        pc::Machine machine{pc::TimeMode::Virtual, before_midnight};
        pc::MachineScope inner{machine};
        pc::install_bios(machine, pc::BiosConfig{});
        pc::TapeHardwareConfig c = config;
        c.tape.tap_path = (dir / (hang ? "hang.tap" : "hold.tap")).string();
        std::string error;
        pc::TapeHardware* h = pc::install_tape_hardware(machine, c, error);
        ASSERT_NE(h, nullptr) << error;
        ASSERT_EQ(find_tape_drive(), 1);
        ASSERT_EQ(tape_prepare(), 0);
        pc::scsi::Faults& faults = pc::scsi_target_of(h->tape)->faults;
        faults.hold_ticks = 2185;  // two minutes, over midnight
        faults.hang_after_command = hang;
        const int64_t t0 = machine.clock().now_us();
        EXPECT_EQ(tape_test_unit_ready(), hang ? -1 : 0) << "hang " << hang;
        const int64_t seconds = (machine.clock().now_us() - t0) / 1000000;
        EXPECT_GE(seconds, hang ? 3599 : 119) << "hang " << hang;
        EXPECT_LT(seconds, hang ? 3605 : 125) << "hang " << hang;
    }
}

}  // namespace
