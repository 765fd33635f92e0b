// Screen primitives: every text goes through the BIOS video service one
// character at a time, page 0.
#include <cstdio>
#include <cstring>

#include "diskutil/utilc.h"
#include "pc/dos_api.h"

// Puts texts and numbers on the screen, scrolls or clears windows, and sounds the bell. Text is
// drawn by moving the cursor and then writing a single cell, so drawing also moves the cursor. The
// number conversions share buf, so a converted text must be drawn before the next conversion
// overwrites it.
char buf[20];
char first_l[3] = {'C', ':', '\0'};

namespace {

constexpr int kVideoInt = 0x10;

// Function 09h leaves the cursor where it is, so callers must move it for each character.
void put_char(uint8_t ch, uint8_t atrb) {
    Regs r;
    r.h.ah = 0x09;
    r.h.al = ch;
    r.h.bh = 0;
    r.h.bl = atrb;
    r.x.cx = 1;
    int86(kVideoInt, r);
}

void scroll(uint8_t lines, uint8_t ur, uint8_t uc, uint8_t lr, uint8_t lc) {
    Regs r;
    r.h.ah = 0x06;
    r.h.al = lines;
    r.h.bh = ATR_NORMAL;
    r.h.ch = ur;
    r.h.cl = uc;
    r.h.dh = lr;
    r.h.dl = lc;
    int86(kVideoInt, r);
}

}  // namespace

void set_cursor(uint8_t c_row, uint8_t c_column) {
    Regs r;
    r.h.ah = 0x02;
    r.h.bh = 0;
    r.h.dh = c_row;
    r.h.dl = c_column;
    int86(kVideoInt, r);
}

void loc_atrb_msg(uint8_t m_row, uint8_t m_cln, uint8_t m_atrb, const char* m_ptr) {
    const size_t len = std::strlen(m_ptr);
    for (size_t i = 0; i < len; ++i) {
        set_cursor(m_row, static_cast<uint8_t>(m_cln + i));
        put_char(static_cast<uint8_t>(m_ptr[i]), m_atrb);
    }
}

// Right-aligns the text: m_cln is the column of the last character, so "123" at 35 starts at 33
// and leaves the cursor at 36.
void loc_atrb_no(uint8_t m_row, uint8_t m_cln, uint8_t m_atrb, const char* m_ptr) {
    const size_t len = std::strlen(m_ptr);
    uint8_t column = static_cast<uint8_t>(m_cln - (len - 1));
    set_cursor(m_row, column);
    for (size_t i = 0; i < len; ++i) {
        put_char(static_cast<uint8_t>(m_ptr[i]), m_atrb);
        set_cursor(m_row, ++column);
    }
}

void scro_up(uint8_t up_row, uint8_t up_column, uint8_t low_row, uint8_t low_column) {
    scroll(1, up_row, up_column, low_row, low_column);
}

// A line count of 0 makes function 06h blank the whole window instead of moving it.
void erase_buttom(uint8_t ur, uint8_t uc, uint8_t lr, uint8_t lc) { scroll(0, ur, uc, lr, lc); }

void beep() {
    static char bell = 7;
    Regs r;
    r.h.ah = 0x40;
    r.x.bx = 1;  // standard output
    r.x.cx = 1;
    r.ds_dx = &bell;
    int86(0x21, r);
}

void blank_cols(uint8_t row, uint8_t column, uint8_t count) {
    char blanks[81];
    // Capped at 80 so that the terminator still fits in blanks.
    const size_t n = count < 80 ? count : 80;
    std::memset(blanks, ' ', n);
    blanks[n] = '\0';
    loc_atrb_msg(row, column, ATR_NORMAL, blanks);
}

const char* dec_text(int16_t value) {
    std::snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

const char* hex_text(uint16_t value) {
    std::snprintf(buf, sizeof buf, "%x", value);
    return buf;
}
