// The directory walk as a backup and LIST DISK see it, and the record
// selection on the tape side.
#include <algorithm>

#include "tapeutil/archive/dos_calls.h"
#include "tests/tapeutil/archive/archive_fixture.h"

namespace {

using namespace archivetest;

// DOS's own attribute call, as a user's tool would set it.
void set_attributes(const char* dos_path, uint16_t attributes) {
    Regs r;
    r.h.ah = 0x43;
    r.h.al = 0x01;
    r.x.cx = attributes;
    r.ds_dx = const_cast<char*>(dos_path);
    int86(0x21, r);
    ASSERT_FALSE(r.carry()) << dos_path;
}

class WalkTest : public ArchiveTest {
protected:
    std::vector<std::string> walk(const char* path, const char* spec, uint16_t subdirs) {
        std::vector<std::string> out;
        walk_begin(path);
        FileRecord r;
        while (const int step = walk_next(path, spec, subdirs, r)) {
            char cwd[128];
            dos_current_dir(0, cwd);
            const std::string what = step == WALK_PASSED_OVER ? std::string(dir_walk.passed_over) + "/" : r.name;
            out.push_back(std::string(cwd) + "|" + what);
        }
        walk_end();
        return out;
    }
};

TEST_F(WalkTest, OwnFilesFirstThenSubdirectoriesDepthFirst) {
    for (const char* f : {"DATA/B.TXT", "DATA/A.TXT", "DATA/SUB/C.TXT", "DATA/SUB/X/D.TXT", "DATA/TWO/E.DOC",
                          "DATA/TWO/F.TXT", "OTHER.TXT"})
        write_file(dir / "c" / f, {1});
    start();
    EXPECT_EQ(walk("C:\\DATA", "*.*", 1),
              (std::vector<std::string>{"C:\\DATA|A.TXT", "C:\\DATA|B.TXT", "C:\\DATA\\SUB|C.TXT",
                                        "C:\\DATA\\SUB\\X|D.TXT", "C:\\DATA\\TWO|E.DOC", "C:\\DATA\\TWO|F.TXT"}));
    EXPECT_EQ(walk("C:\\DATA", "*.TXT", 0), (std::vector<std::string>{"C:\\DATA|A.TXT", "C:\\DATA|B.TXT"}));
    EXPECT_EQ(walk("C:\\NONE", "*.*", 1), std::vector<std::string>{});
    char cwd[128];
    dos_current_dir(0, cwd);
    EXPECT_STREQ(cwd, "C:\\") << "walk_end puts the directory back";
}

TEST_F(WalkTest, HiddenAndReadOnlyFilesAreTakenHiddenDirectoriesAreNot) {
    write_file(dir / "c" / "H.TXT", {1});
    write_file(dir / "c" / "R.TXT", {2});
    write_file(dir / "c" / "SECRET" / "S.TXT", {3});
    write_file(dir / "c" / "OPEN" / "O.TXT", {4});
    start();
    set_attributes("C:\\H.TXT", DOS_ATTR_HIDDEN);
    set_attributes("C:\\R.TXT", DOS_ATTR_READ_ONLY);
    set_attributes("C:\\SECRET", DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN);
    EXPECT_EQ(walk("C:\\", "*.*", 1), (std::vector<std::string>{"C:\\|H.TXT", "C:\\|R.TXT", "C:\\OPEN|O.TXT"}));
}

// A directory of more than 255 subdirectories: every one is walked, once.
TEST_F(WalkTest, MoreThan255SubdirectoriesAreAllWalked) {
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "D%03d/F.TXT", i);
        write_file(dir / "c" / "MANY" / name, {1});
    }
    start();
    const auto files = walk("C:\\MANY", "*.*", 1);
    ASSERT_EQ(files.size(), 300u);
    EXPECT_EQ(files[255], "C:\\MANY\\D255|F.TXT");
    EXPECT_EQ(files[299], "C:\\MANY\\D299|F.TXT");
}

// Levels below 32 are not entered: the walk goes on with the next
// directory instead (DOS could not hold the 33rd level as its current
// directory anyway, and a failed change of directory would end the walk).
TEST_F(WalkTest, ThirtyThreeLevelsDeepStopsAtThirtyTwo) {
    fs::path p = dir / "c";
    for (int level = 0; level <= 33; ++level) {
        write_file(p / "F.TXT", {1});
        p /= "A";
    }
    write_file(dir / "c" / "B" / "G.TXT", {2});
    start();
    const auto files = walk("C:\\", "*.*", 1);
    ASSERT_EQ(files.size(), 34u);  // depths 0 to 32, and B
    EXPECT_EQ(files[32].size(), std::string("C:").size() + 32 * 2 + std::string("|F.TXT").size());
    EXPECT_EQ(files[33], "C:\\B|G.TXT");
}

