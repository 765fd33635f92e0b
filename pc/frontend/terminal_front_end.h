// The front-end of interactive runs: the text page drawn in the terminal with
// curses, and the terminal's keys turned into BIOS key words.
//
// The terminal is put in raw mode (Ctrl-C reaches the program as a key) and is
// given back as it was found when the front-end is closed or destroyed, and
// also when the process dies of a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) or is told to end (SIGTERM, SIGHUP, SIGINT, SIGQUIT).
//
// One key is not the program's: Ctrl-] switches the machine off (PowerSwitch).
// A terminal smaller than 80x25 is asked to grow (and given its size back at
// the end). One that stays at 24 lines shows 24 of the 25 rows, leaving out
// the first or the last as RowToHide chooses, and says so in its title (the
// title it had is put back when all rows show again, or at the end). Fewer
// lines or columns are refused at the start; a terminal made that small while
// the program runs shows a one-line notice until it is large enough again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/core/front_end.h"
#include "pc/frontend/row_to_hide.h"

namespace pc {

// Thrown from poll_input when the user presses Ctrl-]: the machine is switched
// off where it stands, as with a power switch.
struct PowerSwitch {};

class TerminalFrontEnd : public FrontEnd {
public:
    static constexpr int kMinCols = 80;
    static constexpr int kMinRows = 24;  // one row of the screen hidden

    static constexpr int kLauncherKey = 0x1D;  // Ctrl-]

    // Takes the terminal on standard input and output. Null, with `error` set to
    // one line, when they are not a terminal, TERM names none that can place the
    // cursor, or it stays smaller than 80x24. With `mono` the screen is drawn
    // in the terminal's own colours (reverse, bold and underline only).
    static std::unique_ptr<TerminalFrontEnd> open(std::string& error, bool mono = false);
    ~TerminalFrontEnd() override;
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    // Gives the terminal back; the front-end does nothing afterwards.
    void close();

    void poll_input(Machine& m, bool blocking) override;
    void screen_changed(Machine& m) override;
    void flush(Machine& m) override;
    void bell(Machine& m) override;

private:
    TerminalFrontEnd() = default;
    void settle(Machine& m);
    void redraw(Machine& m, bool force);
    void draw_cell(int row, int col, uint8_t ch, uint8_t attr, bool mono);
    void show_cursor(Machine& m, int top);
    void show_hidden_row(int row);
    bool read_keys(Machine& m, int timeout_ms);
    void take(Machine& m, int code);
    void escape(Machine& m);
    void push_sequence(Machine& m, char first);
    void push(Machine& m, uint16_t key);
    void show_too_small();

    bool open_ = false;
    bool utf8_ = false;
    bool colour_ = false;
    uint64_t drawn_generation_ = ~uint64_t{0};
    std::chrono::steady_clock::time_point drawn_at_{};
    int cursor_visibility_ = -1;
    RowToHide row_to_hide_;
    int hidden_row_ = -1;  // the screen's row the terminal leaves out, or -1
};

}  // namespace pc
