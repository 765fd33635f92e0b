// The installed bash completion, loaded as bash-completion loads it at the
// first Tab, run on command lines in a folder of known files.
#include <sys/stat.h>

#include <sstream>

#include "tests/install/install_fixture.h"

namespace install_test {
namespace {

class Completion : public Installed {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/share/bash-completion/bash_completion"))
            GTEST_SKIP() << "bash-completion is not installed: the completion is not tried";
        Installed::SetUp();
        work = t.path / "work";
        for (const char* dir : {"dir1", "c", "home/drive_c", "my dir", "src/data"}) fs::create_directories(work / dir);
        for (const char* file : {"disk.img", "odd:name.img", "dir1/x.img", "c/NIGHTLY.MAC", "c/weekly.mac",
                                 "c/README.TXT", "home/drive_c/DEF.MAC", "src/data/A.TXT"})
            t.write("work/" + std::string(file), "x");
        const std::string in = "cd " + shell_word(work) + " && " + shell_word(bin("tapearc"));
        for (const char* cmd : {" -cf t.tap -V FIRST -C src", " -rf t.tap -V second -C src data",
                                " -rf t.tap -V FINAL -C src data"})
            ASSERT_EQ(sh(in + cmd).status, 0) << cmd;
        fs::copy_file(work / "t.tap", work / "my dir/t 2.tap");
    }

    // The candidates for `line` with the cursor at `point` (-1: the end),
    // sorted, each followed by a blank. The completion is found as for a
    // user whose XDG_DATA_DIRS names the prefix's share folder.
    std::string complete(const std::string& line, int point = -1, const std::string& path_first = "") {
        std::string cmd = "cd " + shell_word(work) + " && PATH=" + shell_word(path_first + (prefix / "bin").string()) +
                          ":/usr/bin:/bin XDG_DATA_DIRS=" + shell_word(prefix / "share") +
                          " BASH_COMPLETION_USER_DIR=/nonexistent DOSPC_HOME=" + shell_word(work / "home") + " bash " +
                          shell_word(kSourceDir + "/tests/install/complete.bash") + " - " + shell_word(line);
        if (point >= 0) cmd += " " + std::to_string(point);
        const Ran r = sh(cmd);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> words;
        std::istringstream in(r.out);
        for (std::string w; std::getline(in, w);) words.push_back(w);
        std::sort(words.begin(), words.end());
        std::string all;
        for (const std::string& w : words) all += w + " ";
        return all;
    }
    fs::path work;
};

TEST_F(Completion, OffersOptionsValuesFilesAndVolumes) {
    const struct {
        const char* line;
        int point;  // -1: the end of the line
        const char* want;
    } cases[] = {
        // Option names and the fixed sets of values, in both spellings.
        {"diskutil --ti", -1, "--time "},
        {"diskutil --time ", -1, "real virtual "},
        {"tapeutil --time=v", -1, "virtual "},
        {"tapeutil --adapter-port 3", -1, "378 3BC "},
        {"diskutil --printer-port=2", -1, "278 "},
        {"diskutil --tape-id n", -1, "none "},
        {"diskutil --scsi-target 4", -1, "4=disk "},
        {"diskutil --tape-fault 3:h", -1, "hang hardware "},
        {"diskutil --tape-fault=3:", -1, "attention busy hang hardware medium "},
        {"diskutil --tape-fault 3", -1, ""},
        {"diskutil --dos-memory ", -1, ""},
        {"diskutil --bios-disk 8", -1, "80= 81= 82= 83= 84= 85= 86= 87= "},
        // Files, after '=' and ':' too: readline replaces the text behind
        // the last break, so that is all a candidate holds.
        {"diskutil --scsi-disk d", -1, "dir1 disk.img "},
        {"diskutil --scsi-disk=di", -1, "dir1 disk.img "},
        {"diskutil --scsi-disk odd:n", -1, "name.img "},
        {"diskutil --scsi-disk disk.img:10,6", -1, ""},
        {"diskutil --scsi-disk di:10,64,32", 23, "dir1 disk.img "},
        {"diskutil --bios-disk 80=d", -1, "dir1 disk.img "},
        {"diskutil --bios-disk=00=dis", -1, "disk.img "},
        {"diskutil --drive C=d", -1, "dir1 "},
        {"diskutil --drive=c=m", -1, "my dir "},
        {"diskutil --keys t", -1, "t.tap "},
        {"diskutil --screen -", -1, "- "},
        // tapeutil's macros, in drive C: as the line or the default machine has it.
        {"tapeutil --drive C=c ", -1, "NIGHTLY weekly "},
        {"tapeutil --drive=c=c N", -1, "NIGHTLY "},
        {"tapeutil ", -1, "DEF "},
        {"tapeutil --mono -- D", -1, "DEF "},
        {"diskutil ", -1, ""},
        // tapearc: the tape named by -f anywhere on the line, its volumes.
        {"tapearc -x -f t.tap ", -1, "FINAL FIRST SECOND "},
        {"tapearc -tvf t.tap f", -1, "FINAL FIRST "},
        {"tapearc --extract --file=t.tap s", -1, "SECOND "},
        {"tapearc -xft.tap ", -1, "FINAL FIRST SECOND "},
        {"tapearc -d  -f t.tap", 11, "FINAL FIRST SECOND "},
        {"tapearc -t -f 'my dir/t 2.tap' ", -1, "FINAL FIRST SECOND "},
        {"tapearc -t -f my\\ dir/t\\ 2.tap F", -1, "FINAL FIRST "},
        {"tapearc -tf missing.tap ", -1, ""},
        {"tapearc -x -f t.tap FIRST ", -1, ""},
        {"tapearc -x -f t", -1, "t.tap "},
        {"tapearc -C d", -1, "dir1 "},
        {"tapearc -c -f t.tap -V X -C dir1 ", -1, "x.img "},
        {"tapearc --image odd:n", -1, "name.img "},
        {"tapearc --image=disk.img:2", -1, ""},
        {"tapearc --fi", -1, "--file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(complete(c.line, c.point), c.want);
    }
}

// Catches a completion that waits on a tapearc that does not answer: the
// volumes are asked for under a one-second limit, and a late answer is
// dropped.
TEST_F(Completion, AVolumeListThatTakesTooLongGivesNothing) {
    fs::create_directories(t.path / "slow");
    const std::string fake = t.write("slow/tapearc", "#!/bin/sh\nsleep 3\necho 'ID   NAME'\necho '   0 LATE'\n");
    chmod(fake.c_str(), 0755);
    EXPECT_EQ(complete("tapearc -x -f t.tap ", -1, (t.path / "slow").string() + ":"), "");
    EXPECT_EQ(complete("tapearc -x -f t.tap "), "FINAL FIRST SECOND ");
}

}  // namespace
}  // namespace install_test
