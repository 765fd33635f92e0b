// DOS of the virtual PC (INT 21h, and the break handler at INT 23h): console,
// files and directories on host folders mapped to drive letters, find first and
// next, memory allocation, date and time, program exit.
//
// The INT 21h handler only unpacks registers and calls the typed functions
// below; each returns a DOS error code (0 on success), which the handler puts
// in AX with the carry set.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pc/core/machine.h"

namespace pc {

struct DosConfig {
    std::map<char, std::string> drives;  // 'A'..'Z' -> host folder
    char current_drive = 'C';
    uint32_t free_memory_bytes = 640 * 1024 - 64 * 1024;  // conventional memory left for the program
    // Keep an index of each host folder read (false: read the folder afresh
    // at every look-up and every find first; the same answers, slower).
    bool folder_index = true;
};

class Dos;

// Installs DOS on `m` and returns it (owned by the machine). Hooks INT 21h and
// puts the default break handler at INT 23h (it ends the program with status 0).
// Throws std::invalid_argument naming the folder when a drive's folder cannot
// be opened.
Dos& install_dos(Machine& m, DosConfig config);

// Host entries in the mapped folders that DOS cannot show (names that are not 8.3).
int dos_hidden_entry_count(const Dos& dos);

// ---- Error codes (AX with the carry set) ----
inline constexpr uint16_t kDosOk = 0x00;
inline constexpr uint16_t kDosInvalidFunction = 0x01;
inline constexpr uint16_t kDosFileNotFound = 0x02;
inline constexpr uint16_t kDosPathNotFound = 0x03;
inline constexpr uint16_t kDosTooManyOpenFiles = 0x04;
inline constexpr uint16_t kDosAccessDenied = 0x05;
inline constexpr uint16_t kDosInvalidHandle = 0x06;
inline constexpr uint16_t kDosInsufficientMemory = 0x08;
inline constexpr uint16_t kDosInvalidBlock = 0x09;
inline constexpr uint16_t kDosInvalidAccess = 0x0C;
inline constexpr uint16_t kDosInvalidDrive = 0x0F;
inline constexpr uint16_t kDosRemoveCurrentDir = 0x10;
inline constexpr uint16_t kDosNoMoreFiles = 0x12;
inline constexpr uint16_t kDosSeekError = 0x19;
inline constexpr uint16_t kDosWriteFault = 0x1D;
inline constexpr uint16_t kDosReadFault = 0x1E;

// ---- File attributes ----
inline constexpr uint8_t kDosAttrReadOnly = 0x01;  // host: no owner write permission
inline constexpr uint8_t kDosAttrHidden = 0x02;    // host: extended attribute user.dos.attrib
inline constexpr uint8_t kDosAttrSystem = 0x04;    // host: extended attribute user.dos.attrib
inline constexpr uint8_t kDosAttrVolume = 0x08;    // never reported: the drives have no label
inline constexpr uint8_t kDosAttrDirectory = 0x10; // host: the entry is a directory
inline constexpr uint8_t kDosAttrArchive = 0x20;   // host: extended attribute (set when absent)

// ---- The find record that 4Eh/4Fh fill in the disk transfer area ----
//
//   00h  21 bytes  reserved: the state find next continues from
//   15h  byte      attribute
//   16h  word      time (packed: hour << 11 | minute << 5 | second / 2)
//   18h  word      date (packed: (year - 1980) << 9 | month << 5 | day)
//   1Ah  dword     size in bytes
//   1Eh  13 bytes  name "NAME.EXT", zero-terminated
inline constexpr int kFindReservedSize = 21;
inline constexpr int kFindAttribOffset = 0x15;
inline constexpr int kFindTimeOffset = 0x16;
inline constexpr int kFindDateOffset = 0x18;
inline constexpr int kFindSizeOffset = 0x1A;
inline constexpr int kFindNameOffset = 0x1E;
inline constexpr int kFindNameSize = 13;
inline constexpr int kFindRecordSize = 43;

inline constexpr int kDosMaxHandles = 20;   // per process, 0 to 4 preopened
inline constexpr int kDosCwdBufferSize = 64; // what 47h writes at most, terminator included

// ---- Typed layer (what the INT 21h functions call) ----
// Paths are DOS paths; handles are the process's handle numbers.
uint16_t dos_create(Dos& dos, const char* path, uint16_t attributes, uint16_t* handle);   // 3Ch
uint16_t dos_open(Dos& dos, const char* path, uint8_t mode, uint16_t* handle);            // 3Dh
uint16_t dos_close(Dos& dos, uint16_t handle);                                             // 3Eh
uint16_t dos_read(Dos& dos, uint16_t handle, void* buf, uint16_t count, uint16_t* done);  // 3Fh
uint16_t dos_write(Dos& dos, uint16_t handle, const void* buf, uint16_t count, uint16_t* done);  // 40h
uint16_t dos_delete(Dos& dos, const char* path);                                           // 41h
uint16_t dos_seek(Dos& dos, uint16_t handle, uint8_t whence, int32_t offset, uint32_t* position);  // 42h
uint16_t dos_get_attributes(Dos& dos, const char* path, uint16_t* attributes);             // 4300h
uint16_t dos_set_attributes(Dos& dos, const char* path, uint16_t attributes);              // 4301h
uint16_t dos_get_file_time(Dos& dos, uint16_t handle, uint16_t* time, uint16_t* date);     // 5700h
uint16_t dos_set_file_time(Dos& dos, uint16_t handle, uint16_t time, uint16_t date);       // 5701h

uint16_t dos_mkdir(Dos& dos, const char* path);                                            // 39h
uint16_t dos_rmdir(Dos& dos, const char* path);                                            // 3Ah
uint16_t dos_chdir(Dos& dos, const char* path);                                            // 3Bh
// `drive`: 0 the current drive, 1 = A. Writes at most kDosCwdBufferSize bytes.
uint16_t dos_get_cwd(Dos& dos, uint8_t drive, char* out);                                  // 47h
uint8_t dos_select_disk(Dos& dos, uint8_t drive);  // 0Eh, 0 = A; returns the number of drives
uint8_t dos_current_disk(const Dos& dos);          // 19h, 0 = A

// `record`: kFindRecordSize bytes.
uint16_t dos_find_first(Dos& dos, const char* pattern, uint16_t attributes, uint8_t* record);  // 4Eh
uint16_t dos_find_next(Dos& dos, uint8_t* record);                                              // 4Fh

// On success `block` is zero-filled host memory of paragraphs * 16 bytes and
// `segment` its segment number; on kDosInsufficientMemory `largest` is the
// largest block that could be had.
uint16_t dos_allocate(Dos& dos, uint16_t paragraphs, void** block, uint16_t* segment, uint16_t* largest);  // 48h
uint16_t dos_free(Dos& dos, void* block);                                                                   // 49h
uint16_t dos_resize(Dos& dos, void* block, uint16_t paragraphs, uint16_t* largest);                        // 4Ah

// ---- Faults a test can script ----
struct DosFaults {
    int64_t disk_free_bytes = -1;  // bytes 40h (and the copy of a linked file) may still store, all files together; -1: no limit
    int failing_write = 0;         // the n-th 40h on a file from now fails (write fault); 0: none
    // The n-th 3Fh on a file from now meets a sector it cannot read; 0: none.
    // With `failing_read_keeps` -1 it fails (read fault, nothing stored);
    // otherwise it stores at most that many bytes and reports them, as DOS
    // does when a file's chain ends before its size.
    int failing_read = 0;
    int32_t failing_read_keeps = -1;
    int watches_left = -1;  // host watches the folder index may still set up; -1: what the host allows
};
DosFaults& dos_faults(Dos& dos);

}  // namespace pc
