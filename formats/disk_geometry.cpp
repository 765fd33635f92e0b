#include "formats/disk_geometry.h"

namespace formats {

namespace {

constexpr uint64_t kSectorBytes = 512;

}  // namespace

Chs hard_disk_geometry(uint64_t bytes) {
    const uint64_t sectors = bytes / kSectorBytes;
    Chs g{0, 64, 32};
    if (sectors / (64 * 32) > 1024) g = {0, 127, 63};
    uint64_t cyl = sectors / (uint64_t{g.heads} * g.sectors);
    if (cyl > 1024) cyl = 1024;
    g.cylinders = static_cast<uint16_t>(cyl);
    return g;
}

std::optional<Chs> floppy_geometry(uint64_t bytes) {
    switch (bytes / 1024) {
        case 160: return Chs{40, 1, 8};
        case 180: return Chs{40, 1, 9};
        case 320: return Chs{40, 2, 8};
        case 360: return Chs{40, 2, 9};
        case 720: return Chs{80, 2, 9};
        case 1200: return Chs{80, 2, 15};
        case 1440: return Chs{80, 2, 18};
        case 2880: return Chs{80, 2, 36};
        default: return std::nullopt;
    }
}

}  // namespace formats
