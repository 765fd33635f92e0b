// The operation settings every archive command reads, the commands of the menu
// that set them, and the three tape options.
#pragma once

#include <cstdint>

struct OperationSettings {
    // Full DOS path of the start directory. Byte 0 is the disk selector: the
    // drive letter in file mode, the BIOS drive number in image mode; the
    // root backslash is byte 2.
    char path[128];
    char file_spec[14];    // DOS wildcard pattern
    uint16_t subdirs;      // 1: the subdirectories of the start path too
    char volume_name[14];  // volume to write, read or list (11 characters typed)
    uint16_t volume_id;    // the volume last written or opened
    uint16_t append;       // 1: a backup adds a volume behind the last one
    uint16_t image_mode;   // 0: file mode, 1: image mode
};

extern OperationSettings settings;
extern uint16_t volume_type;    // of the volume last written or opened: 0 file, 1 image
extern uint16_t reset_pending;  // 1 at start and after RESET; the backups read it

// Puts settings, volume_type and reset_pending to their start values.
void init_settings();

// Hexadecimal digits as a 16-bit value; 0 for "", -1 for any other character.
int32_t parse_hex(const char* text);

void set_disk_cmd();
void set_drive_id_cmd();
void set_path_cmd();
void set_files_cmd();
void set_volume_name_cmd();
void subdir_yes_cmd();
void subdir_no_cmd();
void append_yes_cmd();
void append_no_cmd();

void rewind_cmd();
void erase_cmd();
void reset_cmd();
