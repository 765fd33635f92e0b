// The built tapeutil as a user starts it: its one argument reaches the program
// as the macro to replay, the macro file is looked for on drive C, and the
// launcher's memory and tape options reach the start-up.
#include <fstream>
#include <string>
#include <vector>

#include "tests/tapeutil/run/launcher_run_fixture.h"

namespace {

using namespace tapeutil_run;
using LauncherRun = TapeutilRun;

TEST_F(LauncherRun, MacroNamedOnTheCommandLineReplaysFromDriveC) {
    // b f v "daily" Enter Right, one second apart, with no Ctrl-Z: the keyboard takes over after it.
    std::vector<uint8_t> mac;
    for (const char key : std::string("bfvdaily\r")) mac.insert(mac.end(), {1, 0, 0, 0, static_cast<uint8_t>(key)});
    mac.insert(mac.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0x4D});
    std::ofstream(dir / "c" / "NIGHTLY.MAC", std::ios::binary).write(reinterpret_cast<const char*>(mac.data()),
                                                                     static_cast<std::streamsize>(mac.size()));
    const Outcome r = run("", "nightly");
    EXPECT_EQ(r.status, 124) << r.output << "the script's end: the macro ran out and the keyboard was asked";
    EXPECT_NE(r.screen.find("Volume Name: DAILY"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("Files: *.*            Mac:          ║"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("GO                         READY      ║\n║ YES NO "), std::string::npos)
        << "VOL-NAME, then Right: APPEND, which opens YES NO\n" << r.screen;
}

TEST_F(LauncherRun, TooLittleDosMemoryAndNoTapeDrive) {
    const Outcome small = run("", "--dos-memory 100");
    EXPECT_EQ(small.status, 0) << small.output;
    EXPECT_EQ(small.screen.substr(0, 21), "Insufficient memmory\n");
    const Outcome none = run("\"q\"", "--tape-id none");
    EXPECT_EQ(none.status, 0) << none.output;
    const Outcome waiting = run("", "--tape-id none");
    EXPECT_NE(waiting.screen.find("║ No tape drive attached."), std::string::npos) << waiting.screen;
}

}  // namespace
