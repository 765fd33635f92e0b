// A fresh temporary folder for one test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

// The constructor creates a uniquely named folder, the methods build paths and files inside it,
// and the destructor deletes the whole tree.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = ::testing::TempDir() + "hostXXXXXX";
        // mkdtemp overwrites the six X's in place, so tmpl then holds the real name.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at this statement's end, so the bytes are flushed before the
        // path is returned.
        std::ofstream(path / name, std::ios::binary) << text;
        return *this / name;
    }
};

inline std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
