// The built launcher in a real terminal: tmux runs it, types with send-keys and
// reads the screen with capture-pane.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/test_dir.h"

namespace {

const std::string kDiskutil = DOSPC_BINARY_DIR "/host/diskutil";
const std::string kTapeutil = DOSPC_BINARY_DIR "/host/tapeutil";

// What the shell's title is before a program runs, set as a shell's prompt would.
const std::string kShellTitle = "the shell";
const std::string kSetShellTitle = "printf \"\\033]2;" + kShellTitle + "\\007\"; ";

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
    std::string title() {
        const std::string t = run("tmux -L " + socket + " display-message -p '#{pane_title}'");
        return t.substr(0, t.find('\n'));
    }

    // Line `n` of the terminal, counted from 1.
    std::string line(int n) {
        std::istringstream in(screen());
        std::string l;
        for (int i = 0; i < n && std::getline(in, l); ++i) {}
        return l;
    }

    // Waits (real time: another process draws it) until `text` is on the screen.
    bool shows(const std::string& text) {
        return waits_for([&] { return screen().find(text) != std::string::npos; });
    }
    // ... on line `n`.
    bool shows_on(int n, const std::string& text) {
        return waits_for([&] { return line(n).find(text) != std::string::npos; });
    }
    bool titled(const std::string& want) {
        return waits_for([&] { return title() == want; });
    }
    bool waits_for(const std::function<bool()>& done) {
        for (int i = 0; i < 200; ++i) {
            if (done()) return true;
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
    const std::string no_keys = t.write("no_keys.txt", "");
    start(80, 25, kDiskutil + " --keys " + no_keys + " >/dev/null 2>&1; " + kDiskutil + " --no-scsi-adapter; echo EXIT=$?; sleep 60");
    ASSERT_TRUE(shows("EXIT=255")) << screen();
    const std::string s = screen();  // capture-pane drops trailing blanks
    EXPECT_NE(s.find(" No Dravlin Portable SCSI Adapter, or\n initialization of SCSI Disk Devices failed.\nEXIT=255"),
              std::string::npos)
        << s;
}

TEST_F(Tmux, ASmallTerminalIsRefusedWithOneLine) {
    struct Case {
        int cols, rows;
        const char* message;
    };
    const Case cases[] = {
        {60, 20, "diskutil: the terminal is 60x20; it must be at least 80 columns by 24 lines: make its window larger "
                 "(in tmux: tmux resize-window -x 80 -y 25)\n"},
        {80, 23, "diskutil: the terminal is 80x23; it must be at least 80 columns by 24 lines: make its window larger "
                 "(in tmux: tmux resize-window -y 25)\n"},
        {79, 30, "diskutil: the terminal is 79x30; it must be at least 80 columns by 24 lines: make its window larger "
                 "(in tmux: tmux resize-window -x 80)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        socket = "dospc-test-" + std::to_string(getpid()) + "-" + std::to_string(&c - cases);
        start(c.cols, c.rows, kDiskutil + " 2>" + (t / "err") + "; echo EXIT=$?; sleep 60");
        ASSERT_TRUE(shows("EXIT=1")) << screen();
        EXPECT_EQ(read_file(t / "err"), c.message);
        EXPECT_FALSE(std::filesystem::exists(t / "home")) << "a refused run made the default machine";
        run("tmux -L " + socket + " kill-server 2>/dev/null");
    }
}

TEST_F(Tmux, ATerminalThatCannotPlaceTheCursorIsRefusedAsAMissingTermIs) {
    struct Case {
        const char *env, *message;
    };
    const Case cases[] = {
        {"TERM=dumb", "diskutil: the terminal (TERM=dumb) cannot place the cursor; set TERM to the terminal's type (as "
                      "TERM=xterm-256color) or run with --keys FILE\n"},
        {"-u TERM", "diskutil: TERM is not set; set TERM to the terminal's type (as TERM=xterm-256color) or run with "
                    "--keys FILE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        socket = "dospc-test-" + std::to_string(getpid()) + "-" + std::to_string(&c - cases);
        start(80, 25, std::string("env ") + c.env + " " + kDiskutil + " 2>" + (t / "err") + "; echo EXIT=$?; sleep 60");
        ASSERT_TRUE(shows("EXIT=1")) << screen();
        EXPECT_EQ(read_file(t / "err"), c.message);
        EXPECT_FALSE(std::filesystem::exists(t / "home")) << "a refused run made the default machine";
        run("tmux -L " + socket + " kill-server 2>/dev/null");
    }
}

// Ctrl-] belongs to the launcher: the machine goes off at once, the terminal
// comes back and the status is 3; what the disk was given is in its file.
// Ctrl-C before it is the program's key.
TEST_F(Tmux, CtrlRightBracketSwitchesTheMachineOff) {
    start(80, 25, kDiskutil + "; echo EXIT=$?; stty -a | tr \" \" \"\\n\" | grep -x -e icanon -e -icanon; sleep 60");
    ASSERT_TRUE(shows("Select :")) << screen();
    keys("F3");  // Create: one partition of the whole disk, and the table is written
    ASSERT_TRUE(shows("Setting Capacity")) << screen();
    keys("Enter");
    ASSERT_TRUE(shows("All capacity allocated")) << screen();
    keys("Escape");
    ASSERT_TRUE(shows("Select :")) << screen();
    keys("C-c");
    keys("C-]");
    ASSERT_TRUE(shows("EXIT=3")) << screen();
    const std::string s = screen();
    EXPECT_NE(s.find("diskutil: the machine was switched off (Ctrl-])\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("Main Menu"), std::string::npos) << "the program's screen stayed:\n" << s;
    EXPECT_TRUE(shows("\nicanon")) << "the terminal is left in raw mode:\n" << screen();
    std::string mbr(512, '\0');
    std::ifstream(t / "home/scsi0.img", std::ios::binary).read(mbr.data(), 512);
    EXPECT_EQ(mbr.substr(510), "\x55\xAA") << "the partition table written before the switch is not in the image";
}

// Resized while it runs, the terminal goes from all 25 rows to 24 of them, to
// the notice, and back; the title says a row is hidden only while one is.
TEST_F(Tmux, ATerminalResizedWhileRunningMovesBetweenAllRowsTwentyFourAndTheNotice) {
    start(80, 25, kSetShellTitle + kDiskutil + "; sleep 60");
    ASSERT_TRUE(shows("Main Menu")) << screen();
    keys("F3");  // Create: its key hint on the last row
    ASSERT_TRUE(shows_on(25, "[F9]..Return to Main Menu")) << screen();
    EXPECT_NE(line(1).find("Dravlin Portable SCSI System"), std::string::npos) << screen();
    EXPECT_EQ(title(), kShellTitle);
    struct Step {
        int cols, rows;
        const char *first_line, *title;  // null: the shell's
    };
    const Step steps[] = {
        {80, 24, "DOS Disk Utility", "diskutil: 24 of 25 rows shown, the top one hidden"},
        {70, 20, "Make the terminal 80x24 or larger (it is 70x20 now)", nullptr},
        {80, 24, "DOS Disk Utility", "diskutil: 24 of 25 rows shown, the top one hidden"},
        {80, 25, "Dravlin Portable SCSI System", nullptr},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(std::to_string(st.cols) + "x" + std::to_string(st.rows));
        run("tmux -L " + socket + " resize-window -x " + std::to_string(st.cols) + " -y " + std::to_string(st.rows));
        ASSERT_TRUE(shows_on(1, st.first_line)) << screen();
        EXPECT_TRUE(titled(st.title ? st.title : kShellTitle)) << title();
        if (st.cols >= 80) {
            EXPECT_NE(line(st.rows).find("[F9]..Return to Main Menu"), std::string::npos) << screen();
            EXPECT_EQ(screen().find("Make the terminal"), std::string::npos) << screen();
        } else {
            EXPECT_EQ(screen().find("Create Partition"), std::string::npos) << screen();
        }
    }
}

// A terminal of 24 lines leaves out the first or the last row, whichever the
// program changed least recently, a blank one first: the main menu's blank
// last row, then the top row while a prompt or message is on the last one.
TEST_F(Tmux, TwentyFourLinesShowDiskutilsMenuItsPromptsAndAMessageThatClears) {
    start(80, 24, kSetShellTitle + kDiskutil + "; echo EXIT=$?; sleep 60");
    const std::string top = "Dravlin Portable SCSI System", drive_box_end = " └───";
    ASSERT_TRUE(shows("Select :")) << screen();
    EXPECT_NE(line(1).find(top), std::string::npos) << screen();
    EXPECT_EQ(line(24).rfind(drive_box_end, 0), 0u) << "the drive box is cut:\n" << screen();
    EXPECT_TRUE(titled("diskutil: 24 of 25 rows shown, the bottom one hidden")) << title();

    keys("F3");  // Create: the key hint on row 24 pushes the title out
    ASSERT_TRUE(shows_on(24, "[F9]..Return to Main Menu")) << screen();
    EXPECT_NE(line(1).find("DOS Disk Utility"), std::string::npos) << screen();
    EXPECT_NE(line(5).find("[ *** Create Partition *** ]"), std::string::npos) << screen();
    EXPECT_TRUE(titled("diskutil: 24 of 25 rows shown, the top one hidden")) << title();

    keys("Enter");  // the whole disk: then the message on row 24 until a key
    ASSERT_TRUE(shows_on(24, "All capacity allocated.")) << screen();
    EXPECT_EQ(line(1).find(top), std::string::npos) << screen();

    keys("Space");  // the message clears, the table is written, the main menu's row 24 is blank
    ASSERT_TRUE(shows_on(1, top)) << screen();
    EXPECT_EQ(screen().find("All capacity allocated."), std::string::npos) << screen();
    EXPECT_TRUE(shows("Select :")) << screen();
    EXPECT_TRUE(titled("diskutil: 24 of 25 rows shown, the bottom one hidden")) << title();

    keys("F9");  // Quit after a table was written: the reboot box, then any key
    ASSERT_TRUE(shows("Strike any key to reboot.")) << screen();
    keys("Space");
    ASSERT_TRUE(shows("EXIT=0")) << screen();
    EXPECT_TRUE(titled(kShellTitle)) << "the title is not given back: " << title();
}

// The tape utility paints its first and last rows together and never again:
// on 24 lines its frames stay whole and the notice line under them goes.
TEST_F(Tmux, TwentyFourLinesShowTapeutilsFramesMenusAndPrompts) {
    start(80, 24, kSetShellTitle + kTapeutil + "; echo EXIT=$?; sleep 60");
    ASSERT_TRUE(shows("READY")) << screen();
    EXPECT_NE(line(1).find("[Command]"), std::string::npos) << screen();
    EXPECT_NE(line(2).find("BACKUP RESTORE VERIFY LIST MACRO OPTIONS QUIT"), std::string::npos) << screen();
    EXPECT_EQ(line(23).rfind("╚═", 0), 0u) << "the Message frame is cut:\n" << screen();
    EXPECT_EQ(line(24), "Tape Backup and Restore Utility Version 2.41") << screen();
    EXPECT_TRUE(titled("tapeutil: 24 of 25 rows shown, the bottom one hidden")) << title();

    // Each step waits for what its keys show before the next is typed: Esc
    // and a key close behind it are that key with Alt.
    struct Step {
        const char* keys;
        int line;
        const char* shows;  // or, when `gone`, no longer shows
        bool gone = false;
    };
    const Step steps[] = {
        {"b", 2, "FILE IMAGE"},
        {"f", 2, "DISK PATH SUB-DIR FILE VOL-NAME APPEND GO"},
        {"p", 5, "Path:"},  // the prompt line, row 4
        {"Escape", 5, "Path:", true},
        {"g", 5, "Are you sure? [Y/N]"},
        {"n Enter", 5, "Are you sure?", true},
        {"Escape Escape", 2, "BACKUP RESTORE VERIFY LIST MACRO OPTIONS QUIT"},
        {"o", 2, "reWIND ERASE RESET"},
        {"Escape", 2, "BACKUP RESTORE VERIFY LIST MACRO OPTIONS QUIT"},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.keys);
        keys(st.keys);
        ASSERT_TRUE(waits_for([&] { return (line(st.line).find(st.shows) == std::string::npos) == st.gone; }))
            << screen();
        EXPECT_NE(line(1).find("[Command]"), std::string::npos) << screen();
        EXPECT_EQ(line(24), "Tape Backup and Restore Utility Version 2.41") << screen();
    }
    keys("q");
    ASSERT_TRUE(shows("EXIT=0")) << screen();
    EXPECT_TRUE(titled(kShellTitle)) << "the title is not given back: " << title();
}

// A monochrome display keeps the terminal's own colours: no colour codes at
// all (capture-pane -e shows them as SGR 30-37 and 40-47).
TEST_F(Tmux, MonoDrawsInTheTerminalsOwnColours) {
    const std::regex colour("\x1b\\[[34][0-7]m");
    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "--mono" : "colour");
        socket = "dospc-test-" + std::to_string(getpid()) + (mono ? "-mono" : "-colour");
        // A machine of its own each time: the first one's diskutil may still
        // hold its files locked while it ends.
        const std::string home = t / (mono ? "home-mono" : "home-colour");
        start(80, 25, "DOSPC_HOME=" + home + " " + kDiskutil + (mono ? " --mono" : "") + "; sleep 60");
        ASSERT_TRUE(shows("Main Menu")) << screen();
        const std::string s = run("tmux -L " + socket + " capture-pane -e -p");
        EXPECT_EQ(std::regex_search(s, colour), !mono) << s;
        EXPECT_NE(s.find("\x1b[1m"), std::string::npos) << "intensity is still shown:\n" << s;
        run("tmux -L " + socket + " kill-server 2>/dev/null");
    }
}

// Two launchers never share a file: the second names the file and the first
// one's process, and makes nothing.
TEST_F(Tmux, ASecondLauncherOnTheSameMachineIsRefused) {
    const std::string pid_file = t / "pid";
    start(80, 25, "sh -c \"echo \\$\\$ > " + pid_file + "; exec " + kDiskutil + "\"; sleep 60");
    ASSERT_TRUE(shows("Select :")) << screen();
    const std::string pid = read_file(pid_file).substr(0, read_file(pid_file).find('\n'));
    struct Case {
        std::string name, launcher, file;
    };
    const Case cases[] = {
        {"tapeutil", kTapeutil, t / "home/scsi0.img"},
        {"diskutil", kDiskutil + " --keys " + t.write("no_keys.txt", "") + " --scsi-disk " + (t / "other.img"), t / "home/tape.tap"},
    };
    for (const Case& c : cases) {
        const std::string out = run("DOSPC_HOME=" + (t / "home") + " " + c.launcher + " 2>&1; echo EXIT=$?");
        EXPECT_EQ(out, c.name + ": " + c.file + ": in use by process " + pid + " (diskutil), which holds it locked\nEXIT=2\n");
    }
    EXPECT_FALSE(std::filesystem::exists(t / "other.img"));
}

// The launcher on a pseudo-terminal of its own; the test plays the terminal,
// which may or may not honour a request to change its size.
class Pty : public ::testing::Test {
protected:
    TempDir t;
    int master = -1;
    pid_t child = -1;
    std::string seen;  // all the launcher wrote

    void SetUp() override {
        if (access(kDiskutil.c_str(), X_OK) != 0) GTEST_SKIP() << kDiskutil << " is not built";
    }
    void TearDown() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
    void spawn(int cols, int rows) {
        struct winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        child = forkpty(&master, nullptr, nullptr, &ws);
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("TERM", "xterm", 1);
            setenv("DOSPC_HOME", (t / "home").c_str(), 1);
            execl(kDiskutil.c_str(), kDiskutil.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    void resize(int cols, int rows) {
        struct winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    }
    // Reads what the launcher writes until `text` came, or to the end with ""
    // (real time: another process writes it).
    bool until(const std::string& text) {
        for (int i = 0; i < 200 && (text.empty() || seen.find(text) == std::string::npos); ++i) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return text.empty();  // the launcher has ended
            seen.append(buf, static_cast<size_t>(n));
        }
        return !text.empty() && seen.find(text) != std::string::npos;
    }
    int exit_status() {
        until("");
        int status = 0;
        if (waitpid(child, &status, 0) != child) return -1;
        child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// A terminal of 24 lines is asked to grow. When it does, the program runs on
// all 25 rows, and at the end the terminal is asked for its old size again.
// When it does not, the program runs on 24 of them, with the terminal's title
// pushed on its stack, ours shown, and at the end an empty one and the pop.
TEST_F(Pty, ATerminalOfTwentyFourLinesRunsTheProgramWhetherItGrowsOrNot) {
    const std::string push = "\x1b[22;0t", ours = "\x1b]2;diskutil: 24 of 25 rows shown, the bottom one hidden\x07",
                      pop = "\x1b]2;\x07\x1b[23;0t", size_back = "\x1b[8;24;80t";
    for (const bool grows : {true, false}) {
        SCOPED_TRACE(grows ? "grows" : "stays");
        seen.clear();
        spawn(80, 24);
        ASSERT_TRUE(until("\x1b[8;25;80t")) << seen;
        if (grows) resize(80, 25);  // the terminal honours the request
        ASSERT_TRUE(until("Main Menu")) << seen;
        const size_t before_end = seen.size();
        ASSERT_EQ(write(master, "\x1d", 1), 1);  // Ctrl-]
        EXPECT_EQ(exit_status(), 3);
        close(master);
        master = -1;
        const std::string run = seen.substr(0, before_end), end = seen.substr(before_end);
        EXPECT_EQ(end.find(size_back) != std::string::npos, grows) << "the old size asked back or not:\n" << end;
        EXPECT_EQ(run.find(push) != std::string::npos, !grows) << run;
        EXPECT_EQ(run.find(push + ours) != std::string::npos, !grows) << run;
        EXPECT_EQ(end.find(pop) != std::string::npos, !grows) << "the title is not given back:\n" << end;
        EXPECT_EQ(seen.find(pop), grows ? std::string::npos : seen.rfind(pop))
            << "given back more than once:\n" << seen;
    }
}

// Asked never to shrink; refused when it stays too small, with a size it took
// meanwhile put back, and nothing made.
TEST_F(Pty, ATerminalThatStaysTooSmallIsRefusedAndPutBack) {
    struct Case {
        int cols, rows;
        const char* request;
        int grows_to_cols, grows_to_rows;  // 0: the request is ignored
        const char* put_back;              // null: nothing to put back
    };
    const Case cases[] = {
        {80, 23, "\x1b[8;25;80t", 0, 0, nullptr},
        {120, 20, "\x1b[8;25;120t", 0, 0, nullptr},
        {70, 24, "\x1b[8;25;80t", 70, 25, "\x1b[8;24;70t"},
        {70, 20, "\x1b[8;25;80t", 80, 23, "\x1b[8;20;70t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        seen.clear();
        spawn(c.cols, c.rows);
        ASSERT_TRUE(until(c.request)) << seen;
        if (c.grows_to_cols) resize(c.grows_to_cols, c.grows_to_rows);
        EXPECT_EQ(exit_status(), 1);
        close(master);
        master = -1;
        EXPECT_NE(seen.find("it must be at least 80 columns by 24 lines"), std::string::npos) << seen;
        if (c.put_back) {
            EXPECT_NE(seen.find(c.put_back), std::string::npos) << seen;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), '\x1b'), c.put_back ? 2 : 1) << "one request, and one to put back:\n" << seen;
        EXPECT_FALSE(std::filesystem::exists(t / "home")) << "a refused run made the default machine";
    }
}

}  // namespace
