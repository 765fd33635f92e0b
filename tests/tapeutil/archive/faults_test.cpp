// Faults of the tape, the disk and the user in the middle of an operation:
// the volume stays readable, nothing is left wrong, and the counts are true.
#include <sys/stat.h>

#include <optional>

#include "tests/support/file_size_limit.h"
#include "tests/support/tap_reader.h"
#include "tests/tapeutil/archive/archive_fixture.h"

namespace {

using namespace archivetest;
using namespace taptest;

constexpr uint8_t OP_READ = 0x08;
constexpr uint8_t OP_WRITE = 0x0A;

bool has(const std::string& all, const std::string& line) { return all.find(line + "\n") != std::string::npos; }
int count_lines(const std::string& all, const std::string& line) {
    int n = 0;
    for (size_t at = all.find(line + "\n"); at != std::string::npos; at = all.find(line + "\n", at + 1))
        n += at == 0 || all[at - 1] == '\n';
    return n;
}

class FaultsTest : public ArchiveTest {
protected:
    // A: 70,000 bytes (137 data blocks), B: 100 bytes, in C:\DATA, on VOL0.
    void backed_up() {
        write_file(dir / "c" / "DATA" / "A.BIN", pattern(70000, 1));
        write_file(dir / "c" / "DATA" / "B.BIN", pattern(100, 2));
        start();
        set_path("C:\\DATA");
        keys("Y\r");
        backup_files_cmd();
        ASSERT_EQ(messages().back(), "2 File(s) backuped.");
    }
    // Eight 200,000-byte files backed up onto a 1 MB tape that warns
    // `early_warning_kb` before its end; the count the backup showed.
    int backup_onto_a_short_tape(uint32_t early_warning_kb) {
        for (int i = 0; i < 8; ++i)
            write_file(dir / "c" / ("F" + std::to_string(i) + ".BIN"), pattern(200000, static_cast<uint8_t>(i)));
        config.tape.capacity_mb = 1;
        config.tape.early_warning_kb = early_warning_kb;
        start();
        keys("Y\r");
        backup_files_cmd();
        const std::string s = all_messages();
        // Once, though the data write and then the filemark both meet the end.
        EXPECT_EQ(count_lines(s, "Volume overflow."), 1) << s;
        const size_t at = s.find(" File(s) backuped.");
        if (at == std::string::npos) {
            ADD_FAILURE() << s;
            return -1;
        }
        return std::stoi(s.substr(s.rfind('\n', at) + 1));
    }
    void fail_read_at(uint32_t block, uint8_t key = pc::scsi::kMediumError) {
        auto& f = target().faults.check;
        f.count = 1;
        f.opcode = OP_READ;
        f.block = block;
        f.key = key;
    }
};

TEST_F(FaultsTest, ReadErrorInsideAFilesDataOnRestoreLeavesNoFileAndIsShown) {
    backed_up();
    fail_read_at(100);  // inside A's data (the header is 0, A's record 1)
    settings.path[0] = 'D';
    keys("Y\r");
    restore_cmd();
    const std::string s = all_messages();
    EXPECT_TRUE(has(s, "Medium error.")) << s;
    EXPECT_TRUE(has(s, "0 File(s) restored.")) << s;
    EXPECT_FALSE(fs::exists(dir / "d" / "DATA" / "A.BIN"));
}

TEST_F(FaultsTest, ReadErrorInsideAFilesDataOnVerifyIsAFailure) {
    backed_up();
    fail_read_at(100);
    verify_cmd();
    const std::string s = all_messages();
    EXPECT_TRUE(has(s, "Fail.")) << s;
    EXPECT_TRUE(has(s, "Medium error.")) << s;
    EXPECT_TRUE(has(s, "0 File(s) ok.")) << s;
    EXPECT_TRUE(has(s, "1 File(s) fail.")) << s;
}

TEST_F(FaultsTest, ReadErrorOnARecordShowsItInsteadOfEndingQuietly) {
    backed_up();
    fail_read_at(139);  // B's record
    list_tape_cmd();
    const std::string s = all_messages();
    EXPECT_TRUE(has(s, "Medium error.")) << s;
    EXPECT_TRUE(has(s, "1 File(s) listed.")) << s;
}

TEST_F(FaultsTest, RestoreOverALongerFileLeavesExactlyTheRecord) {
    backed_up();
    write_file(dir / "d" / "DATA" / "B.BIN", pattern(5000, 7));
    settings.path[0] = 'D';
    keys("Y\r");
    restore_cmd();
    EXPECT_EQ(messages().back(), "2 File(s) restored.");
    EXPECT_EQ(read_file(dir / "d" / "DATA" / "B.BIN"), pattern(100, 2));
}

TEST_F(FaultsTest, FullDiskStopsTheRestoreAndRemovesTheIncompleteFile) {
    write_file(dir / "c" / "DATA" / "A.BIN", pattern(100, 1));
    write_file(dir / "c" / "DATA" / "B.BIN", pattern(70000, 2));
    write_file(dir / "c" / "DATA" / "C.BIN", pattern(10, 3));
    start();
    set_path("C:\\DATA");
    keys("Y\r");
    backup_files_cmd();
    messages();
    pc::dos_faults(*dos).disk_free_bytes = 30000;
    settings.path[0] = 'D';
    keys("Y\r");
    restore_cmd();
    const std::string s = all_messages();
    EXPECT_TRUE(has(s, "Disk full.")) << s;
    EXPECT_TRUE(has(s, "1 File(s) restored.")) << s;
    EXPECT_TRUE(fs::exists(dir / "d" / "DATA" / "A.BIN"));
    EXPECT_FALSE(fs::exists(dir / "d" / "DATA" / "B.BIN"));
    EXPECT_FALSE(fs::exists(dir / "d" / "DATA" / "C.BIN"));
}

TEST_F(FaultsTest, WriteFaultOnRestoreSkipsThatFileOnly) {
    backed_up();
    pc::dos_faults(*dos).failing_write = 1;
    settings.path[0] = 'D';
    keys("Y\r");
    restore_cmd();
    const std::string s = all_messages();
    EXPECT_TRUE(has(s, "Disk damaged.")) << s;
    EXPECT_TRUE(has(s, "1 File(s) restored.")) << s;
    EXPECT_FALSE(fs::exists(dir / "d" / "DATA" / "A.BIN"));
    EXPECT_EQ(read_file(dir / "d" / "DATA" / "B.BIN"), pattern(100, 2));
}

TEST_F(FaultsTest, ReadOnlyExistingFileIsNotWritten) {
    backed_up();
    write_file(dir / "d" / "DATA" / "A.BIN", pattern(3, 3));
    fs::permissions(dir / "d" / "DATA" / "A.BIN", fs::perms::owner_read);
    settings.path[0] = 'D';
    keys("Y\r");
    restore_cmd();
    const std::string s = all_messages();
    EXPECT_TRUE(has(s, "File cannot be opened for written.")) << s;
    EXPECT_TRUE(has(s, "1 File(s) restored.")) << s;
    EXPECT_EQ(read_file(dir / "d" / "DATA" / "A.BIN"), pattern(3, 3));
}

class BadTapeTest : public ArchiveTest {
protected:
    std::string restore_message(const TapWriter& tape) {
        tape.save(tape_path.string());
        start();
        keys("Y\r");
        restore_cmd();
        return messages().back();
    }
};

TEST_F(BadTapeTest, ForeignTape) {
    EXPECT_EQ(restore_message(TapWriter().blocks(3, 0x41).filemark()), "Illegal tape format.");
}
TEST_F(BadTapeTest, BlankTape) { EXPECT_EQ(restore_message(TapWriter()), "Blank check."); }
TEST_F(BadTapeTest, VolumeWithoutItsFilemark) {
    EXPECT_EQ(restore_message(TapWriter().block(header_block("OTHER", 0))), "Volume name not found.");
}

// The break flag comes up while C's name is on the pane: C is the last file taken.
TEST_F(FaultsTest, InterruptBetweenFilesClosesTheVolumeWithTrueCounts) {
    for (const char* n : {"A.BIN", "B.BIN", "C.BIN", "D.BIN"}) write_file(dir / "c" / n, pattern(2000, n[0]));
    start();
    on_message = [](const std::string& line) {
        if (line == "C:\\B.BIN") interrupted = 1;
    };
    keys("Y\r");
    backup_files_cmd();
    on_message = nullptr;
    interrupted = 0;
    std::string s = all_messages();
    EXPECT_TRUE(has(s, "***** INTERRUPT *****")) << s;
    EXPECT_TRUE(has(s, "3 File(s) backuped.")) << s;
    verify_cmd();
    s = all_messages();
    EXPECT_TRUE(has(s, "3 File(s) ok.")) << s;
}

// Near the end of the medium the drive warns; the file in hand is finished,
// no other begun, every count is true and nothing is on the tape twice.
TEST_F(FaultsTest, EarlyWarningFinishesTheFileInHandAndEndsTheVolume) {
    const int files = backup_onto_a_short_tape(300);
    ASSERT_GE(files, 0);
    EXPECT_GE(files, 3);
    EXPECT_LE(files, 4);

    // Every record on the tape once, each followed by its whole data.
    const auto t = read_tap(tape_path.string());
    size_t at_obj = 1;
    int records = 0;
    while (at_obj < t.size() && !t[at_obj].filemark) {
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(&t[at_obj].data[30])), "F" + std::to_string(records) + ".BIN");
        at_obj += 1 + data_blocks(200000);
        ++records;
    }
    EXPECT_EQ(records, files);
    ASSERT_LT(at_obj, t.size());
    EXPECT_TRUE(t[at_obj].filemark);

    verify_cmd();
    const std::string s = all_messages();
    EXPECT_TRUE(has(s, std::to_string(files) + " File(s) ok.")) << s;
    EXPECT_FALSE(has(s, "Fail.")) << s;
}

