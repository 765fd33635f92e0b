// DOS file attributes on a host file, as the virtual DOS keeps them and
// tapearc reads and restores them: read-only is the owner's write permission;
// hidden, system and archive live in the extended attribute user.dos.attrib
// as text ("0x22"), where the file system keeps one. A file without it shows
// archive set (it has not been backed up), a folder shows none of the three.
#pragma once

#include <cstdint>
#include <string>

namespace formats {

inline constexpr const char* kDosAttribXattr = "user.dos.attrib";

// The hidden, system and archive bits of the entry `path` names (its last
// link followed when `follow`), or the defaults above when it keeps none.
uint8_t dos_stored_attributes(const char* path, bool follow, bool is_dir);
// Keeps those bits of `attributes` on the entry `path` names (its last link
// followed); the attribute is removed where it would say the defaults.
// Silently not kept where the file system has no user attributes.
void dos_store_attributes(const char* path, uint8_t attributes, bool is_dir);

// "/proc/self/fd/N", or "/proc/self/fd/N/NAME" for an entry of the folder open
// as N: a path for the calls above to what a descriptor holds, O_PATH ones too.
std::string fd_path(int fd, const char* name = nullptr);

}  // namespace formats
