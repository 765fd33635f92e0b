// Path resolution on host folders: what a DOS path reaches, and that nothing
// reaches outside the drive's folder.
#include <sys/stat.h>

#include "dos_fixture.h"

namespace {

using dostest::DosBothWays;
namespace fs = std::filesystem;

class DosPaths : public DosBothWays {
protected:
    void SetUp() override {
        DosBothWays::SetUp();
        write_host("c/README.TXT", "readme");
        write_host("c/data/report.txt", "report");  // a lower-case host tree
        write_host("c/LONGFILE.TXT", "cut");
        write_host("c/longfilename.txt", "long host name");
        write_host("c/con.txt", "device name");
        write_host("d/FILE.TXT", "on d");
        write_host("d/SUB/FILE.TXT", "on d sub");
        fs::create_symlink(host("outside/secret.txt"), host("c/LINKOUT.TXT"));
        fs::create_symlink("../outside", host("c/LINKDIR"));
        fs::create_symlink(host("outside"), host("c/ABSDIR"));
        fs::create_symlink("data/report.txt", host("c/LINKIN.TXT"));
        fs::create_symlink("../../outside/secret.txt", host("c/data/UP.TXT"));
        install();
    }

    // What opening `path` for reading gives: an error, or the file's content.
    std::string open_result(const char* path) {
        uint16_t h = 0;
        if (const uint16_t err = pc::dos_open(dos(), path, 0, &h)) return "error " + std::to_string(err);
        char buf[64];
        uint16_t n = 0;
        pc::dos_read(dos(), h, buf, sizeof buf, &n);
        pc::dos_close(dos(), h);
        return std::string(buf, n);
    }
};

TEST_P(DosPaths, OpenResolvesInsideTheDriveFolderOnly) {
    struct Case {
        const char* path;
        const char* result;
    } cases[] = {
        {"README.TXT", "readme"},
        {"readme.txt", "readme"},
        {"C:\\README.TXT", "readme"},
        {"c:/README.TXT", "readme"},
        {"\\DATA\\REPORT.TXT", "report"},
        {"DATA\\.\\..\\DATA\\report.TXT", "report"},
        {"\\..\\..\\README.TXT", "readme"},             // ".." stops at the root
        {"..\\OUTSIDE\\SECRET.TXT", "error 3"},         // the host's sibling folder is not reachable
        {"..\\..\\outside\\secret.txt", "error 3"},
        {"LINKOUT.TXT", "error 2"},                     // a link to a host file outside
        {"LINKDIR\\SECRET.TXT", "error 3"},             // a relative link out of the folder
        {"ABSDIR\\SECRET.TXT", "error 3"},
        {"DATA\\UP.TXT", "error 2"},
        {"LINKIN.TXT", "report"},                       // a link that stays inside is followed
        {"LONGFILENAME.TXT", "cut"},                    // DOS cuts the name to 8.3 ...
        {"LONGFILE.TXT", "cut"},                        // ... and the long host name stays invisible
        {"CON", "error 5"},
        {"con.txt", "error 5"},
        {"CLOCK$", "error 5"},
        {"COM1.DAT", "error 5"},
        {"NUL\\README.TXT", "error 3"},
        {"A|B.TXT", "error 2"},
        {"*.TXT", "error 2"},
        {"DA*\\REPORT.TXT", "error 3"},
        {"NOFILE.TXT", "error 2"},
        {"NODIR\\README.TXT", "error 3"},
        {"README.TXT\\X.TXT", "error 3"},
        {"DATA", "error 5"},                            // a directory is not opened as a file
        {"Q:\\README.TXT", "error 3"},                  // a drive that is not mapped
        {"D:FILE.TXT", "on d"},
        {"D:\\SUB\\FILE.TXT", "on d sub"},
        {"1:\\README.TXT", "error 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(open_result(c.path), c.result) << c.path;
}

TEST_P(DosPaths, NothingOutsideIsCreatedOrRemoved) {
    uint16_t h = 0;
    EXPECT_NE(pc::dos_create(dos(), "LINKDIR\\NEW.TXT", 0, &h), pc::kDosOk);
    EXPECT_NE(pc::dos_create(dos(), "LINKOUT.TXT", 0, &h), pc::kDosOk);  // an invisible name is not reused
    EXPECT_NE(pc::dos_mkdir(dos(), "ABSDIR\\NEWDIR"), pc::kDosOk);
    EXPECT_NE(pc::dos_delete(dos(), "..\\OUTSIDE\\SECRET.TXT"), pc::kDosOk);
    EXPECT_NE(pc::dos_set_attributes(dos(), "LINKOUT.TXT", pc::kDosAttrReadOnly), pc::kDosOk);
    EXPECT_EQ(read_host("outside/secret.txt"), "secret");
    EXPECT_EQ(fs::status(host("outside/secret.txt")).permissions() & fs::perms::owner_write, fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(host("outside")), fs::directory_iterator()), 1);
}

TEST_P(DosPaths, EachDriveKeepsItsCurrentDirectory) {
    char cwd[pc::kDosCwdBufferSize];
    EXPECT_EQ(pc::dos_current_disk(dos()), 2);
    EXPECT_EQ(pc::dos_chdir(dos(), "D:\\SUB"), pc::kDosOk);  // changes D:'s directory, not the drive
    EXPECT_EQ(pc::dos_current_disk(dos()), 2);
    ASSERT_EQ(pc::dos_get_cwd(dos(), 0, cwd), pc::kDosOk);
    EXPECT_STREQ(cwd, "");
    ASSERT_EQ(pc::dos_get_cwd(dos(), 4, cwd), pc::kDosOk);
    EXPECT_STREQ(cwd, "SUB");
    EXPECT_EQ(open_result("D:FILE.TXT"), "on d sub");  // relative to D:'s own directory

    EXPECT_EQ(pc::dos_chdir(dos(), "data"), pc::kDosOk);
    EXPECT_EQ(open_result("REPORT.TXT"), "report");
    ASSERT_EQ(pc::dos_get_cwd(dos(), 3, cwd), pc::kDosOk);
    EXPECT_STREQ(cwd, "DATA");  // upper case, without the leading backslash
    EXPECT_EQ(pc::dos_chdir(dos(), "..\\..\\.."), pc::kDosOk);
    ASSERT_EQ(pc::dos_get_cwd(dos(), 0, cwd), pc::kDosOk);
    EXPECT_STREQ(cwd, "");

    EXPECT_GE(pc::dos_select_disk(dos(), 3), 5);
    EXPECT_EQ(pc::dos_current_disk(dos()), 3);
    EXPECT_EQ(open_result("FILE.TXT"), "on d sub");
    pc::dos_select_disk(dos(), 16);  // Q: is not mapped: the current drive stays
    EXPECT_EQ(pc::dos_current_disk(dos()), 3);
    EXPECT_EQ(pc::dos_get_cwd(dos(), 17, cwd), pc::kDosInvalidDrive);
    EXPECT_EQ(pc::dos_chdir(dos(), "C:\\README.TXT"), pc::kDosPathNotFound);
    EXPECT_EQ(pc::dos_chdir(dos(), "C:\\LINKDIR"), pc::kDosPathNotFound);
}

TEST_P(DosPaths, ACurrentDirectoryLongerThanDosHoldsIsRefused) {
    std::string deep;  // 13 levels of 8 characters: more than 63 as a DOS text
    for (int i = 0; i < 13; ++i) deep += (i ? "/" : "") + std::string("LEVEL") + std::to_string(100 + i);
    fs::create_directories(host("c/" + deep));
    std::string dos_path = "\\" + deep;
    for (char& ch : dos_path)
        if (ch == '/') ch = '\\';
    EXPECT_EQ(pc::dos_chdir(dos(), dos_path.c_str()), pc::kDosPathNotFound);
    const std::string shorter = dos_path.substr(0, 7 * 9);
    EXPECT_EQ(pc::dos_chdir(dos(), shorter.c_str()), pc::kDosOk);
    char cwd[pc::kDosCwdBufferSize];
    ASSERT_EQ(pc::dos_get_cwd(dos(), 0, cwd), pc::kDosOk);
    EXPECT_EQ(std::string(cwd), shorter.substr(1));
}

TEST_P(DosPaths, CaseTwinsShowTheFirstInHostOrder) {
    write_host("c/TWIN.TXT", "upper");
    write_host("c/twin.txt", "lower");
    EXPECT_EQ(open_result("twin.txt"), "upper");
}

TEST_P(DosPaths, HiddenHostEntriesAreCounted) {
    // Already: longfilename.txt, con.txt, LINKOUT.TXT, LINKDIR, ABSDIR, data/UP.TXT.
    write_host("c/TWIN.TXT", "upper");
    write_host("c/twin.txt", "lower");           // the case twin
    write_host("c/data/Very Long Name.doc", "");  // inside a visible directory
    ASSERT_EQ(mkfifo(host("d/PIPE").c_str(), 0600), 0);
    EXPECT_EQ(pc::dos_hidden_entry_count(dos()), 9);
    EXPECT_EQ(open_result("D:PIPE"), "error 2");  // and never opened (it would block)
}

TEST_P(DosPaths, CreatedNamesAreUpperCaseOnTheHost) {
    uint16_t h = 0;
    ASSERT_EQ(pc::dos_create(dos(), "data\\new.txt", 0, &h), pc::kDosOk);
    EXPECT_EQ(pc::dos_close(dos(), h), pc::kDosOk);
    EXPECT_TRUE(fs::exists(host("c/data/NEW.TXT")));
    EXPECT_EQ(pc::dos_mkdir(dos(), "\\data\\newdir"), pc::kDosOk);
    EXPECT_TRUE(fs::is_directory(host("c/data/NEWDIR")));
    // An existing host file keeps its host name when DOS creates it anew.
    ASSERT_EQ(pc::dos_create(dos(), "data\\REPORT.TXT", 0, &h), pc::kDosOk);
    EXPECT_EQ(pc::dos_close(dos(), h), pc::kDosOk);
    EXPECT_EQ(read_host("c/data/report.txt"), "");
    EXPECT_FALSE(fs::exists(host("c/data/REPORT.TXT")));
}

INSTANTIATE_TEST_SUITE_P(FolderIndex, DosPaths, ::testing::Bool(), dostest::index_name);

}  // namespace
