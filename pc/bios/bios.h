// The BIOS of the virtual PC: video (INT 10h), disks (INT 13h), keyboard
// (INT 16h), time of day (INT 1Ah), the equipment word and the keyboard
// controller's reset line (port 64h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "pc/core/machine.h"
#include "pc/devices/disk_image.h"

namespace pc {

struct BiosConfig {
    bool monochrome = false;  // equipment word reports an 80x25 monochrome display (mode 7)
    // BIOS drives by number: 00h, 01h floppies; 80h and up hard drives (consecutive from 80h).
    std::map<uint8_t, std::unique_ptr<DiskImage>> disks;
};

void install_bios(Machine& m, BiosConfig config);

}  // namespace pc