// The WRITE that meets the end fails outright, with no warning zone or
// with one too short for the file in hand: that buffer is not written
// again, and what the tape holds reads back: the files counted whole, then
// the one in hand cut short and told so.
class VolumeOverflowTest : public FaultsTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(VolumeOverflowTest, StopsAtOnceAndTheVolumeReadsBack) {
    const int files = backup_onto_a_short_tape(GetParam());
    ASSERT_GE(files, 0);
    const std::string cut = "F" + std::to_string(files) + ".BIN";
    list_tape_cmd();
    std::string s = all_messages();
    EXPECT_TRUE(has(s, cut + "\nFile incomplete on tape.\n" + std::to_string(files + 1) + " File(s) listed.")) << s;
    verify_cmd();
    s = all_messages();
    EXPECT_TRUE(has(s, cut + "\nFail.\n" + std::to_string(files) + " File(s) ok.\n1 File(s) fail.")) << s;
}

INSTANTIATE_TEST_SUITE_P(EarlyWarningKb, VolumeOverflowTest, ::testing::Values(0u, 20u));

}  // namespace

namespace {

using namespace archivetest;
using namespace taptest;

// The warning already on the header block: an empty volume, closed by its
// filemark, so that the tape can still be appended to and listed.
TEST_F(FaultsTest, EarlyWarningOnTheHeaderLeavesAnEmptyClosedVolume) {
    write_file(dir / "c" / "A.BIN", pattern(1000, 1));
    config.tape.capacity_mb = 1;
    config.tape.early_warning_kb = 1024;  // all of the tape is in the zone
    start();
    keys("Y\r");
    backup_files_cmd();
    const std::string s = all_messages();
    EXPECT_NE(s.find("Volume overflow.\n"), std::string::npos) << s;
    EXPECT_NE(s.find("0 File(s) backuped.\n"), std::string::npos) << s;
    const auto t = read_tap(tape_path.string());
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].data[510], 0x4A);
    EXPECT_TRUE(t[1].filemark);
    list_volumes_cmd();
    EXPECT_EQ(messages().back(), "1 Volume(s) listed.");
}

}  // namespace

