// Register access over the parallel port, the delay, the probes and the
// search for the tape drive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "pc/dos_api.h"
#include "tests/tapeutil/fakes.h"

namespace {

using tapetest::FakeAdapter;
using tapetest::PortAccess;
using tapetest::PortRecorder;
using tapetest::TargetReply;

// Runs the tape program's port and adapter code on a virtual PC and checks two things: the ordered
// port accesses caught by a PortRecorder, and the program's globals after a FakeAdapter has
// answered. The tests climb from single registers through the delay and the probes to
// find_tape_drive. Handlers script the SCSI targets, with answer_inquiry making one ID a tape and
// the others disks. Port base, delay, tries and transfer routines are program globals, so they are
// reset before a test and between the cases that repeat the search.
class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        tapetest::reset_program_state(io_block);
        tapetest::install_video(m);
    }
    pc::Machine m{pc::TimeMode::Virtual};
    // Declared after m, so the scope is built on a finished machine and ends before the machine is
    // destroyed.
    pc::MachineScope scope{m};
    uint8_t io_block[IO_BLOCK_BYTES] = {};
};

TEST_F(AdapterTest, WriteRegisterIsAnAddressCycleThenAStrobedByte) {
    PortRecorder port(m, 0x378);
    write_register(3, 0x5A);
    // The address goes out as 10h | 3 = 13h and is latched by pulsing control bit 1 (04, 06, 04);
    // the data byte is then strobed by bit 0 (05, 04).
    const std::vector<PortAccess> expected = {
        {'w', 0x378, 0x13}, {'w', 0x37A, 0x04}, {'w', 0x37A, 0x06}, {'w', 0x37A, 0x04},
        {'w', 0x378, 0x5A}, {'w', 0x37A, 0x05}, {'w', 0x37A, 0x04}};
    EXPECT_EQ(tapetest::to_string(port.log), tapetest::to_string(expected));
}

TEST_F(AdapterTest, ReadRegisterGatesBothNibblesAndLeaves58hOnTheDataLines) {
    PortRecorder port(m, 0x278);
    port_base = 0x278;
    port.status = [] { return uint8_t{0x80}; };
    EXPECT_EQ(read_register(5), 0x00);  // both nibbles 0 arrive as 80h: bit 7 inverted
    // Control stays at 05h across both status reads. Writing 58h to the data lines between them is
    // what switches from the first nibble to the second.
    const std::vector<PortAccess> expected = {
        {'w', 0x278, 0x1D}, {'w', 0x27A, 0x04}, {'w', 0x27A, 0x06}, {'w', 0x27A, 0x04}, {'w', 0x27A, 0x05},
        {'r', 0x279, 0x80}, {'w', 0x278, 0x58}, {'r', 0x279, 0x80}, {'w', 0x27A, 0x04}};
    EXPECT_EQ(tapetest::to_string(port.log), tapetest::to_string(expected));
}

// The port shows nibble n as (n << 4) ^ 80h; the low status bits are noise.
TEST_F(AdapterTest, ReadRegisterDecodesLowNibbleFirstAndUndoesTheInversion) {
    for (int value : {0x00, 0xFF, 0x0F, 0xF0, 0x81, 0x7E, 0x18, 0xA5}) {
        PortRecorder port(m, 0x378);
        int read = 0;
        port.status = [&] {
            // Value 18h gives 0Bh on the first status read (8 << 4 is 80h, inverted to 0, plus
            // noise) and 9Bh on the second (10h ^ 80h, plus noise).
            const int nib = read++ == 0 ? value & 0x0F : value >> 4;
            return static_cast<uint8_t>(((nib << 4) ^ 0x80) | 0x0B);
        };
        EXPECT_EQ(read_register(0), value) << "value " << value;
    }
}

TEST_F(AdapterTest, EveryPortWriteIsFollowedByTheCurrentDelayCappedAtNine) {
    for (int steps : {0, 1, 4, 9, 12}) {
        PortRecorder port(m, 0x378);
        io_delay_steps = static_cast<uint8_t>(steps);
        write_register(1, 0x00);
        read_register(1);
        const auto& at = port.delays_at_write;
        // Both calls make seven writes; the two status reads of read_register are not counted
        // here. The gap between entries 6 and 7 therefore also covers the step from one call to
        // the next.
        ASSERT_EQ(at.size(), 7u + 7u);
        for (size_t i = 1; i < at.size(); ++i)
            EXPECT_EQ(at[i] - at[i - 1], static_cast<uint64_t>(steps < 9 ? steps : 9)) << "steps " << steps;
    }
}

TEST_F(AdapterTest, FastReadPausesOneUnitOnlyBeforeTheFirstNibble) {
    PortRecorder port(m, 0x378);
    io_delay_steps = 5;  // must not apply to the fast read
    const uint64_t before = m.io_delay_units();
    read_register_fast(4);
    EXPECT_EQ(m.io_delay_units() - before, 1u);
    ASSERT_EQ(port.log.size(), 9u);
    EXPECT_EQ(port.log[4], (PortAccess{'w', 0x37A, 0x05}));
    // Up to index 4 the log and the write list run together, as no read has happened yet. Write 5
    // is the 58h that follows the first status read, so this gap spans the first nibble.
    EXPECT_EQ(port.delays_at_write[5] - port.delays_at_write[4], 1u);  // between STROBE and S1
}

