// The BIOS of the virtual PC: video (INT 10h), disks (INT 13h), keyboard
// (INT 16h), time of day (INT 1Ah), the equipment word and the keyboard
// controller's reset line (port 64h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pc/core/machine.h"
#include "pc/devices/disk_image.h"

namespace pc {

struct BiosConfig {
    bool monochrome = false;  // equipment word reports an 80x25 monochrome display (mode 7)
    // BIOS drives by number: 00h, 01h floppies; 80h and up hard drives (consecutive from 80h).
    std::map<uint8_t, std::unique_ptr<DiskImage>> disks;
};

// Sets the equipment word and the BIOS data area, blanks the screen in the
// mode the equipment word names, hooks INT 10h, 11h, 13h, 16h and 1Ah and
// claims the keyboard controller's ports 60h and 64h.
//
// Only hard drives numbered consecutively from 80h exist for the BIOS (their
// count is the byte at 0040:0075); floppies are 00h and 01h. Other entries of
// `config.disks` are not served.
//
// The adapter's resident disk driver installs after this and hooks INT 13h in
// front of the BIOS disk service (set_vector), passing on what it does not serve.
void install_bios(Machine& m, BiosConfig config);

// Size of an image created for a BIOS drive that has none yet.
inline constexpr uint64_t kBiosDefaultFloppyBytes = 1474560;           // 1.44 MB: 80 x 2 x 18
inline constexpr uint64_t kBiosDefaultHardDiskBytes = 20ull << 20;    // 20 MB: 20 x 64 x 32
uint64_t bios_default_image_bytes(uint8_t drive_number);

// Geometry the BIOS shows for an image of `bytes` bytes: the floppy format of
// that size for 00h and 01h (nullopt when no floppy has that size), the
// hard-disk translation for 80h and up (nullopt when not one cylinder fits).
std::optional<Chs> bios_geometry_for(uint64_t bytes, uint8_t drive_number);

// Why a BIOS drive cannot have geometry `g`, the limit named ("65535
// cylinders, more than the 1024 INT 13h can address"); empty when it can. A
// hard drive has what INT 13h can address: 1,024 cylinders, 255 heads, 63
// sectors a track; a floppy what a drive has: 80 cylinders, 2 heads, 36
// sectors (2.88 MB).
std::string bios_geometry_error(const Chs& g, uint8_t drive_number);

namespace bios {

// BIOS data area words beyond the ones the core names (offsets in segment 0040h).
inline constexpr uint16_t kBdaFloppyStatus = 0x41;    // byte: status of the last floppy operation
inline constexpr uint16_t kBdaVideoMode = 0x49;       // byte: current video mode
inline constexpr uint16_t kBdaVideoColumns = 0x4A;    // word: columns on the screen
inline constexpr uint16_t kBdaVideoPageBytes = 0x4C;  // word: size of one display page
inline constexpr uint16_t kBdaCursorPos = 0x50;       // word: page 0 cursor, row high, column low
inline constexpr uint16_t kBdaCursorShape = 0x60;     // word: start line high, end line low
inline constexpr uint16_t kBdaActivePage = 0x62;      // byte: displayed page
inline constexpr uint16_t kBdaCrtcPort = 0x63;        // word: 3D4h colour, 3B4h monochrome
inline constexpr uint16_t kBdaHardDiskStatus = 0x74;  // byte: status of the last hard-disk operation
inline constexpr uint16_t kBdaHardDiskCount = 0x75;   // byte: hard drives from 80h (a disk driver raises it)
inline constexpr uint16_t kBdaVideoRows = 0x84;       // byte: rows on the screen less one

// INT 13h status codes (AH after a call, and the last-status bytes above).
enum DiskStatus : uint8_t {
    kDiskOk = 0x00,
    kDiskBadCommand = 0x01,      // unknown function or bad parameter (count 0, no buffer)
    kDiskWriteProtected = 0x03,
    kDiskSectorNotFound = 0x04,  // address outside the drive's geometry
    kDiskParamsFailed = 0x07,    // 08h on a hard drive that is not there
    kDiskBadCrc = 0x10,          // uncorrectable read error: the sector cannot be read
    kDiskTimeout = 0x80,         // floppy drive not there (no media answers)
    kDiskNotReady = 0xAA,        // hard drive not there
    kDiskWriteFault = 0xCC,      // the image refused a write
};

// INT 13h 15h drive types (AH).
enum DiskType : uint8_t {
    kDiskTypeNone = 0x00,
    kDiskTypeFloppy = 0x01,      // floppy without change line
    kDiskTypeHard = 0x03,
};

// Floppy drive types as INT 13h 08h gives them in BL.
uint8_t floppy_drive_type(const Chs& g);

}  // namespace bios
}  // namespace pc