namespace {

using namespace archivetest;
using namespace taptest;

// After the READ that met the blank tape the append spaces to the end of the
// data; a drive without that SPACE says ILLEGAL REQUEST and is taken to be there.
class AppendPositionTest : public FaultsTest {
protected:
    std::string append_with_space_failing(uint8_t key) {
        write_file(dir / "c" / "A.BIN", pattern(1000, 1));
        start();
        settings.append = 1;
        auto& f = target().faults.check;
        f.count = 1;
        f.opcode = 0x11;
        f.key = key;
        f.asc = 0x2400;
        backup_files_cmd();
        EXPECT_EQ(f.count, 0) << "the SPACE was sent";
        return messages().back();
    }
};

TEST_F(AppendPositionTest, DriveWithoutSpaceToEndOfData) {
    EXPECT_EQ(append_with_space_failing(pc::scsi::kIllegalRequest), "1 File(s) backuped.");
}
TEST_F(AppendPositionTest, SpaceToEndOfDataFailing) {
    EXPECT_EQ(append_with_space_failing(pc::scsi::kMediumError), "Medium error.");
    EXPECT_TRUE(read_tap(tape_path.string()).empty());
}

}  // namespace

namespace {

using namespace archivetest;
using namespace taptest;

// DISK takes any letter; a drive DOS does not have must not send the files
// to the current drive instead.
TEST_F(FaultsTest, RestoreToADriveThatIsNotThereWritesNothing) {
    backed_up();
    settings.path[0] = 'Q';
    keys("Y\r");
    restore_cmd();
    EXPECT_EQ(messages().back(), "Illegal request.");
    EXPECT_EQ(read_file(dir / "c" / "DATA" / "B.BIN"), pattern(100, 2));
    EXPECT_TRUE(fs::is_empty(dir / "d"));
}

}  // namespace

