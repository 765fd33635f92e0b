// The tape side of the machine: the parallel ports, the SCSI adapter on one of
// them, the SCSI bus behind it with the tape drive and other targets.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pc/core/machine.h"
#include "pc/devices/parallel_port.h"
#include "pc/devices/scsi_adapter.h"
#include "pc/devices/scsi_bus.h"
#include "pc/devices/scsi_target.h"
#include "pc/devices/tape_drive.h"

namespace pc {

struct TapeHardwareConfig {
    uint16_t adapter_port = 0x378;            // 3BC, 378 or 278
    std::optional<uint16_t> printer_port;     // a printer on another port
    unsigned adapter_delay = 0;               // delay units the adapter needs between port writes
    int tape_id = 2;                          // SCSI id of the tape drive; -1: no tape drive
    std::map<int, std::string> other_targets; // id -> kind ("disk")
    TapeDriveConfig tape;
    // Faults by the number of the command the tape drive receives, from 1
    // (every command counts, REQUEST SENSE included); each strikes once.
    std::map<uint64_t, scsi::CommandFault> tape_faults;
    // The power goes right after the tape drive has finished this command; 0: never.
    uint64_t tape_power_off_after = 0;
    // The shortcuts of the block transfers: the targets publish their DATA
    // phases as runs of bytes the bus moves in one step (scsi_bus.h), and the
    // adapter answers its port's registers itself (scsi_adapter.h). Off,
    // every byte takes the handshake line by line through the port's own
    // registers: the reference the shortcuts must match in every value read,
    // every count, the machine time and the medium.
    bool fast_paths = true;
};

// The three addresses a parallel port can have, in the order programs try them.
inline constexpr std::array<uint16_t, 3> kParallelPortBases = {0x3BC, 0x378, 0x278};

// Everything `install_tape_hardware` puts on a machine, owned by it. A port
// with nothing on it is not there at all: its addresses float to FFh.
struct TapeHardware : Component {
    scsi::Bus bus;
    std::array<std::unique_ptr<ParallelDevice>, kParallelPortBases.size()> devices;  // by kParallelPortBases
    std::array<std::unique_ptr<ParallelPort>, kParallelPortBases.size()> ports;      // null: no port
    ScsiAdapter* adapter = nullptr;
    ParallelPort* adapter_port = nullptr;
    scsi::BusTarget* tape = nullptr;  // null when tape_id is -1

    ParallelPort* port_at(uint16_t base) const;
};

// Builds the devices on `m` and hands them back (the machine owns them). Null,
// with `error` set, when the tape file cannot be used or the configuration is
// contradictory.
TapeHardware* install_tape_hardware(Machine& m, const TapeHardwareConfig& config, std::string& error);

}  // namespace pc
