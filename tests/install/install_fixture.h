// The build as a user installs it: `cmake --install` into a fresh prefix,
// and shell commands run against what was installed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_dir.h"

namespace install_test {

namespace fs = std::filesystem;

inline const std::string kBuildDir = DOSPC_BINARY_DIR;
inline const std::string kSourceDir = DOSPC_SOURCE_DIR;

// `s` as one word for sh.
inline std::string shell_word(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs `command` with sh, standard input from /dev/null.
inline Ran sh(const std::string& command) {
    TempDir t;
    const std::string out = t / "out", err = t / "err";
    const int raw = std::system(("(" + command + ") </dev/null >" + shell_word(out) + " 2>" + shell_word(err)).c_str());
    Ran r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// Sanitizer instrumentation keeps the sources' full paths for its reports
// (no prefix map reaches them): such a build is never one to install.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

inline bool have(const std::string& program) { return sh("command -v " + program).status == 0; }

// Every regular file below `root`, relative to it, sorted.
inline std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

// What `cmake --install` installs, for the programs, their manual pages and
// completion, the README and the licence, under a prefix.
inline const std::vector<std::string> kInstalledFiles = {
    "bin/diskutil",
    "bin/tapearc",
    "bin/tapeutil",
    "share/bash-completion/completions/diskutil",
    "share/bash-completion/completions/tapearc",
    "share/bash-completion/completions/tapeutil",
    "share/doc/dospc/LICENSE",
    "share/doc/dospc/README.md",
    "share/man/man1/diskutil.1.gz",
    "share/man/man1/tapearc.1.gz",
    "share/man/man1/tapeutil.1.gz",
};

// The build installed into a prefix of its own, removed afterwards.
class Installed : public ::testing::Test {
protected:
    TempDir t;
    fs::path prefix = t.path / "prefix";

    void SetUp() override {
        const Ran r = sh(shell_word(DOSPC_CMAKE) + " --install " + shell_word(kBuildDir) + " --prefix " + shell_word(prefix));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    std::string bin(const std::string& program) const { return (prefix / "bin" / program).string(); }
    std::string page(const std::string& program) const {
        return (prefix / "share/man/man1" / (program + ".1.gz")).string();
    }
};

}  // namespace install_test