namespace {

using namespace archivetest;
using namespace taptest;

// A WRITE that fails part-way or whole, as the drive tells by its sense
// information: the blocks it did not take go out once more, and only they.
// Three files of 70,000 bytes: A's entry is blocks 1 to 138, B's 139 to 276;
// the second WRITE carries blocks 127 to 252, while B is in hand. A, whose
// last block was in that WRITE, reaches the tape whole and counts; B is cut
// where the buffer ended and is reported so by every reader; C never begins.
// When the second write fails too, no third follows: A is then cut. The
// same when it is the host write of the tape file that fails (the file may
// not grow past the block, a short write, then EFBIG) until the drive has
// failed that many WRITEs: the drive's residue counts what reached the file.
TEST_F(FaultsTest, FailedWriteGoesOnceMoreForTheBlocksNotTaken) {
    const struct {
        uint32_t block;  // the first block the drive does not take
        int failures;    // WRITEs the fault hits
        size_t blocks;   // blocks on the tape between the header and the filemark
        const char* cut; // the file the volume cuts short
    } cases[] = {{130, 1, 252, "B.BIN"}, {127, 1, 252, "B.BIN"}, {130, 2, 129, "A.BIN"}};
    for (const char* n : {"A.BIN", "B.BIN", "C.BIN"}) write_file(dir / "c" / n, pattern(70000, n[0]));
    start();
    for (const bool host : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(host ? "host write" : "scripted") + ", block " + std::to_string(c.block) + ", " +
                     std::to_string(c.failures) + " failures");
        std::optional<FileSizeLimit> limit;
        int failed = 0;
        if (host) {
            limit.emplace(c.block * 520 + 100);  // block k of the tape is bytes 520 k to 520 k + 519
            target().command_done = [&, failures = c.failures](uint64_t) {
                if (drive().sense().key == pc::scsi::kMediumError && ++failed == failures) limit->lift();
            };
        } else {
            auto& f = target().faults.check;
            f.count = c.failures;
            f.opcode = OP_WRITE;
            f.block = c.block;
            f.key = pc::scsi::kMediumError;
            f.asc = 0x0C00;
        }
        keys("Y\r");
        backup_files_cmd();
        target().command_done = nullptr;
        limit.reset();
        const bool a_whole = c.failures == 1;
        std::string s = all_messages();
        EXPECT_TRUE(has(s, std::string("C:\\B.BIN\nMedium error.\n***** INTERRUPT *****\n") +
                               (a_whole ? "" : "Medium error.\n") + (a_whole ? "1" : "0") + " File(s) backuped."))
            << s;
        EXPECT_FALSE(has(s, "C:\\C.BIN")) << s;

        // Every block on the tape once, in its place: the entries as far as the tape goes.
        const auto t = read_tap(tape_path.string());
        ASSERT_EQ(t.size(), 1 + c.blocks + 1);
        EXPECT_TRUE(t.back().filemark);
        std::vector<uint8_t> want;
        for (const char* n : {"A.BIN", "B.BIN"}) {
            std::vector<uint8_t> rec(512, 0);
            std::memcpy(&rec[30], n, 5);
            want.insert(want.end(), rec.begin(), rec.end());
            std::vector<uint8_t> data = pattern(70000, n[0]);
            data.resize(137 * 512, 0);
            want.insert(want.end(), data.begin(), data.end());
        }
        want.resize(c.blocks * 512);
        for (size_t i = 0; i < c.blocks; ++i) {
            const auto& block = t[1 + i].data;
            ASSERT_EQ(block.size(), 512u) << "block " << i + 1;
            const bool record = i == 0 || i == 138;
            const size_t compared = record ? 43 : 512;  // a record's name; its other fields are the file's
            EXPECT_TRUE(std::equal(block.begin() + (record ? 30 : 0), block.begin() + static_cast<long>(compared),
                                   want.begin() + static_cast<long>(i * 512 + (record ? 30 : 0))))
                << "block " << i + 1;
        }

        list_tape_cmd();
        s = all_messages();
        EXPECT_TRUE(has(s, std::string(c.cut) + "\nFile incomplete on tape.\n" + (a_whole ? "2" : "1") +
                               " File(s) listed."))
            << s;
        verify_cmd();
        s = all_messages();
        EXPECT_TRUE(has(s, std::string("C:\\") + c.cut + "\nFail.\n" + (a_whole ? "1" : "0") +
                               " File(s) ok.\n1 File(s) fail."))
            << s;
        settings.path[0] = 'D';
        keys("Y\r");
        restore_cmd();
        settings.path[0] = 'C';
        s = all_messages();
        EXPECT_TRUE(has(s, std::string("\\") + c.cut + "\nFile incomplete on tape.\n" + (a_whole ? "1" : "0") +
                               " File(s) restored."))
            << s;
        EXPECT_EQ(fs::exists(dir / "d" / "A.BIN"), a_whole);
        if (a_whole) {
            EXPECT_EQ(read_file(dir / "d" / "A.BIN"), pattern(70000, 'A'));
        }
        EXPECT_FALSE(fs::exists(dir / "d" / "B.BIN"));
    }
}

}  // namespace

