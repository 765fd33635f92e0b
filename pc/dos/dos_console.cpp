// The console: output through the BIOS teletype, keys through INT 16h (so the
// BIOS and any resident hook see every read), and the break check.
//
// A break (Ctrl-C typed, or the Ctrl-Break key word 0000h) found by a
// checking function is taken out of the buffer, echoed as "^C", and the
// handler at INT 23h is called. That handler may leave by longjmp or by an
// exception: everything DOS keeps is put straight before the call, and the
// functions on the way hold nothing that needs a destructor, so skipping
// their frames loses nothing. A handler that returns makes DOS start the
// interrupted function again; one that returns with the carry set ends the
// program, as DOS does.
#include "pc/dos/dos_state.h"

namespace pc {

namespace {

constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kBell = 0x07;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

bool is_break(uint16_t key) { return (key & 0xFF) == kCtrlC || key == 0x0000; }

// INT 16h 01h: the waiting key word, or false.
bool bios_peek(Dos& dos, uint16_t* key) {
    Regs r;
    r.h.ah = 0x01;
    dos.m.int86(0x16, r);
    if (r.zero()) return false;
    *key = r.x.ax;
    return true;
}

uint16_t bios_read(Dos& dos) {
    Regs r;
    r.h.ah = 0x00;
    dos.m.int86(0x16, r);
    return r.x.ax;
}

void take_break(Dos& dos) {
    dos.pending_scan = -1;
    dos.line_len = dos.line_pos = 0;  // a line being typed is dropped, as DOS does
    dos_tty(dos, '^');
    dos_tty(dos, 'C');
    dos_tty(dos, kCr);
    dos_tty(dos, kLf);
    Regs r;
    dos.m.int86(0x23, r);
    if (r.carry()) {
        dos_close_all(dos);
        throw ProgramExit{0};
    }
}

// A key as DOS hands it out: an extended key is 0, then its scan code.
uint8_t deliver(Dos& dos, uint16_t key) {
    const auto ch = static_cast<uint8_t>(key);
    if (ch == 0) dos.pending_scan = key >> 8;
    return ch;
}

}  // namespace

void dos_tty(Dos& dos, uint8_t c) {
    Regs r;
    r.h.ah = 0x0E;
    r.h.al = c;
    r.h.bh = 0;
    r.h.bl = 0x07;
    dos.m.int86(0x10, r);
}

uint8_t dos_char_input(Dos& dos, bool check_break) {
    for (;;) {
        if (dos.pending_scan >= 0) {
            const auto scan = static_cast<uint8_t>(dos.pending_scan);
            dos.pending_scan = -1;
            return scan;
        }
        const uint16_t key = bios_read(dos);
        if (check_break && is_break(key)) {
            take_break(dos);
            continue;
        }
        return deliver(dos, key);
    }
}

bool dos_direct_input(Dos& dos, uint8_t* c) {
    if (dos.pending_scan >= 0) {
        *c = dos_char_input(dos, false);
        return true;
    }
    uint16_t key;
    if (!bios_peek(dos, &key)) return false;
    *c = deliver(dos, bios_read(dos));
    return true;
}

uint8_t dos_input_status(Dos& dos) {
    for (;;) {
        if (dos.pending_scan >= 0) return 0xFF;
        uint16_t key;
        if (!bios_peek(dos, &key)) return 0x00;
        if (!is_break(key)) return 0xFF;
        bios_read(dos);
        take_break(dos);
    }
}

// A read from the console: DOS fills a line (echoed, Backspace edits it, Enter
// ends it as CR LF) and serves reads from it until it is used up.
uint16_t dos_console_read(Dos& dos, uint8_t* buf, uint16_t count) {
    const int room = static_cast<int>(dos.line.size()) - 2;  // CR LF always fit
    while (dos.line_pos >= dos.line_len) {
        dos.line_len = dos.line_pos = 0;
        for (;;) {
            const uint8_t c = dos_char_input(dos, true);
            if (c == 0) {
                dos_char_input(dos, true);  // an extended key's scan code: not part of a line
            } else if (c == kCr) {
                dos.line[static_cast<size_t>(dos.line_len++)] = static_cast<char>(kCr);
                dos.line[static_cast<size_t>(dos.line_len++)] = static_cast<char>(kLf);
                dos_tty(dos, kCr);
                dos_tty(dos, kLf);
                break;
            } else if (c == kBackspace) {
                if (dos.line_len == 0) continue;
                --dos.line_len;
                dos_tty(dos, kBackspace);
                dos_tty(dos, ' ');
                dos_tty(dos, kBackspace);
            } else if (dos.line_len < room) {
                dos.line[static_cast<size_t>(dos.line_len++)] = static_cast<char>(c);
                dos_tty(dos, c);
            } else {
                dos_tty(dos, kBell);
            }
        }
    }
    uint16_t n = 0;
    while (n < count && dos.line_pos < dos.line_len)
        buf[n++] = static_cast<uint8_t>(dos.line[static_cast<size_t>(dos.line_pos++)]);
    return n;
}

}  // namespace pc
