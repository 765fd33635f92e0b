// The built tapeutil with the launcher's tape fault options: the power-off
// ends the run with status 4 and its line, fault points the run never reached
// are told after it, and a hung drive is given up within the bounded wait.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kTapeutilBinary = DOSPC_BINARY_DIR "/host/tapeutil";

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TapeFaultRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kTapeutilBinary.c_str(), X_OK) != 0) GTEST_SKIP() << kTapeutilBinary << " is not built";
        dir = fs::temp_directory_path() / ("tapefault_run_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "c");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Status, what the launcher wrote, and the screen at the end.
    int run(const std::string& keys, const std::string& args, std::string& output, std::string& screen) {
        std::ofstream(dir / "keys.txt") << keys;
        const std::string cmd = kTapeutilBinary + " --drive C=" + (dir / "c").string() + " --tape " +
                                (dir / "tape.tap").string() + " --scsi-disk " + (dir / "d.img").string() +
                                " --keys " + (dir / "keys.txt").string() + " --screen " +
                                (dir / "screen.txt").string() + " " + args + " >" + (dir / "out.txt").string() +
                                " 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status)) << cmd;
        output = contents(dir / "out.txt");
        screen = contents(dir / "screen.txt");
        return WEXITSTATUS(status);
    }
    fs::path dir;
};

TEST_F(TapeFaultRun, PowerOffAfterTheNthCommandEndsTheRunWithStatus4) {
    std::string out, screen;
    // Start-up's INQUIRY is command 1; reWIND's LOAD UNLOAD meets the UNIT
    // ATTENTION of the start-up's bus reset (2), REQUEST SENSE (3), again (4).
    EXPECT_EQ(run("o w", "--tape-power-off 4", out, screen), 4) << out;
    EXPECT_NE(out.find("tapeutil: the machine lost its power: power cut after tape command 4\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
}

TEST_F(TapeFaultRun, FaultPointsNotReachedAreToldAfterTheRun) {
    std::string out, screen;
    EXPECT_EQ(run("", "--tape-fault 9:busy --tape-fault 7:medium --tape-power-off 12", out, screen), 124) << out;
    EXPECT_NE(out.find("tapeutil: fault at tape command 7 not reached: 1 command\n"
                       "tapeutil: fault at tape command 9 not reached: 1 command\n"
                       "tapeutil: power-off at tape command 12 not reached: 1 command\n"),
              std::string::npos)
        << out;
}

TEST_F(TapeFaultRun, AHungDriveAtStartUpIsReportedMissing) {
    std::string out, screen;
    EXPECT_EQ(run("", "--tape-fault 1:hang", out, screen), 124) << out;
    EXPECT_NE(screen.find("║ No tape drive attached."), std::string::npos) << screen;
    EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
}

}  // namespace
