// The built launcher with a key script: the defect list the drive received, as
// its format report tells it, is the list that was typed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/diskutil/diskutil_fixture.h"

namespace {

const std::string kDiskutil = DOSPC_BINARY_DIR "/host/diskutil";

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(PreformatReport, TheDriveReceivesTheListAsTypedInBothFormats) {
    if (access(kDiskutil.c_str(), X_OK) != 0) GTEST_SKIP() << kDiskutil << " is not built";
    const struct Case {
        const char* name;
        const char* type_key;  // F1 bytes from index, F2 physical sector
        int entries;
        const char* interleave;
        std::string header;
    } cases[] = {
        {"bytes from index, empty", "F1", 0, "", "disk=0 format=4 interleave=1 complete=1 defects=0"},
        // Typed after the default 1, a value past 10 taken modulo 10: "100" ends at 0 (11, 1, 10, 100), "7" at 7.
        {"physical sector, empty", "F2", 0, "100", "disk=0 format=5 interleave=0 complete=0 defects=0"},
        {"bytes from index, 40", "F1", 40, "7", "disk=0 format=4 interleave=7 complete=1 defects=40"},
        {"physical sector, 40", "F2", 40, "3", "disk=0 format=5 interleave=3 complete=0 defects=40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dtest::TempDir dir;
        std::string script = std::string("F1 ") + c.type_key + " \"" + c.interleave + "\" Enter\nF1\n";
        std::string expected = c.header + "\n";
        for (int i = 0; i < c.entries; ++i) {
            // Cylinders and heads within 20 x 4; a sector within the 17 of a track.
            const int cyl = (i * 7) % 20, head = i % 4;
            const long position = std::string(c.type_key) == "F2" ? i % 17 : 100000L * i + 3;
            script += "\"" + std::to_string(cyl) + "\" Enter \"" + std::to_string(head) + "\" Enter \"" +
                      std::to_string(position) + "\" Enter\n";
            expected += std::to_string(cyl) + " " + std::to_string(head) + " " + std::to_string(position) + "\n";
        }
        script += "Esc F4 Enter F9 F9\n";  // format, then leave the editor and quit
        std::ofstream(dir.file("keys.txt")) << script;
        const std::string cmd = kDiskutil + " --scsi-disk " + dir.file("d.img") + ":20,4,17 --keys " +
                                dir.file("keys.txt") + " --format-report " + dir.file("report.txt") +
                                " --screen " + dir.file("screen.txt") + " >" + dir.file("out.txt") + " 2>&1";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << cmd;
        EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(dir.file("out.txt")) << slurp(dir.file("screen.txt"));
        EXPECT_EQ(slurp(dir.file("report.txt")), expected);
    }
}

}  // namespace
