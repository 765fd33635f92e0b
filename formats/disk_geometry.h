// The CHS geometry of a raw disk image and the geometry its size alone gives
// it, as the BIOS, the adapter's disk driver, the launcher and tapearc all
// take it.
#pragma once

#include <cstdint>
#include <optional>

namespace formats {

struct Chs {
    uint16_t cylinders = 0;
    uint16_t heads = 0;
    uint16_t sectors = 0;  // per track
    uint64_t total() const { return uint64_t{cylinders} * heads * sectors; }
    bool operator==(const Chs&) const = default;
};

// Geometry shown for a hard disk image of `bytes` bytes: 64 heads of 32 sectors
// (1 MB a cylinder) while that needs at most 1,024 cylinders, else 127 heads of
// 63 sectors; cylinders are capped at 1,024 (what INT 13h can address), so the
// tail of a larger image is not reachable by CHS.
Chs hard_disk_geometry(uint64_t bytes);

// Geometry of a floppy image by its size (160K to 2.88M); nullopt for other sizes.
std::optional<Chs> floppy_geometry(uint64_t bytes);

}  // namespace formats
