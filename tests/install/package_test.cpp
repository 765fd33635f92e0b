// The Debian package `cpack -G DEB` makes from the build: its control data,
// its files, and what lintian says of it.
#include <regex>
#include <sstream>

#include "dospc_version.h"
#include "tests/install/install_fixture.h"

namespace install_test {
namespace {

// Makes the Debian package afresh for each test with cpack, unpacks it without installing it, and
// checks the result through shell commands and raw bytes. SetUp leaves two things for the test
// bodies: the path of the package, from which control fields and lintian's findings come, and the
// unpacked tree, from which files are read and programs run. A skip or fatal failure in SetUp
// keeps the body from running, so no test sees a half-made package.
class Package : public ::testing::Test {
protected:
    TempDir t;
    std::string deb;
    fs::path unpacked = t.path / "root";

    void SetUp() override {
        if (!have("dpkg-deb") || !have("dpkg-shlibdeps"))
            GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps (dpkg-dev) is not installed: no package is made";
        // cpack takes its configuration from the current folder, hence the cd; -B sends the
        // package to the temporary folder, which is also where the next lines look for it.
        const Ran r = sh("cd " + shell_word(kBuildDir) + " && " + shell_word(DOSPC_CPACK) + " -G DEB -B " + shell_word(t.path));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string arch = sh("dpkg --print-architecture").out;
        // dpkg ends its answer with a newline, which must not get into the file name: "amd64\n"
        // has 6 characters, and the first 5 are kept. The -1 is the Debian revision.
        deb = (t.path / (std::string("dospc_") + dospc::kVersion + "-1_" + arch.substr(0, arch.size() - 1) + ".deb"))
                  .string();
        ASSERT_TRUE(fs::exists(deb)) << r.out;
        ASSERT_EQ(sh("dpkg-deb -x " + shell_word(deb) + " " + shell_word(unpacked)).status, 0);
    }
    // Asked for a single field, dpkg-deb prints the value without the field's name but with a
    // closing newline, so exact comparisons need the "\n".
    std::string field(const std::string& name) {
        return sh("dpkg-deb --field " + shell_word(deb) + " " + name).out;
    }
};

TEST_F(Package, ControlDataNamesTheVersionAndTheLibrariesFound) {
    EXPECT_EQ(field("Package"), "dospc\n");
    EXPECT_EQ(field("Version"), std::string(dospc::kVersion) + "-1\n");
    EXPECT_EQ(field("Section"), "otherosfs\n");
    EXPECT_NE(field("Maintainer").find("the dospc authors <"), std::string::npos);
    EXPECT_NE(field("Description").find("\n tapearc lists"), std::string::npos) << field("Description");
    // Found by dpkg-shlibdeps from the binaries, not written by hand.
    const std::string depends = field("Depends");
    for (const char* lib : {"libc6 (>=", "libstdc++6 (>=", "libncursesw6 (>="})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in " << depends;
}

// Catches a file of the build in the package, the licence file beside the
// copyright file, a page left uncompressed and a binary with its debug
// information.
TEST_F(Package, FilesAreThoseOfTheInstallInDebiansLayout) {
    // Must stay in the byte order files_below sorts by, since the vectors are compared element by
    // element: README.md comes before changelog.Debian.gz because capitals sort first.
    const std::vector<std::string> want = {
        "usr/bin/diskutil",
        "usr/bin/tapearc",
        "usr/bin/tapeutil",
        "usr/share/bash-completion/completions/diskutil",
        "usr/share/bash-completion/completions/tapearc",
        "usr/share/bash-completion/completions/tapeutil",
        "usr/share/doc/dospc/README.md",
        "usr/share/doc/dospc/changelog.Debian.gz",
        "usr/share/doc/dospc/copyright",
        "usr/share/man/man1/diskutil.1.gz",
        "usr/share/man/man1/tapearc.1.gz",
        "usr/share/man/man1/tapeutil.1.gz",
    };
    EXPECT_EQ(files_below(unpacked), want);
    for (const std::string program : {"diskutil", "tapeutil", "tapearc"}) {
        SCOPED_TRACE(program);
        const std::string path = (unpacked / "usr/bin" / program).string();
        // With no match grep -c prints 0 but exits with 1, so the output is compared and not the
        // status.
        EXPECT_EQ(sh("readelf -S " + shell_word(path) + " | grep -c debug_info").out, "0\n");
        if (!kSanitized) {
            EXPECT_EQ(read_file(path).find(kBuildDir), std::string::npos);
        }
        const Ran v = sh(shell_word(path) + " --version");
        EXPECT_EQ(v.out, program + " " + dospc::kVersion + "\n");
    }
}

TEST_F(Package, CopyrightAndChangelogAreDebians) {
    const std::string copyright = read_file((unpacked / "usr/share/doc/dospc/copyright").string());
    // rfind with position 0 can match only at the very start, so this means "begins with".
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
    EXPECT_NE(copyright.find("\nCopyright: 2026-2027 the dospc authors\nLicense: Expat\n"), std::string::npos);
    EXPECT_NE(copyright.find("\n Permission is hereby granted, free of charge,"), std::string::npos);
    const Ran changelog = sh("gzip -dc " + shell_word(unpacked / "usr/share/doc/dospc/changelog.Debian.gz"));
    EXPECT_EQ(changelog.out.rfind(std::string("dospc (") + dospc::kVersion + "-1) ", 0), 0u) << changelog.out;
    // gzip -n: no name or time stamp inside, so the same text gives the same bytes.
    for (const char* rel : {"usr/share/doc/dospc/changelog.Debian.gz", "usr/share/man/man1/tapearc.1.gz"}) {
        SCOPED_TRACE(rel);
        const std::string gz = read_file((unpacked / rel).string());
        // The checks below index the gzip header: byte 3 holds the flags, bytes 4 to 7 the time
        // stamp. A shorter file must stop the test here.
        ASSERT_GE(gz.size(), 8u);
        EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "a time stamp in the gzip header";
        // Bit 3 of the flags says that a file name follows the header.
        EXPECT_EQ(gz[3] & 0x08, 0) << "a file name in the gzip header";
    }
}

TEST_F(Package, LintianFindsNoError) {
    if (!have("lintian")) GTEST_SKIP() << "lintian is not installed: the package is not checked";
    // Joins lintian's error output to r.out, so messages of either stream are scanned and shown.
    const Ran r = sh("lintian --no-tag-display-limit " + shell_word(deb) + " 2>&1");
    std::istringstream in(r.out);
    // Only lines that begin with "E: " fail the test; warnings, marked "W: ", pass.
    for (std::string line; std::getline(in, line);) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_NE(r.status, 2) << r.out;  // lintian itself failed
}

}  // namespace
}  // namespace install_test
