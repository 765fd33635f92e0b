// The adapter's resident disk driver: hooks INT 13h in front of the BIOS disk
// service and serves the SCSI disks as the BIOS hard drives after the BIOS's own.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "pc/core/machine.h"
#include "pc/devices/disk_image.h"

namespace pc {

struct ScsiDiskDriverConfig {
    bool present = true;        // false: no adapter, the driver is not resident
    bool init_fails = false;    // resident, but its initialisation failed
    std::vector<std::unique_ptr<DiskImage>> disks;  // in SCSI order
    std::set<int> info_fails;   // indexes of disks whose drive query (83h) fails
};

// Installs the driver (when present) on `m`. Must come after the BIOS, whose
// hard-drive count at 0040:0075 it reads to number its drives, and raises.
void install_scsi_disk_driver(Machine& m, ScsiDiskDriverConfig config);

}  // namespace pc
