/*
 * Turns file, directory, drive and clock requests into DOS calls. A request starts as a Regs with
 * its function number from dos_call, gets its handle, count or pointer, and goes through int86;
 * where DOS signals failure in the carry flag, the caller sees -1. Handles, file positions, the
 * current drive and directory are DOS's own state, so a change made here lasts for later calls
 * until it is put back.
 */
#include "tapeutil/archive/dos_calls.h"

#include <cstdio>
#include <cstring>

#include "pc/dos_api.h"
#include "tapeutil/format/tape_format.h"

namespace {

Regs dos_call(uint8_t ah, uint8_t al = 0) {
    Regs r;
    r.h.ah = ah;
    r.h.al = al;
    return r;
}

int result(Regs& r, int value) {
    int86(0x21, r);
    return r.carry() ? -1 : value;
}

}  // namespace

int read_far(int handle, uint8_t* buffer, uint16_t count) {
    Regs r = dos_call(0x3F);
    r.x.bx = static_cast<uint16_t>(handle);
    r.x.cx = count;
    r.ds_dx = buffer;
    int86(0x21, r);
    return r.carry() ? -1 : r.x.ax;
}

int write_far(int handle, const uint8_t* buffer, uint16_t count) {
    Regs r = dos_call(0x40);
    r.x.bx = static_cast<uint16_t>(handle);
    r.x.cx = count;
    r.ds_dx = const_cast<uint8_t*>(buffer);
    int86(0x21, r);
    return r.carry() ? -1 : r.x.ax;
}

int set_file_time(int handle, uint16_t time, uint16_t date) {
    Regs r = dos_call(0x57, 0x01);
    r.x.bx = static_cast<uint16_t>(handle);
    r.x.cx = time;
    r.x.dx = date;
    return result(r, 0);
}

int far_compare(const uint8_t* first, const uint8_t* second, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i)
        if (first[i] != second[i]) return first[i] - second[i];
    return 0;
}

int dos_open_file(const char* name, uint8_t mode) {
    Regs r = dos_call(0x3D, mode);
    r.ds_dx = const_cast<char*>(name);
    int86(0x21, r);
    return r.carry() ? -1 : r.x.ax;
}

int dos_create_file(const char* name) {
    Regs r = dos_call(0x3C);
    r.x.cx = 0;
    r.ds_dx = const_cast<char*>(name);
    int86(0x21, r);
    return r.carry() ? -1 : r.x.ax;
}

int dos_close_file(int handle) {
    Regs r = dos_call(0x3E);
    r.x.bx = static_cast<uint16_t>(handle);
    return result(r, 0);
}

int dos_delete_file(const char* name) {
    Regs r = dos_call(0x41);
    r.ds_dx = const_cast<char*>(name);
    return result(r, 0);
}

int32_t dos_file_length(int handle) {
    Regs r = dos_call(0x42, 2);
    r.x.bx = static_cast<uint16_t>(handle);
    int86(0x21, r);
    if (r.carry()) return -1;
    // DOS returns the new position with its high word in DX: DX = 1 and AX = 0x0200 make 66048.
    const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(r.x.dx) << 16 | r.x.ax);
    // Finding the length left the position at the end; without this second seek the next read
    // would get no data.
    Regs s = dos_call(0x42, 0);
    s.x.bx = static_cast<uint16_t>(handle);
    return result(s, length);
}

int dos_change_dir(const char* name) {
    Regs r = dos_call(0x3B);
    r.ds_dx = const_cast<char*>(name);
    return result(r, 0);
}

int dos_make_dir(const char* name) {
    Regs r = dos_call(0x39);
    r.ds_dx = const_cast<char*>(name);
    return result(r, 0);
}

int dos_current_dir(uint8_t drive, char* out) {
    char rest[128] = {};
    Regs r = dos_call(0x47);
    r.h.dl = drive;
    r.ds_si = rest;
    int86(0x21, r);
    if (r.carry()) return -1;
    // DOS gives the path without drive or leading backslash, so both are put in front, and a root
    // becomes "C:\". Drive 3 gives C, and so does 0 while the current drive is 2.
    const char letter = static_cast<char>('A' + (drive ? drive - 1 : dos_current_drive()));
    std::snprintf(out, 128, "%c:\\%.124s", letter, rest);
    return 0;
}

// Nothing is reported back; restore_files asks dos_current_drive afterwards to see whether the
// change took.
void dos_select_drive(uint8_t drive) {
    Regs r = dos_call(0x0E);
    r.h.dl = drive;
    int86(0x21, r);
}

uint8_t dos_current_drive() {
    Regs r = dos_call(0x19);
    int86(0x21, r);
    return r.h.al;
}

uint16_t dos_packed_time() {
    Regs r = dos_call(0x2C);
    int86(0x21, r);
    return dos_pack_time(r.h.ch, r.h.cl, r.h.dh);
}

uint16_t dos_packed_date() {
    Regs r = dos_call(0x2A);
    int86(0x21, r);
    return dos_pack_date(r.x.cx, r.h.dh, r.h.dl);
}

// Falls from 86399 to 0 at midnight, so a caller measuring a wait must take the difference modulo
// 86400.
long dos_seconds_of_day() {
    Regs r = dos_call(0x2C);
    int86(0x21, r);
    return r.h.ch * 3600L + r.h.cl * 60L + r.h.dh;
}
