// The tape archive: volumes on the tape, the directory walk and the record
// selection, and the routines the backup, restore, verify and list commands
// share. The layout itself is in tapeutil/format/tape_format.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tapeutil/format/tape_format.h"
#include "tapeutil/shell/screen.h"

// ---- Volumes --------------------------------------------------------------

// The geometry of the BIOS drive in the first byte of settings.path, for the
// image operations: the source's for a backup, the target's for a restore.
extern DiskGeometry disk_geometry;

// Set by write_volume_header when the drive reported its early warning on
// the header block: the header is on the tape, and nothing more should go
// behind it but the filemark.
extern uint16_t tape_end_warning;

// Walks the headers from the beginning of the tape to the one named in
// settings.volume_name. 1 found (the tape behind its header); 0 not, with
// tape_error telling why (8 the end of the recorded data, 20 a volume without
// its filemark, 18 a foreign block, 17 an interrupt, else the drive's).
int find_volume(VolumeHeader& header);
// Positions the tape for a new volume of `type` and writes its header block.
int write_volume_header(uint16_t type);
// Finds settings.volume_name for reading; `any_type` 0 wants image_mode's type.
int open_volume(int any_type);

// The start restore and verify share: the drive check, `status` and
// `arrow`, the Y/N `question` unless it is null, and the volume opened for
// its type (open_volume 0). 0 with the tape at its first data block; -1
// when the command ends there (the arrow removed, any error shown).
int begin_volume_read(TapeStatus status, Arrow arrow, const char* question);

int get_disk_geometry(uint8_t drive, DiskGeometry& geometry);
int floppy_geometry(uint8_t drive, DiskGeometry& geometry);
int bios_geometry(uint8_t drive, DiskGeometry& geometry);

// A WRITE or WRITE FILEMARKS that failed with NO SENSE or RECOVERED ERROR
// wrote what it was given: the drive's early warning near the medium's end.
int write_taken_anyway();

// ---- Reading a file volume --------------------------------------------------

// tape_read of one block, the next record. 1 read; 0 the volume's filemark;
// -1 any other failure, its error shown.
int read_record_block();
// SPACE over a file's data blocks. 0 done; -1 the volume ended inside them
// (its filemark, shown as nothing) or the drive failed (its error shown).
int pass_over_data(uint32_t size);
// The same for the file in hand, whose data the volume owes: an end inside
// it says the file is incomplete on the tape.
int pass_over_file(uint32_t size);
// After a failed READ or SPACE: the tape holds no more of the volume there
// (its filemark, or the end of the recorded data where a tape was cut).
int volume_ends_here();

// ---- The user's interrupt ----------------------------------------------------

// Esc typed, or the break flag set: tape_error 17, shown, and 1.
int user_interrupt();

// ---- Directory walk ------------------------------------------------------------

inline constexpr int WALK_MAX_DEPTH = 32;

struct DirWalk {
    uint16_t new_dir;    // 1: the next step enters a directory
    int16_t depth;       // -1 before the start directory, 0 in it
    uint32_t file_index; // files of the current directory delivered, minus one
    // Subdirectories finished per level. 32 bits: a directory may hold far
    // more than 255 of them, and none may be skipped.
    uint32_t subdir_index[WALK_MAX_DEPTH + 1];
    char home_cwd[128];   // current drive and directory at walk_begin
    char drive_cwd[128];  // the walked drive's directory at walk_begin
    uint8_t find_attributes;
    char next_dir[FR_NAME_SIZE + 1];     // the subdirectory the next step enters
    char passed_over[FR_NAME_SIZE + 1];  // the subdirectory the last step could not enter
    uint16_t seek_sibling;               // 1: the next step looks for the one behind it
};

extern DirWalk dir_walk;

// What a step of the walk delivers.
enum WalkStep : int {
    WALK_DONE = 0,
    WALK_FILE = 1,         // the next file, in the record
    WALK_PASSED_OVER = 2,  // a subdirectory DOS would not make current, passed over
};

void walk_begin(const char* start_path);
// The next file's find result in `record` (its directory field is the
// caller's to fill), the current directory then the file's own; or a
// subdirectory passed over (dir_walk.passed_over, in the current directory),
// which show_passed_over tells; or the end of the walk.
int walk_next(const char* path, const char* pattern, uint16_t subdirs, FileRecord& record);
// Shows the DOS path of the subdirectory just passed over and that it
// could not be entered.
void show_passed_over();
void walk_end();
int find_first_entry(const char* pattern, uint8_t attributes, FileRecord& record);
int find_next_entry(FileRecord& record);

// From behind a file volume's header to the first record inside the path's
// subtree; 1 with it in io_block_1's first block, else 0 (also when a record
// passed over claims data beyond the volume's end).
int seek_start_path();
// 0 selected, 1 outside the selected directories, 2 inside but not matching.
int select_record(const FileRecord& record);

// ---- Disk images ------------------------------------------------------------------

int bios_disk_op(uint8_t operation, uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                 uint8_t count, uint8_t* buffer);
int disk_transfer(uint8_t operation, uint32_t sector, uint8_t count, uint8_t* buffer);
void show_chs(uint32_t sector);
void show_chs_heading();
void restore_image();
void verify_image();

// ---- Operations on an opened volume ----------------------------------------------

void restore_files();
int make_dirs(const char* directory);
void verify_files();
void list_tape_files();
void dump_image_volume();
int begin_backup(uint16_t type);

// Text fields of the listings; none writes a terminator.
void format_date(uint16_t date, char* line);  // 8 characters, MM-DD-YY
void format_time(uint16_t time, char* line);  // 6 characters, "hh:mma"
void hex_byte(uint8_t value, char* text);     // 2 characters
// The listing line of a file record into `line` (terminated); its length.
int format_record_line(const FileRecord& r, char* line, size_t size);

// `directory`, a backslash unless it ends with one, then `name`, into `out`
// (cut to `size`); the length of the whole, as snprintf counts it.
int join_dos_path(char* out, size_t size, const char* directory, const char* name);

// Shows a text of the program with show_message.
void show_text(const char* text);
// Shows `count` in decimal followed by `text`.
void show_count(uint32_t count, const char* text);
