// The master boot loader that write_boot puts at the start of every table
// sector. Its source is bootldr.asm; the build assembles it and embeds the bytes.
#pragma once

#include <cstdint>

constexpr int BOOT_LOADER_BYTES = 253;

// Where the loader keeps its texts (it shows them from 0600h + offset).
constexpr int BOOT_MSG_INVALID = 0x8B;  // "Invalid partition table"
constexpr int BOOT_MSG_ERROR = 0xA3;    // "Error loading operation system"
constexpr int BOOT_MSG_MISSING = 0xC2;  // "Missing operating system"
constexpr int BOOT_FILLER = 0xDB;       // filler text, zero-terminated at FCh

extern const uint8_t boot_loader_image[BOOT_LOADER_BYTES];