// DOS makes a directory current only while its path (behind the root's
// backslash) has at most 63 characters. ATLIM.ITS is exactly there; PAST
// below it and OVERLIMI.XYZ beside it lie beyond: each is passed over and
// told, and the walk goes on with the next sibling and the rest of the tree.
class PathLimitTest : public WalkTest {
protected:
    static constexpr const char* kLevels = "LEVEL001/LEVEL002/LEVEL003/LEVEL004/LEVEL005/LEVEL006";
    static std::string dos(const std::string& host) {
        std::string s = "C:\\" + host;
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    }
    void SetUp() override {
        WalkTest::SetUp();
        const std::string deep = kLevels;
        ASSERT_EQ((deep + "/ATLIM.ITS").size(), 63u);
        const std::vector<std::string> files = {"A.TXT", deep + "/ATLIM.ITS/IN.TXT", deep + "/ATLIM.ITS/PAST/P.TXT",
                                                deep + "/OVERLIMI.XYZ/O.TXT", deep + "/ZZ/Z.TXT", "ZZZ/Z.TXT"};
        for (const std::string& f : files) write_file(dir / "c" / f, {1});
        start();
    }
    // What the walk leaves out, as the pane shows it.
    static std::string passed_over(const std::string& host) { return dos(host) + "\nDirectory cannot be entered.\n"; }
};

TEST_F(PathLimitTest, WalkPassesOverAFolderPastThePathLimit) {
    const std::string deep = kLevels;
    EXPECT_EQ(walk("C:\\", "*.*", 1),
              (std::vector<std::string>{"C:\\|A.TXT", dos(deep + "/ATLIM.ITS") + "|IN.TXT",
                                        dos(deep + "/ATLIM.ITS") + "|PAST/", dos(deep) + "|OVERLIMI.XYZ/",
                                        dos(deep + "/ZZ") + "|Z.TXT", "C:\\ZZZ|Z.TXT"}));
}

TEST_F(PathLimitTest, BackupAndListDiskTellTheFolderAndCountWhatTheyTook) {
    const std::string deep = kLevels;
    const std::string told = passed_over(deep + "/ATLIM.ITS/PAST") + passed_over(deep + "/OVERLIMI.XYZ") +
                             dos(deep + "/ZZ/Z.TXT") + "\nC:\\ZZZ\\Z.TXT\n";
    keys("Y\r");
    backup_files_cmd();
    std::string s = all_messages();
    EXPECT_NE(s.find(dos(deep + "/ATLIM.ITS/IN.TXT") + "\n" + told + "4 File(s) backuped.\n"), std::string::npos) << s;
    list_disk_cmd();
    s = all_messages();
    EXPECT_NE(s.find(dos(deep + "/ATLIM.ITS/IN.TXT") + "\n" + told + "4 File(s) listed.\n"), std::string::npos) << s;
    verify_cmd();
    s = all_messages();
    EXPECT_NE(s.find("4 File(s) ok.\n"), std::string::npos) << s;
}

// A start path that cannot be entered is the walk's end: nothing taken.
TEST_F(PathLimitTest, StartPathPastTheLimitTakesNothing) {
    set_path(dos(std::string(kLevels) + "/ATLIM.ITS/PAST").c_str());
    keys("Y\r");
    backup_files_cmd();
    const std::string s = all_messages();
    EXPECT_NE(s.find("Tape rewinding...\n0 File(s) backuped.\n"), std::string::npos) << s;
}

TEST_F(WalkTest, ListDiskStopsAfterEveryEighthName) {
    for (int i = 0; i < 20; ++i) write_file(dir / "c" / ("F" + std::to_string(i + 10)), {1});
    start();
    key_when("Any key to continue...", ' ');
    key_when("Any key to continue...", ' ');
    list_disk_cmd();
    const auto lines = messages();
    int prompts = 0;
    for (const auto& l : lines) prompts += l == "Any key to continue...";
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(lines[8], "Any key to continue...");
    EXPECT_EQ(lines.back(), "20 File(s) listed.");
}

TEST_F(WalkTest, SelectRecordByPathAndPattern) {
    start();
    const struct {
        const char* path;
        uint16_t subdirs;
        const char* spec;
        const char* directory;
        const char* name;
        int result;
    } cases[] = {
        {"C:\\DATA", 1, "*.*", "\\DATA", "A.TXT", 0},
        {"C:\\DATA", 1, "*.*", "\\DATA\\SUB", "A.TXT", 0},
        {"C:\\DATA", 1, "*.*", "\\DATABASE", "A.TXT", 1},
        {"C:\\DATA", 1, "*.*", "\\DAT", "A.TXT", 1},
        {"C:\\DATA", 0, "*.*", "\\DATA\\SUB", "A.TXT", 1},
        {"C:\\DATA", 0, "*.*", "\\DATA", "A.TXT", 0},
        {"C:\\DATA", 1, "*.DOC", "\\DATA", "A.TXT", 2},
        {"C:\\", 1, "*.*", "\\ANY\\WHERE", "A.TXT", 0},
        {"C:\\", 0, "*.*", "\\ANY", "A.TXT", 1},
        {"C:\\", 0, "*.*", "\\", "A.TXT", 0},
        {"C:\\DATA\\", 1, "*.*", "\\DATA\\SUB", "A.TXT", 1},  // a trailing backslash selects nothing
    };
    for (const auto& c : cases) {
        set_path(c.path);
        settings.subdirs = c.subdirs;
        std::snprintf(settings.file_spec, sizeof settings.file_spec, "%s", c.spec);
        FileRecord r{};
        std::snprintf(r.directory, sizeof r.directory, "%s", c.directory);
        std::snprintf(r.name, sizeof r.name, "%s", c.name);
        EXPECT_EQ(select_record(r), c.result) << c.path << " " << c.subdirs << " " << c.spec << " " << c.directory;
    }
}

}  // namespace
