// Faults of the tape, the disk and the user in the middle of an operation:
// the volume stays readable, nothing is left wrong, and the counts are true.
#include <sys/stat.h>

#include "tests/archive/archive_fixture.h"
#include "tests/archive/tap_reader.h"

namespace {

using namespace archivetest;

constexpr uint8_t OP_READ = 0x08;
constexpr uint8_t OP_WRITE = 0x0A;

bool has(const std::string& all, const std::string& line) { return all.find(line + "\n") != std::string::npos; }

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
    for (int i = 0; i < 8; ++i)
        write_file(dir / "c" / ("F" + std::to_string(i) + ".BIN"), pattern(200000, static_cast<uint8_t>(i)));
    config.tape.capacity_mb = 1;
    config.tape.early_warning_kb = 300;
    start();
    keys("Y\r");
    backup_files_cmd();
    std::string s = all_messages();
    EXPECT_TRUE(has(s, "Volume overflow.")) << s;
    const size_t at = s.find(" File(s) backuped.");
    ASSERT_NE(at, std::string::npos) << s;
    const int files = std::stoi(s.substr(s.rfind('\n', at) + 1));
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
    s = all_messages();
    EXPECT_TRUE(has(s, std::to_string(files) + " File(s) ok.")) << s;
    EXPECT_FALSE(has(s, "Fail.")) << s;
}

// Without a warning zone the WRITE that meets the end fails outright: that
// buffer is not written again, and what the tape holds reads back.
TEST_F(FaultsTest, VolumeOverflowStopsAtOnceAndTheVolumeReadsBack) {
    for (int i = 0; i < 8; ++i)
        write_file(dir / "c" / ("F" + std::to_string(i) + ".BIN"), pattern(200000, static_cast<uint8_t>(i)));
    config.tape.capacity_mb = 1;
    config.tape.early_warning_kb = 0;
    start();
    keys("Y\r");
    backup_files_cmd();
    std::string s = all_messages();
    EXPECT_TRUE(has(s, "Volume overflow.")) << s;
    const size_t at = s.find(" File(s) backuped.");
    ASSERT_NE(at, std::string::npos) << s;
    const int files = std::stoi(s.substr(s.rfind('\n', at) + 1));
    list_tape_cmd();
    s = all_messages();
    EXPECT_TRUE(has(s, std::to_string(files) + " File(s) listed.")) << s;
    verify_cmd();
    s = all_messages();
    EXPECT_TRUE(has(s, std::to_string(files) + " File(s) ok.")) << s;
}

}  // namespace

namespace {

using namespace archivetest;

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

// A WRITE that fails part-way: the drive took the blocks before block 200.
// The first file ends at block 138 and counts; the second does not, the
// failed blocks are not sent again, and the volume reads back as counted.
TEST_F(FaultsTest, WriteFailureInMidBackupCountsWhatTheDriveTook) {
    for (const char* n : {"A.BIN", "B.BIN", "C.BIN"}) write_file(dir / "c" / n, pattern(70000, n[0]));
    start();
    auto& f = target().faults.check;
    f.count = 1;
    f.opcode = OP_WRITE;
    f.block = 200;
    f.key = pc::scsi::kMediumError;
    f.asc = 0x0C00;
    keys("Y\r");
    backup_files_cmd();
    std::string s = all_messages();
    EXPECT_TRUE(has(s, "Medium error.")) << s;
    EXPECT_TRUE(has(s, "1 File(s) backuped.")) << s;
    const auto t = read_tap(tape_path.string());
    ASSERT_EQ(t.size(), 201u);  // blocks 0 to 199, then the filemark
    EXPECT_TRUE(t[200].filemark);
    list_tape_cmd();
    s = all_messages();
    EXPECT_TRUE(has(s, "1 File(s) listed.")) << s;
    verify_cmd();
    s = all_messages();
    EXPECT_TRUE(has(s, "1 File(s) ok.")) << s;
}

}  // namespace
