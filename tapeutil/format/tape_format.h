// The archive's layout on tape, the file pattern matcher and the check of the
// names a tape gives. Nothing here touches a machine: the tape utility and the
// host archive tool both build on it.
//
// A tape is a row of volumes, each a header block, data blocks and one
// filemark; behind the last filemark the tape is blank. Every block is 512
// bytes, every number little-endian.
//
//   header block            file volume entry        image volume
//   +0   VolumeHeader       +0   record block        one block per sector,
//   +170 (no information)        FileRecord +0..171  linear order:
//   +510 4A 62 signature         (no information)    (c*heads + h)*sectors
//                           +512 ceil(size/512)         + (s - 1)
//                                data blocks, the
//                                last one filled up
//
//   VolumeHeader (170 bytes)            FileRecord (172 bytes)
//   +0   time   DOS packed time         +0   reserved  21 bytes, DOS find work area
//   +2   date   DOS packed date         +21  attributes
//   +4   id     0 at the tape's start   +22  time      last write, DOS packed
//   +6   type   0 file, 1 image         +24  date      last write, DOS packed
//   +8   name   14 bytes, 0-ended       +26  size      32 bits
//   +22  geometry  cylinders, heads,    +30  name      13 bytes, NAME.EXT, 0-ended
//                  sectors (16 bits     +43  pad
//                  each; image only)    +44  directory 128 bytes: "\" for the
//   +28  selection 142 bytes, 0-ended:            root, else "\A\B", 0-ended
//        "\PATH\*.*" (file only)
//
// The first 43 bytes of a FileRecord are the DOS find result as DOS leaves it
// in the disk transfer area. Decoding never trusts a text field to be
// terminated: every text is cut at its field's end and terminated in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/dos_stamps.h"

// ---- Little-endian fields ------------------------------------------------

inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get_le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- Blocks and volumes --------------------------------------------------

inline constexpr size_t TAPE_FORMAT_BLOCK_BYTES = 512;
inline constexpr uint16_t VOLUME_SIGNATURE = 0x624A;
inline constexpr size_t SIGNATURE_OFFSET = 510;

inline constexpr uint16_t VOLUME_TYPE_FILE = 0;
inline constexpr uint16_t VOLUME_TYPE_IMAGE = 1;

// Blocks that hold `size` bytes of a file's data.
inline constexpr uint32_t data_blocks(uint32_t size) { return size / 512 + (size % 512 != 0); }

struct DiskGeometry {
    uint16_t cylinders;
    uint16_t heads;
    uint16_t sectors;  // per track
};

inline constexpr size_t VOLUME_HEADER_BYTES = 170;
inline constexpr size_t VH_TIME = 0, VH_TIME_SIZE = 2;
inline constexpr size_t VH_DATE = 2, VH_DATE_SIZE = 2;
inline constexpr size_t VH_ID = 4, VH_ID_SIZE = 2;
inline constexpr size_t VH_TYPE = 6, VH_TYPE_SIZE = 2;
inline constexpr size_t VH_NAME = 8, VH_NAME_SIZE = 14;
inline constexpr size_t VH_GEOMETRY = 22, VH_GEOMETRY_SIZE = 6;
inline constexpr size_t VH_SELECTION = 28, VH_SELECTION_SIZE = 142;

struct VolumeHeader {
    uint16_t time;
    uint16_t date;
    uint16_t id;
    uint16_t type;
    char name[VH_NAME_SIZE + 1];            // always terminated in memory
    DiskGeometry geometry;
    char selection[VH_SELECTION_SIZE + 1];  // always terminated in memory
};

// Writes the header's 170 bytes at `out`; texts are cut to their field less
// one byte so that the field holds its terminator, the rest of each field is 0.
void encode_volume_header(const VolumeHeader& h, uint8_t* out);
void decode_volume_header(const uint8_t* in, VolumeHeader& h);

// 1 when bytes 510-511 of the block carry VOLUME_SIGNATURE.
int has_volume_signature(const uint8_t* block);
// A whole header block: the header, zeros, the signature.
void encode_header_block(const VolumeHeader& h, uint8_t* block);

