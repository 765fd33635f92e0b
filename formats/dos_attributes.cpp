#include "formats/dos_attributes.h"

#include <sys/xattr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace formats {

namespace {

constexpr uint8_t kHidden = 0x02, kSystem = 0x04, kArchive = 0x20;
constexpr uint8_t kStoredBits = kHidden | kSystem | kArchive;

uint8_t default_stored(bool is_dir) { return is_dir ? 0 : kArchive; }

}  // namespace

uint8_t dos_stored_attributes(const char* path, bool follow, bool is_dir) {
    char text[16];
    const ssize_t n = follow ? getxattr(path, kDosAttribXattr, text, sizeof text - 1)
                             : lgetxattr(path, kDosAttribXattr, text, sizeof text - 1);
    if (n <= 0) return default_stored(is_dir);
    text[n] = '\0';
    return static_cast<uint8_t>(std::strtoul(text, nullptr, 16)) & kStoredBits;
}

void dos_store_attributes(const char* path, uint8_t attributes, bool is_dir) {
    const uint8_t bits = attributes & kStoredBits;
    if (bits == default_stored(is_dir)) {
        removexattr(path, kDosAttribXattr);
        return;
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", bits);
    setxattr(path, kDosAttribXattr, text, std::strlen(text), 0);
}

std::string fd_path(int fd, const char* name) {
    std::string p = "/proc/self/fd/" + std::to_string(fd);
    if (name) p += std::string("/") + name;
    return p;
}

}  // namespace formats