TEST_F(AdapterTest, PortOpenAndCloseGiveBackTheDataByteAndControlWithSelectIn) {
    PortRecorder port(m, 0x378);
    outportb(0x378, 0x3C);
    outportb(0x37A, 0x01);
    port.log.clear();
    port_open();
    // Changes the data lines, so that the 3Ch seen at the end must come from port_close putting it
    // back.
    write_register(0, 0x11);
    port_close();
    ASSERT_GE(port.log.size(), 5u);
    EXPECT_EQ(port.log[0], (PortAccess{'r', 0x378, 0x3C}));
    EXPECT_EQ(port.log[1], (PortAccess{'r', 0x37A, 0x01}));
    EXPECT_EQ(port.log[2], (PortAccess{'w', 0x37A, 0x04}));
    const size_t n = port.log.size();
    // The saved control byte 01h returns as 01h | 08h = 09h, and it goes out before the data byte.
    EXPECT_EQ(port.log[n - 2], (PortAccess{'w', 0x37A, 0x09}));
    EXPECT_EQ(port.log[n - 1], (PortAccess{'w', 0x378, 0x3C}));
}

TEST_F(AdapterTest, LoopbackFailsOnAPortThatSwapsTheNibbles) {
    FakeAdapter adapter(m, 0x378);
    port_open();
    EXPECT_EQ(loopback_test(read_register), 0);
    adapter.swap_nibbles = true;
    EXPECT_EQ(loopback_test(read_register), -1);
    port_close();
}

TEST_F(AdapterTest, ProbeFindsTheAdapterAndNothingOnAnEmptyPortOrAPrinter) {
    FakeAdapter adapter(m, 0x378);
    PortRecorder printer(m, 0x278);
    printer.status = [] { return uint8_t{0xDF}; };  // a printer: selected, not busy, no interrupt line
    EXPECT_EQ(probe_adapter(), 0);
    // A successful probe resets the SCSI bus once.
    EXPECT_EQ(adapter.bus_resets, 1u);
    port_base = 0x3BC;
    EXPECT_EQ(probe_adapter(), 1);
    port_base = 0x278;
    EXPECT_EQ(probe_adapter(), 1);
}

TEST_F(AdapterTest, DelayedProbeSucceedsAtTheAttemptWithEnoughDelay) {
    FakeAdapter adapter(m, 0x378);
    adapter.needs_delay_units = 3;
    EXPECT_EQ(probe_adapter(), 1);
    EXPECT_EQ(probe_adapter_with_delay(), 0);
    EXPECT_EQ(io_delay_steps, 3);
    // Tries count down from 10 as the steps go up: three steps leave seven.
    EXPECT_EQ(io_delay_tries, 7);
    EXPECT_EQ(block_read_routine, &block_read_delayed);
    EXPECT_EQ(block_write_routine, &block_write_delayed);
}

TEST_F(AdapterTest, DelayedProbeOnAnEmptyPortRestoresDelayAndTries) {
    // Values other than the starting ones, so that restoring them can be told from a reset to the
    // defaults.
    io_delay_steps = 2;
    io_delay_tries = 8;
    port_base = 0x3BC;
    EXPECT_EQ(probe_adapter_with_delay(), 1);
    EXPECT_EQ(io_delay_steps, 2);
    EXPECT_EQ(io_delay_tries, 8);
    EXPECT_EQ(block_read_routine, &block_read);
}

TEST_F(AdapterTest, AdapterNeedingMoreThanNineUnitsIsNotFound) {
    FakeAdapter adapter(m, 0x378);
    // One unit more than the cap of nine, so no attempt can wait long enough.
    adapter.needs_delay_units = 10;
    EXPECT_EQ(probe_adapter_with_delay(), 1);
    EXPECT_EQ(io_delay_steps, 0);
    EXPECT_EQ(io_delay_tries, IO_DELAY_START_TRIES);
}

// INQUIRY data for the scripted targets.
std::vector<uint8_t> inquiry(uint8_t type, uint8_t removable, const char* vendor) {
    std::vector<uint8_t> d(INQUIRY_BYTES, ' ');
    d[0] = type;
    d[1] = removable;
    d[2] = 0x02;
    d[3] = 0x02;
    // Additional length: the bytes after this one, 36 - 5 = 31.
    d[4] = 31;
    // Copies at most the eight bytes of the vendor field and no terminator; a shorter name keeps
    // the spaces already there.
    std::memcpy(&d[8], vendor, std::strlen(vendor) < 8 ? std::strlen(vendor) : 8);
    return d;
}