inline constexpr size_t FILE_RECORD_BYTES = 172;
inline constexpr size_t FIND_RESULT_BYTES = 43;  // what DOS find first/next fills
inline constexpr size_t FR_RESERVED = 0, FR_RESERVED_SIZE = 21;
inline constexpr size_t FR_ATTRIBUTES = 21, FR_ATTRIBUTES_SIZE = 1;
inline constexpr size_t FR_TIME = 22, FR_TIME_SIZE = 2;
inline constexpr size_t FR_DATE = 24, FR_DATE_SIZE = 2;
inline constexpr size_t FR_SIZE = 26, FR_SIZE_SIZE = 4;
inline constexpr size_t FR_NAME = 30, FR_NAME_SIZE = 13;
inline constexpr size_t FR_PAD = 43, FR_PAD_SIZE = 1;
inline constexpr size_t FR_DIRECTORY = 44, FR_DIRECTORY_SIZE = 128;

inline constexpr uint8_t DOS_ATTR_READ_ONLY = 0x01;
inline constexpr uint8_t DOS_ATTR_HIDDEN = 0x02;
inline constexpr uint8_t DOS_ATTR_SYSTEM = 0x04;
inline constexpr uint8_t DOS_ATTR_DIRECTORY = 0x10;
inline constexpr uint8_t DOS_ATTR_ARCHIVE = 0x20;

struct FileRecord {
    uint8_t reserved[FR_RESERVED_SIZE];
    uint8_t attributes;
    uint16_t time;
    uint16_t date;
    uint32_t size;
    char name[FR_NAME_SIZE + 1];            // always terminated in memory
    char directory[FR_DIRECTORY_SIZE + 1];  // always terminated in memory
};

// The record's 172 bytes at `out` (texts cut as for the header).
void encode_file_record(const FileRecord& r, uint8_t* out);
void decode_file_record(const uint8_t* in, FileRecord& r);
// Bytes 0-42 only, the DOS find result: the directory is left alone.
void decode_find_result(const uint8_t* in, FileRecord& r);

// Copies `text` into a field of `size` bytes: at most size - 1 characters and
// a terminator, the rest of the field cleared.
void put_text_field(uint8_t* field, size_t size, const char* text);
// Copies a field of `size` bytes into `out` (size + 1 bytes): up to the first
// 0 byte or the field's end, then a terminator.
void get_text_field(const uint8_t* field, size_t size, char* out);

// ---- DOS packed dates and times ------------------------------------------

// The stamps of the header and the records, packed as DOS packs them.
using formats::dos_date_day;
using formats::dos_date_month;
using formats::dos_date_year;
using formats::dos_pack_date;
using formats::dos_pack_time;
using formats::dos_time_hour;
using formats::dos_time_minute;
using formats::dos_time_second;

// ---- Names ---------------------------------------------------------------

// 1 when `name` matches the wildcard `pattern` by the archive's own rules,
// which are not quite DOS's: "*.*" takes every name, "*" and "*." only names
// without an extension, "AB*" every name that begins with AB, "?" exactly one
// character (the dot too), a '*' skips the name up to its dot. Characters are
// compared as they are (the settings and DOS both keep names upper case).
int match_file_spec(const char* name, const char* pattern);

// 1 when `name` is one valid DOS 8.3 name as it stands: 1 to 8 name
// characters, optionally a dot and 1 to 3 more, upper case, none that DOS
// refuses, no wildcard, no control character, not a device.
int is_plain_dos_name(const char* name);

// 1 when `name` is a device of DOS (CON, PRN, AUX, NUL, COMn, LPTn,
// CLOCK$), whatever its extension.
int is_dos_device_name(const char* name);

// 1 when a record may be written where it says inside a drive's folder: its
// directory is "\" or "\A\B..." of plain names (no drive, no "." or "..", no
// empty component, no '/') and its name is a plain name. A tape is outside
// input: a record that fails this is never opened.
int record_path_is_safe(const FileRecord& r);

// Why a record fails that check, the name's fault before the directory's.
enum RecordPathFault {
    RECORD_PATH_SAFE,
    RECORD_NAME_IS_DEVICE,
    RECORD_NAME_NOT_8_3,
    RECORD_DIRECTORY_NOT_PLAIN,
};
RecordPathFault record_path_fault(const FileRecord& r);
