// The built launcher in a real terminal: tmux runs it, types with send-keys and
// reads the screen with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "test_dir.h"

namespace {

const std::string kDiskutil = DOSPC_BINARY_DIR "/host/diskutil";

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

class Tmux : public ::testing::Test {
protected:
    TempDir t;
    std::string socket = "dospc-test-" + std::to_string(getpid());

    void SetUp() override {
        if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        if (access(kDiskutil.c_str(), X_OK) != 0) GTEST_SKIP() << kDiskutil << " is not built";
    }
    void TearDown() override { run("tmux -L " + socket + " kill-server 2>/dev/null"); }

    // Starts `shell_command` in a detached session of the given size; the
    // default machine lives in the test's folder.
    void start(int cols, int rows, const std::string& shell_command) {
        // Exported, so every command of the line has it, not just the first.
        const std::string cmd = "export DOSPC_HOME=" + (t / "home") + " LANG=C.UTF-8 LC_ALL=C.UTF-8; " + shell_command;
        const std::string line = "tmux -L " + socket + " -f /dev/null new-session -d -x " + std::to_string(cols) +
                                 " -y " + std::to_string(rows) + " '" + cmd + "'";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }
    std::string screen() { return run("tmux -L " + socket + " capture-pane -p"); }
    void keys(const std::string& k) { run("tmux -L " + socket + " send-keys " + k); }

    // Waits (real time: another process draws it) until `text` is on the screen.
    bool shows(const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(Tmux, TheMenuShowsAKeyReachesItAndTheShellComesBack) {
    start(80, 25, kDiskutil + "; echo EXIT=$?; stty -a | tr \" \" \"\\n\" | grep -x -e icanon -e -icanon; sleep 60");
    ASSERT_TRUE(shows("Select :")) << screen();
    const std::string s = screen();  // capture-pane drops trailing blanks
    EXPECT_NE(s.find("Main Menu"), std::string::npos) << s;
    EXPECT_NE(s.find("┌───"), std::string::npos) << "box lines as Unicode:\n" << s;
    EXPECT_NE(s.find("Drive 80H"), std::string::npos) << s;
    keys("F9");  // Quit with nothing written: back to the shell
    ASSERT_TRUE(shows("EXIT=0")) << screen();
    EXPECT_TRUE(shows("\nicanon")) << "the terminal is left in raw mode:\n" << screen();
    EXPECT_EQ(screen().find("Main Menu"), std::string::npos) << "the program's screen stayed:\n" << screen();
}

TEST_F(Tmux, ACrashSignalStillGivesTheTerminalBack) {
    struct Case {
        const char* signal;
        int exit;  // the shell's 128 + the signal's number
    };
    for (const Case c : {Case{"TERM", 143}, Case{"SEGV", 139}, Case{"BUS", 135}}) {
        SCOPED_TRACE(c.signal);
        // A server of its own for each case: a new session must not race the
        // previous case's server while that one shuts down.
        socket = "dospc-test-" + std::to_string(getpid()) + "-" + c.signal;
        const std::string pid_file = t / (std::string("pid.") + c.signal);
        start(80, 25, "ulimit -c 0; sh -c \"echo \\$\\$ > " + pid_file + "; exec " + kDiskutil + "\"; echo EXIT=$?; " +
                          "stty -a | tr \" \" \"\\n\" | grep -x -e echo -e -echo; sleep 60");
        ASSERT_TRUE(shows("Select :")) << screen();
        const std::string pid = read_file(pid_file);
        ASSERT_FALSE(pid.empty());
        run(std::string("kill -") + c.signal + " " + pid);
        ASSERT_TRUE(shows("EXIT=" + std::to_string(c.exit))) << screen();
        EXPECT_TRUE(shows("\necho")) << "echo is still off:\n" << screen();
        run("tmux -L " + socket + " kill-server 2>/dev/null");
    }
}

// A DOS program's last words stay on the screen at the prompt; the terminal
// takes its screen back at the end, so the launcher writes them out.
TEST_F(Tmux, AStartUpFailureLeavesItsMessageInView) {
    // The default machine is made first, so no "made" line follows the message.
    start(80, 25, kDiskutil + " --keys /dev/null >/dev/null 2>&1; " + kDiskutil + " --no-scsi-adapter; echo EXIT=$?; sleep 60");
    ASSERT_TRUE(shows("EXIT=255")) << screen();
    const std::string s = screen();  // capture-pane drops trailing blanks
    EXPECT_NE(s.find(" No Dravlin Portable SCSI Adapter, or\n initialization of SCSI Disk Devices failed.\nEXIT=255"),
              std::string::npos)
        << s;
}

TEST_F(Tmux, ASmallTerminalIsRefusedWithOneLine) {
    start(60, 20, kDiskutil + " 2>" + (t / "err") + "; echo EXIT=$?; sleep 60");
    ASSERT_TRUE(shows("EXIT=1")) << screen();
    EXPECT_EQ(read_file(t / "err"),
              "diskutil: the terminal is 60x20; it must be at least 80 columns by 25 lines: make its window larger "
              "(in tmux: tmux resize-window -x 80 -y 25)\n");
    EXPECT_FALSE(std::filesystem::exists(t / "home")) << "a refused run made the default machine";
}

}  // namespace