TargetReply answer_inquiry(FakeAdapter& a, const std::array<uint8_t, 6>& cdb, uint8_t tape_bit, const char* vendor) {
    TargetReply r;
    if (cdb[0] != 0x12) return r;
    r.data_in = a.selected_id_bits == tape_bit ? inquiry(0x01, 0x80, vendor) : inquiry(0x00, 0x00, "DISK");
    // Cuts the reply to the allocation length asked for in the command block.
    r.data_in.resize(cdb[4]);
    return r;
}

TEST_F(AdapterTest, IdScanSkipsADiskAtZeroAndStopsAtTheTapeAtThree) {
    FakeAdapter adapter(m, 0x378);
    // IDs 0, 3 and 5. ID 5 would answer as a disk, so a scan that ran past the tape would show up
    // as a third command.
    adapter.present_ids = 0x01 | 0x08 | 0x20;
    adapter.handler = [&](const auto& cdb) { return answer_inquiry(adapter, cdb, 0x08, "VIRTUAL"); };
    EXPECT_EQ(find_tape_drive(), 1);
    EXPECT_EQ(port_base, 0x378);
    EXPECT_EQ(tape_target_bit, 0x08);
    EXPECT_EQ(no_tape_drive, 0);
    EXPECT_EQ(settle_after_reset, 0);
    ASSERT_EQ(adapter.cdbs.size(), 2u);  // id 0 and id 3; 1 and 2 fail at selection
    const std::array<uint8_t, 6> inquiry_cdb = {0x12, 0, 0, 0, 36, 0};
    EXPECT_EQ(adapter.cdbs[1], inquiry_cdb);
    EXPECT_EQ(io_block[0], 0x01);
}

TEST_F(AdapterTest, SettleFlagFollowsTheVendorFieldExactly) {
    const struct {
        const char* vendor;
        uint16_t settle;
    } cases[] = {{"SHINWA  ", 1}, {"SHINWAXY", 1}, {"shinwa  ", 0}, {"SHINW   ", 0}, {"VIRTUAL ", 0}};
    for (const auto& c : cases) {
        tapetest::reset_program_state(io_block);
        FakeAdapter adapter(m, 0x378);
        adapter.handler = [&](const auto& cdb) { return answer_inquiry(adapter, cdb, 0x04, c.vendor); };
        EXPECT_EQ(find_tape_drive(), 1) << c.vendor;
        EXPECT_EQ(settle_after_reset, c.settle) << c.vendor;
    }
}

TEST_F(AdapterTest, UnitAttentionAfterTheProbesResetIsAskedAgain) {
    FakeAdapter adapter(m, 0x378);
    bool attention = true;
    adapter.handler = [&](const auto& cdb) {
        TargetReply r;
        // Must come before the attention check: otherwise REQUEST SENSE would itself get CHECK
        // CONDITION and the flag would never clear.
        if (cdb[0] == 0x03) {
            r.data_in.assign(cdb[4], 0);
            r.data_in[0] = 0x70;
            r.data_in[2] = 0x06;
            attention = false;
            return r;
        }
        if (attention) {
            r.status = 0x02;
            return r;
        }
        return answer_inquiry(adapter, cdb, 0x04, "VIRTUAL");
    };
    EXPECT_EQ(find_tape_drive(), 1);
    EXPECT_EQ(tape_target_bit, 0x04);
    // The repeated command succeeds but leaves the error code of the first answer in place.
    EXPECT_EQ(tape_error, TAPE_ERROR_UNIT_ATTENTION);
}

TEST_F(AdapterTest, DelayReachedOnAPortWithoutTapeCarriesOverToTheNextPort) {
    FakeAdapter empty(m, 0x3BC);
    empty.needs_delay_units = 2;
    // The adapter answers the probe but has no target to select, so the search moves on with the
    // delay already raised.
    empty.present_ids = 0;
    FakeAdapter adapter(m, 0x378);
    adapter.needs_delay_units = 2;
    adapter.handler = [&](const auto& cdb) { return answer_inquiry(adapter, cdb, 0x04, "VIRTUAL"); };
    EXPECT_EQ(find_tape_drive(), 1);
    EXPECT_EQ(port_base, 0x378);
    EXPECT_EQ(io_delay_steps, 2);
    EXPECT_EQ(io_delay_tries, 8);  // the second port's delayed probe passed at its first attempt
}

TEST_F(AdapterTest, NoTapeAnywhereSaysSoAndKeepsTheFlag) {
    FakeAdapter adapter(m, 0x378);
    adapter.present_ids = 0x01;
    // The tape bit belongs to ID 6, which is not present; ID 0 answers as a disk.
    adapter.handler = [&](const auto& cdb) { return answer_inquiry(adapter, cdb, 0x40, "VIRTUAL"); };
    EXPECT_EQ(find_tape_drive(), 0);
    EXPECT_EQ(no_tape_drive, 1);
    EXPECT_EQ(tapetest::screen_row(m, 21, 2, 24), "No tape drive attached.");
    EXPECT_EQ(m.screen().bells, 1u);
}

}  // namespace
