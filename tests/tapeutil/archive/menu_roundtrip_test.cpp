// The whole round trip as a user makes it: the tapeutil executable with key
// scripts through its menus, judged with the host's own tools (cmp, stat,
// mtools) and an independent reader of the .tap file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <cstdlib>

#include "tests/tapeutil/archive/archive_fixture.h"
#include "tests/support/tap_reader.h"

namespace {

using namespace archivetest;
using namespace taptest;

// Starts the tapeutil program once for each menu command and judges it by what it leaves on the
// host. The runs are separate processes, so a backup reaches its restore through the tape file,
// and the order of calls inside a test matters. run() writes the script, launches the program and
// hands back one screen row, in which shows() looks for the closing count. Each test has a
// directory of its own for drives, tape, script and screen dump.
class MenuRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tapemenu_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        for (const char* d : {"c", "d", "home"}) fs::create_directories(dir / d);
    }
    // Owner access is given back first, since a test may leave read-only entries behind. With ec,
    // a directory that cannot be opened makes the loop empty instead of throwing.
    void TearDown() override {
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(dir, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir);
    }

    // Runs the program on the script until the script is used up (the
    // launcher then writes the screen and ends with 124); returns the message
    // pane's last line.
    std::string run(const std::string& script, const std::string& extra = "") {
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before the program starts.
        std::ofstream(dir / "keys.txt") << script << "\n";
        const std::string cmd = "DOSPC_HOME='" + (dir / "home").string() + "' '" DOSPC_BINARY_DIR "/host/tapeutil' " +
                                "--drive C='" + (dir / "c").string() + "' --drive D='" + (dir / "d").string() +
                                "' --tape '" + (dir / "tape.tap").string() + "' --keys '" + (dir / "keys.txt").string() +
                                "' --screen '" + (dir / "screen.txt").string() + "' " + extra + " >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 124) << script;
        std::ifstream in(dir / "screen.txt");
        std::vector<std::string> rows;
        for (std::string l; std::getline(in, l);) rows.push_back(l);
        // Row 21 counts from 0. A dump with fewer rows gives an empty string, in which shows()
        // finds no text, so the caller's expectation fails.
        return rows.size() > 21 ? rows[21] : "";
    }
    bool shows(const std::string& row, const std::string& text) { return row.find(text) != std::string::npos; }

    fs::path dir;
};

