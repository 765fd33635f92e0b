// The launcher's command line: which files make up the machine, how it runs,
// and the program's own arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formats/disk_argument.h"
#include "pc/core/clock.h"
#include "pc/devices/scsi_target.h"

namespace host {

enum class Program { Diskutil, Tapeutil };

// "diskutil" or "tapeutil": the launcher's name in messages.
const char* program_name(Program p);

using formats::DiskSpec;

struct LaunchOptions {
    // Disks and folders; empty means the default machine's.
    std::vector<DiskSpec> scsi_disks;
    std::map<uint8_t, DiskSpec> bios_disks;
    std::map<char, std::string> drives;  // upper-case letter -> folder
    std::string tape;

    std::optional<uint32_t> dos_memory_kb;
    std::optional<pc::TimeMode> time_mode;  // unset: virtual with --keys, else real
    std::optional<int64_t> start_time_us;   // virtual time start, from local time
    bool mono = false;

    std::string keys_file, screen_file, screen_attrs_file;

    // The adapter's disk driver.
    bool no_scsi_adapter = false;
    bool scsi_init_fail = false;
    std::set<int> scsi_query_fail;
    std::vector<std::pair<int, uint64_t>> bad_sectors;  // SCSI disk index, LBA
    std::vector<std::pair<int, uint64_t>> unwritable_sectors;  // SCSI disk index, LBA
    int64_t format_us = 0;            // machine time a FORMAT UNIT takes
    std::string format_report_file;   // "" for none
    uint64_t disk_write_fault = 0;    // the Nth sector written through the driver fails; 0: none
    uint64_t disk_power_off = 0;      // the power goes right after the Nth sector written; 0: none

    // The tape side.
    uint16_t adapter_port = 0x378;
    std::optional<uint16_t> printer_port;
    unsigned adapter_delay = 0;
    int tape_id = 2;  // -1: no tape drive
    std::map<int, std::string> scsi_targets;
    std::optional<std::string> tape_vendor;
    bool tape_readonly = false;
    std::optional<uint32_t> tape_capacity_mb;
    std::optional<uint32_t> tape_early_warning_kb;
    std::map<uint64_t, pc::scsi::CommandFault> tape_faults;  // by tape command, from 1
    uint64_t tape_power_off = 0;  // the power goes right after the Nth tape command; 0: none

    bool help = false;
    bool version = false;
    std::vector<std::string> program_args;  // what is not an option, in order

    pc::TimeMode effective_time_mode() const {
        return time_mode.value_or(keys_file.empty() ? pc::TimeMode::Real : pc::TimeMode::Virtual);
    }
};

// Parses the arguments after the launcher's name. False with `error` set to
// one line naming the option and, where there is one, the file.
bool launcher_parse_options(const std::vector<std::string>& args, LaunchOptions& out, std::string& error);

// The text of --help.
std::string launcher_usage(Program p);

}  // namespace host
