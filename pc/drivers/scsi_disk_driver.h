// The adapter's resident disk driver: hooks INT 13h in front of the BIOS disk
// service and serves the SCSI disks as the BIOS hard drives after the BIOS's own.
//
// Functions it answers (AH), everything else goes on to the previous handler:
//
//   80h  adapter query: carry when its initialisation failed; else DL = number
//        of SCSI drives, DH = BIOS number of the first (both 0 for none)
//   82h  AL = 06h: SCSI FORMAT UNIT on drive DL, CDB at DS:SI, defect list at DS:BX
//   83h  drive DL: far_result (DX:AX) = the drive's information block, below
//   00h, 02h, 03h, 08h, 15h   as a BIOS does, for the driver's own drives; any
//        other function for them fails with AH = 01h (the BIOS does not know them)
//
// Information block (16 bytes, lives as long as the driver):
//
//   +00h word   cylinders            +04h dword  sectors addressable by CHS
//   +02h byte   heads                +08h dword  whole sectors on the medium
//   +03h byte   SCSI target id       +0Ch word   bytes per sector / 128
//                                    +0Eh byte   sectors per track
//                                    +0Fh byte   peripheral type (0: direct access)
//
// Status codes in AH follow the BIOS: 01h bad command, 03h write protected,
// 04h sector not found, 10h uncorrectable read error, AAh drive not ready,
// CCh write fault.
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pc/core/machine.h"
#include "pc/devices/disk_image.h"

namespace pc {

struct ScsiDiskDriverConfig {
    bool present = true;        // false: no adapter, the driver is not resident
    bool init_fails = false;    // resident, but its initialisation failed
    std::vector<std::unique_ptr<DiskImage>> disks;  // in SCSI order
    std::set<int> info_fails;   // indexes of disks whose drive query (83h) fails
    int64_t format_duration_us = 0;  // how long a FORMAT UNIT keeps the caller waiting
    // Each accepted FORMAT UNIT rewrites this file (see ScsiDiskDriver::format_report); "" for none.
    std::string format_report_path;

    // Scripted write faults. They strike sectors written through INT 13h
    // function 03h, counted over all the disks from the start of the run; a
    // FORMAT UNIT neither counts nor meets them. A failed write reports
    // status CCh with AL = the sectors written before the one that failed.
    std::map<size_t, std::set<uint64_t>> unwritable;  // disk index -> sectors every write of fails
    uint64_t write_fault_at = 0;  // the write of the Nth sector fails (once); 0: none
    uint64_t power_off_at = 0;    // the machine loses power right after the Nth sector; 0: none
};

// A bus of eight ids with the adapter on one leaves seven targets.
inline constexpr size_t kScsiMaxDisks = 7;

// Empty when the driver can serve a disk of geometry `g`, else the reason.
// The driver's callers keep heads and sectors per track in signed 8-bit
// fields, so it refuses more than 127 heads; INT 13h packs the sector in six
// bits and the cylinder in ten, hence at most 63 sectors and 1,024 cylinders.
std::string scsi_disk_geometry_error(const Chs& g);

// Defect descriptor as a FORMAT UNIT parameter list carries it (formats 4 and 5).
struct ScsiDefect {
    uint32_t cylinder = 0;   // 24 bits on the wire
    uint8_t head = 0;
    uint32_t position = 0;   // bytes from index (format 4), sector (5) or block address (0)
    bool operator==(const ScsiDefect&) const = default;
};

// What the last accepted FORMAT UNIT of a disk asked for.
struct ScsiFormatRecord {
    uint8_t list_format = 0;    // CDB byte 1 bits 0-2
    bool fmt_data = false;      // a parameter list came with the command
    bool complete_list = false; // CmpLst: the list replaces the grown defects
    uint16_t interleave = 0;
    std::vector<ScsiDefect> defects;
};

// INT 13h status codes the driver returns in AH.
enum class ScsiDiskStatus : uint8_t {
    Ok = 0x00,
    BadCommand = 0x01,
    WriteProtected = 0x03,
    SectorNotFound = 0x04,
    ReadError = 0x10,
    NotReady = 0xAA,
    WriteFault = 0xCC,
};

class ScsiDiskDriver : public Component {
public:
    static constexpr size_t kInfoBlockBytes = 16;

    ScsiDiskDriver(Machine& m, ScsiDiskDriverConfig config, uint8_t first_drive, InterruptHandler previous);
    ~ScsiDiskDriver() override;

    // INT 13h entry: serves its own calls, passes the rest on.
    void interrupt(Regs& r);

    bool initialised() const { return !config_.init_fails; }
    uint8_t first_drive() const { return first_drive_; }
    size_t drive_count() const { return initialised() ? config_.disks.size() : 0; }
    // Index of BIOS drive `drive` among the SCSI disks, or -1 when not one of them.
    int disk_index(uint8_t drive) const;
    DiskImage& disk(size_t index) { return *config_.disks[index]; }

    // The typed layer behind the registers. `done` counts whole sectors moved.
    ScsiDiskStatus transfer(uint8_t drive, bool write, uint16_t cylinder, uint8_t head, uint8_t sector,
                            uint8_t count, void* buffer, uint8_t& done);
    const uint8_t* info_block(uint8_t drive) const;  // null on failure
    ScsiDiskStatus format_unit(uint8_t drive, const uint8_t* cdb, const uint8_t* list);

    const std::optional<ScsiFormatRecord>& last_format(size_t index) const { return formats_[index]; }

    // Sectors the driver has written through function 03h (faulted ones included).
    uint64_t sectors_written() const { return sectors_written_; }

    // The text of the format report for disk `index`'s last FORMAT UNIT:
    //   disk=N format=F interleave=I complete=0|1 defects=K
    //   CYLINDER HEAD POSITION      (one line per defect, in the order received)
    std::string format_report(size_t index) const;

private:
    friend ScsiDiskDriver* install_scsi_disk_driver(Machine& m, ScsiDiskDriverConfig config);
    void query(Regs& r) const;
    void serve_drive(Regs& r, int index);
    void parameters(Regs& r, int index) const;
    static ScsiDiskStatus format_parameters(const uint8_t* list, const DiskImage& d, ScsiFormatRecord& rec);
    static ScsiDiskStatus zero_fill(DiskImage& d);
    ScsiDiskStatus write_sectors(size_t index, uint64_t lba, uint8_t count, const uint8_t* p, uint8_t& done);
    void write_format_report(size_t index);

    Machine& m_;
    ScsiDiskDriverConfig config_;
    uint8_t first_drive_;
    InterruptHandler previous_;
    std::vector<std::array<uint8_t, kInfoBlockBytes>> info_;
    std::vector<std::optional<ScsiFormatRecord>> formats_;
    uint64_t sectors_written_ = 0;
    int report_fd_ = -1;
    bool report_failed_ = false;
};

// Installs the driver (when present) on `m`. Must come after the BIOS, whose
// hard-drive count at 0040:0075 it reads to number its drives, and raises.
// Returns the driver (owned by `m`), or null when `present` is false.
// Throws std::invalid_argument when a disk's geometry is refused (see
// scsi_disk_geometry_error), there are more disks than targets, or the format
// report cannot be written (the message names the file). The report file is
// emptied here, so a run without a FORMAT UNIT leaves none behind. Scripted
// fault points leave a note for after the run when the run does not reach them.
ScsiDiskDriver* install_scsi_disk_driver(Machine& m, ScsiDiskDriverConfig config);

}  // namespace pc