namespace {

using namespace archivetest;
using namespace taptest;

// A file that reads short of its recorded size on a failing disk (fewer
// bytes, or a read fault): its record stays, zero blocks take the place of
// what was not read, it is not counted, and the volume reads on behind it.
TEST_F(FaultsTest, FileReadShortOfItsSizeKeepsItsBlocksAndIsNotCounted) {
    const struct {
        int read;         // which read of the file fails (1 the first, 64,000 bytes; 2 the last, 6,000)
        int32_t keeps;    // what that read still stores; -1 a read fault
        size_t got;       // bytes of A.BIN on the tape
    } cases[] = {{1, -1, 0}, {1, 1000, 1000}, {2, -1, 64000}, {2, 0, 64000}};
    write_file(dir / "c" / "A.BIN", pattern(70000, 1));
    write_file(dir / "c" / "B.BIN", pattern(100, 2));
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE("read " + std::to_string(c.read) + " keeps " + std::to_string(c.keeps));
        pc::dos_faults(*dos).failing_read = c.read;
        pc::dos_faults(*dos).failing_read_keeps = c.keeps;
        keys("Y\r");
        backup_files_cmd();
        std::string s = all_messages();
        EXPECT_TRUE(has(s, "C:\\A.BIN\nDisk damaged.")) << s;
        EXPECT_TRUE(has(s, "1 File(s) backuped.")) << s;

        const auto t = read_tap(tape_path.string());
        ASSERT_EQ(t.size(), 1 + (1 + 137) + (1 + 1) + 1u);
        EXPECT_EQ(t[1].data[26] | t[1].data[27] << 8 | t[1].data[28] << 16, 70000) << "the record as found";
        std::vector<uint8_t> a;
        for (size_t i = 2; i < 2 + 137; ++i) a.insert(a.end(), t[i].data.begin(), t[i].data.end());
        std::vector<uint8_t> want = pattern(70000, 1);
        std::fill(want.begin() + static_cast<long>(c.got), want.end(), 0);
        want.resize(137 * 512, 0);
        EXPECT_EQ(a, want);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t[139].data[30])), "B.BIN");

        verify_cmd();
        s = all_messages();
        EXPECT_TRUE(has(s, "1 File(s) ok.")) << s;
        EXPECT_TRUE(has(s, "1 File(s) fail.")) << s;
    }
}

