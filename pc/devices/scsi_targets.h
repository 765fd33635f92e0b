// The targets the machine can put on the SCSI bus.
#pragma once

#include <memory>
#include <string>

#include "pc/devices/scsi_bus.h"

namespace pc {

struct TapeDriveConfig;

namespace scsi {
class ScsiTarget;
class TapeDrive;
}  // namespace scsi

// The tape drive on the medium of `config`; null with `error` set when the
// medium cannot be used. With `fast_paths` it publishes its DATA phases as
// runs of bytes (see scsi_bus.h), as does the disk below.
std::unique_ptr<scsi::BusTarget> make_tape_drive_target(const TapeDriveConfig& config, bool fast_paths,
                                                        std::string& error);

// A direct-access device that answers the id scan: INQUIRY, TEST UNIT READY
// and REQUEST SENSE; anything else is an ILLEGAL REQUEST.
std::unique_ptr<scsi::BusTarget> make_disk_target(bool fast_paths);

// What a test needs to reach behind a bus target: the engine (its Faults)
// and, for the tape drive, the drive. Null when `target` is not one of these.
scsi::ScsiTarget* scsi_target_of(scsi::BusTarget* target);
scsi::TapeDrive* tape_drive_of(scsi::BusTarget* target);

}  // namespace pc
