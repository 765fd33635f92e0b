// The BIOS's services, each installed on its own by install_bios.
#pragma once

#include <map>
#include <memory>

#include "pc/bios/bios.h"

namespace pc::bios {

void install_video(Machine& m, bool monochrome);
void install_keyboard(Machine& m);
void install_keyboard_controller(Machine& m);
void install_time_of_day(Machine& m);
struct DriveCounts {
    uint8_t floppies = 0;     // of 00h and 01h
    uint8_t hard_drives = 0;  // consecutive from 80h
};
DriveCounts install_disks(Machine& m, std::map<uint8_t, std::unique_ptr<DiskImage>> disks);

}  // namespace pc::bios
