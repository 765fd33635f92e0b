// Files out to a volume and back: backup, list, verify and restore against
// one another and against the host's own view of the files.
#include "tests/tapeutil/archive/archive_fixture.h"

namespace {

using namespace archivetest;

// Takes one directory tree through backup, list, verify and restore in a single session, so that
// the later commands read the tape the first one wrote. Verify runs while the path still names
// drive C; restore then goes to D, where the files are compared with freshly made patterns.
class RoundTripTest : public ArchiveTest {};

TEST_F(RoundTripTest, TreeBacksUpListsVerifiesAndRestoresToAnotherDrive) {
    const size_t sizes[] = {0, 1, 511, 512, 513, 64000, 70000};
    std::vector<std::string> names;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        names.push_back("F" + std::to_string(sizes[i]) + ".BIN");
        write_file(dir / "c" / "DATA" / names.back(), pattern(sizes[i], static_cast<uint8_t>(i)));
    }
    write_file(dir / "c" / "DATA" / "SUB" / "DEEP" / "BIG.DAT", pattern(300000, 9));
    write_file(dir / "c" / "OTHER.TXT", pattern(10, 1));
    start();
    set_path("C:\\DATA");
    keys("Y\r");
    backup_files_cmd();
    EXPECT_EQ(messages().back(), "8 File(s) backuped.");

    list_tape_cmd();
    const auto listed = messages();
    EXPECT_EQ(listed.back(), "8 File(s) listed.");

    verify_cmd();
    const std::string v = all_messages();
    EXPECT_NE(v.find("8 File(s) ok."), std::string::npos) << v;
    EXPECT_EQ(v.find("Fail."), std::string::npos) << v;

    // Only the drive letter changes: directories are kept on tape without one, so \DATA still
    // selects the same records and the files land on D.
    settings.path[0] = 'D';
    keys("Y\r");
    restore_cmd();
    EXPECT_EQ(messages().back(), "8 File(s) restored.");
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(read_file(dir / "d" / "DATA" / names[i]), pattern(sizes[i], static_cast<uint8_t>(i))) << names[i];
    EXPECT_EQ(read_file(dir / "d" / "DATA" / "SUB" / "DEEP" / "BIG.DAT"), pattern(300000, 9));
    EXPECT_FALSE(fs::exists(dir / "d" / "OTHER.TXT"));
}

}  // namespace
