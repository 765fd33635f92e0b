// Runs the built tapeutil as a user starts it, on a machine of its own: drive
// C on a fresh folder, a tape and a SCSI disk beside it, keys from a script.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tapeutil_run {

namespace fs = std::filesystem;

inline const std::string kTapeutil = DOSPC_BINARY_DIR "/host/tapeutil";

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Outcome {
    int status;
    std::string screen, output;  // the screen at the end, what the launcher wrote

    // The lines of the message pane (rows 12 to 21), trailing blanks cut,
    // blank lines left out, each ended by a newline.
    std::string pane() const {
        std::istringstream in(screen);
        std::string line, out;
        const std::string bar = "\u2551";
        for (int row = 0; std::getline(in, line); ++row) {
            const size_t first = line.find(bar), last = line.rfind(bar);
            if (row < 12 || row > 21 || first == std::string::npos || last == first) continue;
            std::string text = line.substr(first + bar.size() + 1, last - first - bar.size() - 1);
            text.erase(text.find_last_not_of(' ') + 1);
            if (!text.empty()) out += text + "\n";
        }
        return out;
    }
};

class TapeutilRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kTapeutil.c_str(), X_OK) != 0) GTEST_SKIP() << kTapeutil << " is not built";
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("tapeutil_run_" + std::to_string(getpid()) + "_" +
                                           test->test_suite_name() + "_" + test->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "c");
    }
    void TearDown() override { fs::remove_all(dir); }

    Outcome run(const std::string& keys, const std::string& args) {
        std::ofstream(dir / "keys.txt") << keys;
        const std::string cmd = kTapeutil + " --drive C=" + (dir / "c").string() + " --tape " +
                                (dir / "tape.tap").string() + " --scsi-disk " + (dir / "d.img").string() +
                                " --keys " + (dir / "keys.txt").string() + " --screen " +
                                (dir / "screen.txt").string() + " " + args + " >" + (dir / "out.txt").string() +
                                " 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status)) << cmd;
        return {WEXITSTATUS(status), slurp(dir / "screen.txt"), slurp(dir / "out.txt")};
    }
    fs::path dir;
};

}  // namespace tapeutil_run
