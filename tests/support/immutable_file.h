// A file whose flags forbid writing it (chattr +i), which refuses even root,
// for as long as the object stands. Not every file system keeps the flag:
// `set()` says whether it took, so that a test can skip where it did not.
#pragma once

#include <cstdlib>
#include <string>

class ImmutableFile {
public:
    explicit ImmutableFile(std::string path) : path_(std::move(path)) {
        set_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
    }
    ~ImmutableFile() {
        if (set_) (void)std::system(("chattr -i '" + path_ + "'").c_str());
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    bool set() const { return set_; }

private:
    std::string path_;
    bool set_ = false;
};