// A DOS read that ends short in the middle of a file leaves the file and
// its blocks on the tape out of step: that file fails, and the verify goes
// on at the next record, not some blocks behind it.
TEST_F(FaultsTest, VerifyReadShortInMidFileFailsThatFileOnly) {
    for (const uint8_t fill : {uint8_t{0}, uint8_t{1}}) {  // zeros compare equal even out of step
        SCOPED_TRACE(fill);
        write_file(dir / "c" / "DATA" / "A.BIN", fill ? pattern(70000, 1) : std::vector<uint8_t>(70000, 0));
        write_file(dir / "c" / "DATA" / "B.BIN", pattern(100, 2));
        if (!dos) start();
        set_path("C:\\DATA");
        keys("Y\r");
        backup_files_cmd();
        ASSERT_EQ(messages().back(), "2 File(s) backuped.");
        pc::dos_faults(*dos).failing_read = 1;
        pc::dos_faults(*dos).failing_read_keeps = 100;
        verify_cmd();
        const std::string s = all_messages();
        EXPECT_TRUE(has(s, "C:\\DATA\\A.BIN\nFail.")) << s;
        EXPECT_TRUE(has(s, "C:\\DATA\\B.BIN\nOk.")) << s;
        EXPECT_TRUE(has(s, "1 File(s) ok.")) << s;
        EXPECT_TRUE(has(s, "1 File(s) fail.")) << s;
    }
}

// A drive that needs time after a RESET gets it between the volume header
// and the first data block, and only while the RESET is pending.
TEST(SettleWait, SixSecondsAfterTheHeaderOnlyForADriveThatNeedsThem) {
    const struct {
        const char* vendor;
        uint16_t pending;
        bool waits;
    } cases[] = {{"SHINWA", 1, true}, {"SHINWA", 0, false}, {"VIRTUAL", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + " pending " + std::to_string(c.pending));
        const fs::path dir = fs::temp_directory_path() / ("tapesettle_" + std::to_string(getpid()));
        fs::remove_all(dir);
        write_file(dir / "c" / "A.BIN", pattern(600, 1));
        pc::Machine m{pc::TimeMode::Virtual};
        pc::MachineScope scope(m);
        pc::install_bios(m, pc::BiosConfig{});
        pc::DosConfig dc;
        dc.drives = {{'C', (dir / "c").string()}};
        pc::install_dos(m, dc);
        pc::TapeHardwareConfig hc;
        hc.tape.tap_path = (dir / "t.tap").string();
        hc.tape.vendor = c.vendor;
        std::string error;
        pc::TapeHardware* hw = pc::install_tape_hardware(m, hc, error);
        ASSERT_NE(hw, nullptr) << error;
        init_settings();
        init_keyboard();
        interrupted = 0;
        alloc_io_blocks();
        tapetest::reset_program_state(io_block_1);
        ASSERT_EQ(find_tape_drive(), 1);
        reset_pending = c.pending;
        // When the tape first held the header, and when it first held more.
        int64_t header_at = -1, data_at = -1;
        auto& target = *static_cast<pc::scsi::ScsiTarget*>(hw->tape);
        target.command_done = [&](uint64_t) {
            std::error_code ec;
            const auto size = fs::file_size(dir / "t.tap", ec);
            if (ec) return;
            if (header_at < 0 && size >= 520) header_at = m.clock().now_us();
            if (data_at < 0 && size > 520) data_at = m.clock().now_us();
        };
        m.keys().push('Y');
        m.keys().push('\r');
        backup_files_cmd();
        ASSERT_GE(header_at, 0);
        ASSERT_GT(data_at, header_at);
        // Whole seconds read until 6 later: at least 5 have passed.
        if (c.waits) EXPECT_GE(data_at - header_at, 5'000'000);
        else EXPECT_LT(data_at - header_at, 5'000'000);
        target.command_done = nullptr;
        fs::remove_all(dir);
    }
}

}  // namespace
