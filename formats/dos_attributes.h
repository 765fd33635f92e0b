// DOS file attributes on a host file, as the virtual DOS keeps them and
// tapearc reads and restores them: read-only is the owner's write permission;
// hidden, system and archive live in the extended attribute user.dos.attrib
// as text ("0x22"), where the file system keeps one. A file without it shows
// archive set (it has not been backed up), a folder shows none of the three.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace formats {

inline constexpr const char* kDosAttribXattr = "user.dos.attrib";

// What the attribute holds when DOS cannot read it as a number such as
// "0x22" (a hexadecimal byte, 0x optional), for a caller that tells the user.
struct UnreadableAttrib {
    bool found = false;
    bool too_long = false;  // longer than kDosAttribMaxBytes
    std::string text;       // what it holds, when not too long
};
inline constexpr size_t kDosAttribMaxBytes = 15;

// The hidden, system and archive bits of the entry `path` names (its last
// link followed when `follow`), or the defaults above when it keeps none or
// one too long. Of a value that is not such a number DOS takes what strtoul
// reads of it, as it always has; `unreadable`, when given, is told.
uint8_t dos_stored_attributes(const char* path, bool follow, bool is_dir, UnreadableAttrib* unreadable = nullptr);
// Keeps those bits of `attributes` on the entry `path` names (its last link
// followed); the attribute is removed where it would say the defaults.
// Silently not kept where the file system has no user attributes.
void dos_store_attributes(const char* path, uint8_t attributes, bool is_dir);

// "/proc/self/fd/N", or "/proc/self/fd/N/NAME" for an entry of the folder open
// as N: a path for the calls above to what a descriptor holds, O_PATH ones too.
std::string fd_path(int fd, const char* name = nullptr);

}  // namespace formats
