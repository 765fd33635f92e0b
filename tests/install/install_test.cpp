// `cmake --install` as a user runs it: what lands under the prefix, and the
// installed programs run from there, away from the build.
#include <fstream>

#include "dospc_version.h"
#include "tests/install/install_fixture.h"

namespace install_test {
namespace {

// Catches a test, benchmark, static library or header installed along (an
// install rule of a library, or one GoogleTest brings), and a file missed.
TEST_F(Installed, ThePrefixHoldsTheProgramsAndTheirDocumentsOnly) {
    EXPECT_EQ(files_below(prefix), kInstalledFiles);
}

// Catches a path of the build or the source tree compiled in (debug
// information, a __FILE__, a default that points into the build).
TEST_F(Installed, NoFileNamesTheBuildOrTheSourceTree) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer build keeps the sources' paths for its reports";
    for (const std::string& rel : kInstalledFiles) {
        SCOPED_TRACE(rel);
        const std::string bytes = read_file((prefix / rel).string());
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.find(kBuildDir), std::string::npos);
        EXPECT_EQ(bytes.find(kSourceDir + "/"), std::string::npos);
    }
}

TEST_F(Installed, EachProgramShowsTheProjectVersion) {
    for (const std::string program : {"diskutil", "tapeutil", "tapearc"}) {
        SCOPED_TRACE(program);
        const Ran r = sh(shell_word(bin(program)) + " --version");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, program + " " + dospc::kVersion + "\n");
    }
}

// The installed programs from the PATH, in a folder of their own: diskutil
// and tapeutil on their default machine with a key script each, then
// tapearc lists the tape tapeutil wrote.
TEST_F(Installed, TheProgramsRunFromThePathOnTheDefaultMachine) {
    const std::string env = "cd " + shell_word(t.path) + " && export PATH=" + shell_word(prefix / "bin") +
                            ":/usr/bin:/bin DOSPC_HOME=" + shell_word(t.path / "home") + " && ";
    t.write("view.keys", "F5 Space F9\n");  // View Partition, back, Quit
    const Ran d = sh(env + "diskutil --keys view.keys");
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find("scsi0.img: 100 MB, blank"), std::string::npos) << d.out;

    t.write("backup.keys", "B F G Y Enter Esc Esc Q\n");
    const Ran u = sh(env + "tapeutil --keys backup.keys");
    EXPECT_EQ(u.status, 0) << u.err;

    const Ran a = sh(env + "tapearc -tvf home/tape.tap");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("\\README.TXT"), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("\\DATA\\NOTES.TXT"), std::string::npos) << a.out;
}

}  // namespace
}  // namespace install_test
