// The DOS and BIOS services the archive operations call, one INT 21h or
// INT 13h function each. Results: 0 or a count for success, -1 for failure.
#pragma once

#include <cstdint>

// INT 21h 3Fh / 40h. Counts are 16-bit; a write of 0 bytes sets the file's
// end at the current position.
int read_far(int handle, uint8_t* buffer, uint16_t count);
int write_far(int handle, const uint8_t* buffer, uint16_t count);
// INT 21h 5701h.
int set_file_time(int handle, uint16_t time, uint16_t date);
// 0 when equal, else first - second at the first difference.
int far_compare(const uint8_t* first, const uint8_t* second, uint16_t count);

int dos_open_file(const char* name, uint8_t mode);  // 3Dh: handle or -1
int dos_create_file(const char* name);              // 3Ch, normal attributes
int dos_close_file(int handle);
int dos_delete_file(const char* name);
// 42h: the file's length, leaving the position at its start; -1 on failure.
int32_t dos_file_length(int handle);
int dos_change_dir(const char* name);
int dos_make_dir(const char* name);
// "X:\PATH" of `drive` (1 = A; 0 the current drive) into `out` (128 bytes).
int dos_current_dir(uint8_t drive, char* out);
void dos_select_drive(uint8_t drive);  // 0 = A
uint8_t dos_current_drive();           // 0 = A
// Local date and time, packed as DOS keeps them in directories.
uint16_t dos_packed_time();
uint16_t dos_packed_date();
// Seconds since midnight by DOS's clock.
long dos_seconds_of_day();
