// Runs tapearc in the test's process on files in a fresh folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_dir.h"
#include "tools/tapearc/tapearc.h"

namespace tapearc {

// In these tests a status of 0 is success, 1 means -d found differences and 2 is a refusal or an
// error.
struct Ran {
    int status;
    std::string out, err;
};

inline Ran tapearc(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = tapearc_main(args, out, err, false);
    return {status, out.str(), err.str()};
}

// Makes missing parent folders and replaces a file that exists.
inline void put_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Every file below `root` with its bytes, one "rel|bytes" string each, sorted.
inline std::vector<std::string> tree_of(const std::filesystem::path& root) {
    // Folders are kept as "rel/", so an empty one counts too. The sort is needed because the
    // iterator's order is unspecified.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root).string();
        out.push_back(e.is_directory() ? rel + "/" : rel + "|" + read_file(e.path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string pattern_bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    // Since 512 is a multiple of 256, the first term alone would make all sectors alike; i / 512
    // shifts the pattern from one sector to the next, so a swapped or repeated neighbour shows.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 512) & 0xFF);
    return s;
}

}  // namespace tapearc
