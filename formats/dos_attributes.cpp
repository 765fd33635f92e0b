#include "formats/dos_attributes.h"

#include <sys/xattr.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace formats {

namespace {

constexpr uint8_t kHidden = 0x02, kSystem = 0x04, kArchive = 0x20;
constexpr uint8_t kStoredBits = kHidden | kSystem | kArchive;

uint8_t default_stored(bool is_dir) { return is_dir ? 0 : kArchive; }

// "0x22", "22", "0X2": one or two hexadecimal digits, 0x before them
// optional, NUL bytes after them allowed (some tools store the terminator).
bool is_attribute_byte(std::string_view v) {
    while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
    if (v.empty() || v.size() > 2) return false;
    for (const char c : v)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

uint8_t dos_stored_attributes(const char* path, bool follow, bool is_dir, UnreadableAttrib* unreadable) {
    char text[kDosAttribMaxBytes + 1];
    const ssize_t n = follow ? getxattr(path, kDosAttribXattr, text, sizeof text - 1)
                             : lgetxattr(path, kDosAttribXattr, text, sizeof text - 1);
    if (n < 0 && errno == ERANGE && unreadable) {
        unreadable->found = true;
        unreadable->too_long = true;
    }
    if (n <= 0) return default_stored(is_dir);
    if (unreadable && !is_attribute_byte(std::string_view(text, static_cast<size_t>(n)))) {
        unreadable->found = true;
        unreadable->text.assign(text, static_cast<size_t>(n));
    }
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