TEST_F(MenuRoundTrip, TreeThroughTheMenusBackToAnotherDriveLetter) {
    const size_t sizes[] = {0, 1, 511, 512, 513, 64000, 70000, 3 << 20};
    std::vector<fs::path> files;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        // Odd indexes go under SUB and the last two under DEEP: 70000 lands in DATA/DEEP, 3 << 20
        // in DATA/SUB/DEEP. An empty part adds no directory level.
        files.push_back(fs::path("DATA") / (i % 2 ? "SUB" : "") / (i > 5 ? "DEEP" : "") /
                        ("F" + std::to_string(sizes[i]) + ".BIN"));
        write_file(dir / "c" / files.back(), pattern(sizes[i], static_cast<uint8_t>(i)));
    }
    files.push_back("DATA/HIDDEN.TXT");
    write_file(dir / "c" / files.back(), pattern(77, 8));
    // 0x22 is the DOS hidden bit 0x02 with the archive bit 0x20, stored as four characters of text
    // without a terminator.
    setxattr((dir / "c" / files.back()).c_str(), "user.dos.attrib", "0x22", 4, 0);
    files.push_back("DATA/SUB/RO.TXT");
    write_file(dir / "c" / files.back(), pattern(99, 9));
    fs::permissions(dir / "c" / files.back(), fs::perms::owner_read);
    write_file(dir / "c" / "OUTSIDE.TXT", pattern(5, 5));

    // Eight sized files, HIDDEN.TXT and RO.TXT make the 10; OUTSIDE.TXT lies above DATA and is not
    // counted. In a raw string both backslashes reach the script.
    EXPECT_TRUE(shows(run(R"(b f p "\\DATA" Enter g y Enter)"), "10 File(s) backuped."));
    EXPECT_TRUE(shows(run(R"(l t p "\\DATA" Enter c g)"), "10 File(s) listed."));
    EXPECT_TRUE(shows(run(R"(v f p "\\DATA" Enter g)"), "10 File(s) ok."));
    EXPECT_TRUE(shows(run(R"(r f d D Enter p "\\DATA" Enter g y Enter)"), "10 File(s) restored."));

    EXPECT_EQ(std::system(("diff -r '" + (dir / "c" / "DATA").string() + "' '" + (dir / "d" / "DATA").string() +
                           "' >/dev/null").c_str()),
              0);
    for (const fs::path& f : files) {
        struct stat a{}, b{};
        ASSERT_EQ(stat((dir / "c" / f).c_str(), &a), 0) << f;
        ASSERT_EQ(stat((dir / "d" / f).c_str(), &b), 0) << f;
        // DOS keeps file times in steps of two seconds, so a restored time may differ slightly
        // from the original.
        EXPECT_LE(std::llabs(static_cast<long long>(a.st_mtime) - b.st_mtime), 2) << f;
    }
    EXPECT_FALSE(fs::exists(dir / "d" / "OUTSIDE.TXT"));

    // A second volume behind the first; both listed with their ids.
    EXPECT_TRUE(shows(run(R"(b f a y Esc v "VOL1" Enter p "\\DATA\\SUB" Enter g)"), "5 File(s) backuped."));
    run("l t v");
    std::ifstream in(dir / "screen.txt");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("   0 VOL0 "), std::string::npos) << all;
    EXPECT_NE(all.find("   1 VOL1 "), std::string::npos) << all;
    EXPECT_NE(all.find("2 Volume(s) listed."), std::string::npos) << all;

    // The tape by another reader: two volumes, each ended by one filemark.
    const auto t = read_tap((dir / "tape.tap").string());
    int filemarks = 0;
    for (const auto& o : t) filemarks += o.filemark;
    EXPECT_EQ(filemarks, 2);
    EXPECT_EQ(t[0].data[510], 0x4A);
}

TEST_F(MenuRoundTrip, FloppyImageThroughTheMenusOntoAnotherFloppy) {
    if (std::system("command -v mformat >/dev/null") != 0) GTEST_SKIP() << "mtools missing";
    const std::string a = (dir / "a.img").string(), b = (dir / "b.img").string();
    write_file(dir / "src.bin", pattern(200000, 3));
    // Format 1440 has 2880 sectors of 512 bytes. The second image is formatted but holds no
    // SRC.BIN, so the file can get there only by the restore.
    ASSERT_EQ(std::system(("mformat -C -i '" + a + "' -f 1440 :: && mcopy -i '" + a + "' '" + (dir / "src.bin").string() +
                           "' ::SRC.BIN && mformat -C -i '" + b + "' -f 1440 ::").c_str()),
              0);
    const std::string disks = "--bios-disk 00='" + a + "' --bios-disk 01='" + b + "'";
    EXPECT_TRUE(shows(run("b i d 0 Enter g y Enter", disks), "2880 Sectors backuped."));
    EXPECT_TRUE(shows(run("r i d 1 Enter g y Enter", disks), "2880 Sectors restored."));
    EXPECT_EQ(std::system(("cmp -s '" + a + "' '" + b + "'").c_str()), 0);
    EXPECT_TRUE(shows(run("v i d 1 Enter g", disks), "2880 Sectors matched."));
    // A pipe returns the status of its last command, so this tests cmp: SRC.BIN must also read
    // back through the floppy's file system.
    EXPECT_EQ(std::system(("mtype -i '" + b + "' ::SRC.BIN | cmp -s - '" + (dir / "src.bin").string() + "'").c_str()), 0);
}

}  // namespace
