#include "pc/frontend/terminal_front_end.h"

#include <curses.h>
#include <errno.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pc/core/machine.h"
#include "pc/frontend/cp437.h"
#include "pc/frontend/keys.h"

namespace pc {

namespace {

// While set, the terminal is ours and must be given back on the way out.
volatile std::sig_atomic_t g_curses_active = 0;

constexpr std::array<int, 9> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
                                               SIGTERM, SIGHUP, SIGINT, SIGQUIT};
std::array<struct sigaction, kFatalSignals.size()> g_previous_actions{};

// The window-size request that gives the terminal its old size back, when
// it was asked to grow; written after endwin().
char g_restore_size[32];
volatile std::sig_atomic_t g_restore_size_len = 0;

// The terminal's own title, while ours is shown, waits on xterm's title stack
// (CSI 22 ; 0 t pushed it; CSI 23 ; 0 t pops it). A terminal without the stack
// ignores both and would keep our title for good, so an empty one goes first:
// no title is better than one that says a row is hidden after the program ended.
constexpr char kPopTitle[] = "\033]2;\007\033[23;0t";
volatile std::sig_atomic_t g_title_pushed = 0;

void write_out(const char* bytes, size_t n) {
    if (::write(STDOUT_FILENO, bytes, n) < 0) {}  // a terminal gone away: nothing more to do
}

void restore_title() {
    if (g_title_pushed) {
        g_title_pushed = 0;
        write_out(kPopTitle, sizeof kPopTitle - 1);
    }
}

void restore_terminal() {
    if (g_curses_active) {
        g_curses_active = 0;
        endwin();
    }
    restore_title();
    if (const auto n = static_cast<size_t>(g_restore_size_len); n > 0) {
        g_restore_size_len = 0;
        write_out(g_restore_size, n);
    }
}

// endwin() is not on the async-signal-safe list, but leaving the terminal raw
// is worse, and the process dies right after: the default action follows.
void on_fatal_signal(int sig) {
    restore_terminal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void hook_signals() {
    struct sigaction sa{};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &sa, &g_previous_actions[i]);
}

void unhook_signals() {
    for (size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &g_previous_actions[i], nullptr);
}

// CGA colour number -> curses colour (the two orders swap red and blue).
constexpr std::array<short, 8> kCgaToCurses = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Pair 0 is the terminal's default, set to grey on black; the pair that would
// have been number 7 (grey on black) swaps places with black on black.
short pair_of(int fg, int bg) {
    const int p = bg * 8 + fg;
    return static_cast<short>(p == 7 ? 0 : p == 0 ? 7 : p);
}

void init_pairs() {
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
            if (const short p = pair_of(fg, bg); p != 0) init_pair(p, kCgaToCurses[fg], kCgaToCurses[bg]);
}

// Line drawing and a few symbols through the terminal's alternate character
// set, where the locale cannot show code page 437 as Unicode.
chtype acs_of(uint8_t ch) {
    switch (ch) {
        case 0xB3: case 0xBA: return ACS_VLINE;
        case 0xC4: case 0xCD: return ACS_HLINE;
        case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
        case 0xBF: case 0xBB: case 0xB8: case 0xB7: return ACS_URCORNER;
        case 0xC0: case 0xC8: case 0xD4: case 0xD3: return ACS_LLCORNER;
        case 0xD9: case 0xBC: case 0xBE: case 0xBD: return ACS_LRCORNER;
        case 0xC3: case 0xCC: case 0xC6: case 0xC7: return ACS_LTEE;
        case 0xB4: case 0xB9: case 0xB5: case 0xB6: return ACS_RTEE;
        case 0xC2: case 0xCB: case 0xD1: case 0xD2: return ACS_TTEE;
        case 0xC1: case 0xCA: case 0xCF: case 0xD0: return ACS_BTEE;
        case 0xC5: case 0xCE: case 0xD8: case 0xD7: return ACS_PLUS;
        case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
        case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE: return ACS_BLOCK;
        case 0x18: case 0x1E: return ACS_UARROW;
        case 0x19: case 0x1F: return ACS_DARROW;
        case 0x1A: case 0x10: return ACS_RARROW;
        case 0x1B: case 0x11: return ACS_LARROW;
        case 0x04: return ACS_DIAMOND;
        case 0x07: case 0xF9: case 0xFA: return ACS_BULLET;
        case 0xF8: return ACS_DEGREE;
        case 0xF1: return ACS_PLMINUS;
        case 0xF2: return ACS_GEQUAL;
        case 0xF3: return ACS_LEQUAL;
        case 0xE3: return ACS_PI;
        case 0x9C: return ACS_STERLING;
        default: return 0;
    }
}

chtype ascii_of(uint8_t ch) {
    if (const chtype a = acs_of(ch)) return a;
    if (ch == 0 || ch == 0xFF) return ' ';
    if (ch >= 0x20 && ch < 0x7F) return ch;
    return '?';
}

bool terminal_size(int& cols, int& rows) {
    struct winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

bool fits(int cols, int rows) { return cols >= TerminalFrontEnd::kMinCols && rows >= TerminalFrontEnd::kMinRows; }

// The advice names the size that shows the whole screen.
std::string too_small(int cols, int rows) {
    std::string tmux = "tmux resize-window";
    if (cols < TerminalFrontEnd::kMinCols) tmux += " -x " + std::to_string(TerminalFrontEnd::kMinCols);
    if (rows < TextScreen::kRows) tmux += " -y " + std::to_string(TextScreen::kRows);
    return "the terminal is " + std::to_string(cols) + "x" + std::to_string(rows) +
           "; it must be at least 80 columns by 24 lines: make its window larger (in tmux: " + tmux + ")";
}

// xterm's window-size request, CSI 8 ; rows ; columns t. Few terminals honour
// it: xterm only with allowWindowOps set; VTE terminals and tmux ignore it.
int size_request(char* buf, size_t size, int rows, int cols) {
    return std::snprintf(buf, size, "\033[8;%d;%dt", rows, cols);
}

// Asks a terminal smaller than 80x25 to grow (never to shrink) and waits up
// to half a second for it. True when it is large enough now, if only for 24 of
// the rows; the request that puts the old size back is then kept for the end.
// When it stays too small, a size it changed to is put back at once.
bool grow(int& cols, int& rows) {
    const int old_cols = cols, old_rows = rows;
    char buf[32];
    int n = size_request(buf, sizeof buf, std::max(rows, TextScreen::kRows),
                         std::max(cols, TerminalFrontEnd::kMinCols));
    if (::write(STDOUT_FILENO, buf, static_cast<size_t>(n)) != n) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!terminal_size(cols, rows)) return false;
        if (cols >= TerminalFrontEnd::kMinCols && rows >= TextScreen::kRows) break;
    }
    const bool large_enough = fits(cols, rows);
    if (cols == old_cols && rows == old_rows) return large_enough;
    n = size_request(g_restore_size, sizeof g_restore_size, old_rows, old_cols);
    g_restore_size_len = n;
    if (!large_enough) restore_terminal();
    return large_enough;
}

// Whether TERM names a terminal that can place the cursor; else the reason
// (at the end of the file, where the terminal database's macros can do no harm).
std::string terminal_type_error();

}  // namespace

std::unique_ptr<TerminalFrontEnd> TerminalFrontEnd::open(std::string& error, bool mono) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "standard input and output must be a terminal (or run with --keys FILE)";
        return nullptr;
    }
    error = terminal_type_error();
    if (!error.empty()) return nullptr;
    int cols = 0, rows = 0;
    if (terminal_size(cols, rows) && (cols < kMinCols || rows < TextScreen::kRows) && !grow(cols, rows)) {
        error = too_small(cols, rows);
        return nullptr;
    }
    std::setlocale(LC_ALL, "");
    std::unique_ptr<TerminalFrontEnd> fe(new TerminalFrontEnd());
    fe->utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (!newterm(nullptr, stdout, stdin)) {
        error = "cannot use the terminal (TERM=" + std::string(std::getenv("TERM")) + ")";
        restore_terminal();
        return nullptr;
    }
    g_curses_active = 1;
    fe->open_ = true;
    hook_signals();
    static bool at_exit_hooked = false;
    if (!at_exit_hooked) {
        at_exit_hooked = true;
        std::atexit(restore_terminal);
    }
    if (!fits(COLS, LINES)) {
        error = too_small(COLS, LINES);
        fe->close();
        return nullptr;
    }
    raw();  // not cbreak: Ctrl-C and Ctrl-Z must reach the program as keys
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    set_escdelay(25);
    // A monochrome display keeps the terminal's own colours: no colour at all.
    if (!mono && has_colors() && start_color() == OK && COLORS >= 8 && COLOR_PAIRS >= 64) {
        init_pairs();
        fe->colour_ = true;
    }
    return fe;
}

TerminalFrontEnd::~TerminalFrontEnd() { close(); }

void TerminalFrontEnd::close() {
    if (!open_) return;
    open_ = false;
    restore_terminal();
    unhook_signals();
}

void TerminalFrontEnd::draw_cell(int row, int col, uint8_t ch, uint8_t attr, bool mono) {
    attr_t a = A_NORMAL;
    short pair = 0;
    const int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
    if (mono) {
        // Monochrome adapter: 70h is reverse video, 00h hides, foreground 1 underlines.
        if (bg != 0 && fg == 0) a |= A_REVERSE;
        else if (bg == 0 && fg == 0) ch = ' ';
        else if (fg == 1 && bg == 0) a |= A_UNDERLINE;
        else if (bg != 0) a |= A_REVERSE;
    } else {
        pair = pair_of(fg, bg);
    }
    if (attr & 0x08) a |= A_BOLD;   // intensity
    if (attr & 0x80) a |= A_BLINK;  // blink, as the video BIOS leaves it on
    if (utf8_) {
        const wchar_t wc[2] = {static_cast<wchar_t>(cp437_to_unicode(ch)), 0};
        cchar_t cc;
        setcchar(&cc, wc, a, pair, nullptr);
        mvadd_wch(row, col, &cc);
    } else {
        mvaddch(row, col, ascii_of(ch) | a | static_cast<chtype>(COLOR_PAIR(pair)));
    }
}

// The cursor is drawn `top` lines up; on the row left out it is not shown.
void TerminalFrontEnd::show_cursor(Machine& m, int top) {
    const TextScreen& s = m.screen();
    const int row = std::min<int>(s.cursor_row, TextScreen::kRows - 1);
    const int col = std::min<int>(s.cursor_col, TextScreen::kCols - 1);
    // Start and end scan lines: a tall cursor is a block, a thin one the usual line.
    const int start = (s.cursor_shape >> 8) & 0x1F, end = s.cursor_shape & 0x1F;
    const bool out_of_view = row == hidden_row_;
    const int want = s.cursor_hidden() || start > end || out_of_view ? 0 : (end - start >= 3 ? 2 : 1);
    if (want != cursor_visibility_) {
        curs_set(want);
        cursor_visibility_ = want;
    }
    if (!out_of_view) move(row - top, col);
}

// While the terminal is smaller than 80x24, one line asks for more room.
void TerminalFrontEnd::show_too_small() {
    const std::string notice =
        "Make the terminal 80x24 or larger (it is " + std::to_string(COLS) + "x" + std::to_string(LINES) + " now)";
    erase();
    mvaddnstr(0, 0, notice.c_str(), COLS);
    refresh();
}

// The title says which row is left out while one is (the terminal's own title
// waits on its title stack meanwhile); when all rows show again, or the notice
// does, the terminal's own comes back.
void TerminalFrontEnd::show_hidden_row(int row) {
    if (row < 0) {
        restore_title();
        return;
    }
    std::string out;
    if (!g_title_pushed) {
        out = "\033[22;0t";
        g_title_pushed = 1;
    }
    out += "\033]2;";
    // The name as it was started, without what could end the sequence early.
    for (const char* c = program_invocation_short_name; *c; ++c)
        if (*c >= 0x20 && *c < 0x7F) out += *c;
    out += ": 24 of 25 rows shown, the ";
    out += row == RowToHide::kFirst ? "top one hidden\007" : "bottom one hidden\007";
    write_out(out.data(), out.size());
}

// Called where the program waits (for a key, or a device), the moments at
// which RowToHide judges what changed.
void TerminalFrontEnd::settle(Machine& m) {
    if (open_) row_to_hide_.settle(m.screen());
}

void TerminalFrontEnd::redraw(Machine& m, bool force) {
    if (!open_) return;
    const TextScreen& s = m.screen();
    const bool too_small = !fits(COLS, LINES);
    const int hidden = !too_small && LINES < TextScreen::kRows ? row_to_hide_.row() : -1;
    const bool moved = hidden != hidden_row_;
    if (!force && !moved && s.generation == drawn_generation_) return;
    hidden_row_ = hidden;
    if (too_small) {
        if (force) show_too_small();  // the notice stays until the terminal grows
    } else {
        const bool mono = s.mode == 7 || !colour_;
        const int top = hidden == RowToHide::kFirst ? 1 : 0;
        const int shown = hidden < 0 ? TextScreen::kRows : TextScreen::kRows - 1;
        for (int line = 0; line < shown; ++line)
            for (int col = 0; col < TextScreen::kCols; ++col) {
                const Cell& c = s.at(top + line, col);
                draw_cell(line, col, c.ch, c.attr, mono);
            }
        show_cursor(m, top);
        refresh();
    }
    if (moved) show_hidden_row(hidden);  // after refresh(): curses' own output is out
    drawn_generation_ = s.generation;
    drawn_at_ = std::chrono::steady_clock::now();
}

void TerminalFrontEnd::flush(Machine& m) {
    settle(m);
    redraw(m, false);
}

void TerminalFrontEnd::screen_changed(Machine& m) {
    // A screenful of single-character writes must not cost a screenful of redraws.
    if (std::chrono::steady_clock::now() - drawn_at_ < std::chrono::milliseconds(20)) return;
    redraw(m, false);
    // Keys typed meanwhile go into the BIOS buffer, as the keyboard interrupt
    // would put them there, so Ctrl-] also stops a program busy drawing.
    if (open_) read_keys(m, 0);
}

void TerminalFrontEnd::bell(Machine&) {
    if (open_) beep();
}

void TerminalFrontEnd::push(Machine& m, uint16_t key) {
    if (!m.keys().push(key) && open_) beep();  // the BIOS beeps at a full buffer
}

// The rest of "ESC [ ... final" or "ESC O x" after its first byte.
void TerminalFrontEnd::push_sequence(Machine& m, char first) {
    std::string seq(1, first);
    for (int i = 0; i < 16; ++i) {
        const int d = getch();
        if (d == ERR || d > 0x7E) return;
        seq += static_cast<char>(d);
        if (seq == "[[") continue;                  // the Linux console's F1..F5 prefix
        if (first == 'O' || d >= 0x40) break;       // SS3 takes one byte; CSI ends at its final byte
    }
    if (const auto k = key_from_escape_sequence(seq)) push(m, *k);
}

// ESC came: alone it is the Esc key; before a key it is that key with Alt held;
// before '[' or 'O' a sequence the terminal database did not know.
void TerminalFrontEnd::escape(Machine& m) {
    timeout(40);
    const int c = getch();
    if (c == ERR) {
        push(m, key::kEsc);
        return;
    }
    if (c == '[' || c == 'O') {
        push_sequence(m, static_cast<char>(c));
        return;
    }
    if (c == 27) {
        push(m, key::kEsc);
        escape(m);
        return;
    }
    if (c == kLauncherKey) throw PowerSwitch{};
    const auto k = key_from_curses(c);
    if (!k) return;
    if (const auto alt = key_with_alt(*k)) {
        push(m, *alt);
    } else {
        push(m, key::kEsc);
        push(m, *k);
    }
}

void TerminalFrontEnd::take(Machine& m, int code) {
    if (code == KEY_RESIZE) {
        clear();
        redraw(m, true);
        return;
    }
    if (code == kLauncherKey) throw PowerSwitch{};
    if (code == 27) {
        escape(m);
        return;
    }
    if (const auto k = key_from_curses(code)) push(m, *k);
}

// Reads what the terminal has, waiting up to `timeout_ms` for the first key.
bool TerminalFrontEnd::read_keys(Machine& m, int timeout_ms) {
    const int before = m.keys().size();
    timeout(timeout_ms);
    for (int code = getch(); code != ERR; code = getch()) {
        take(m, code);
        timeout(0);
    }
    return m.keys().size() != before;
}

void TerminalFrontEnd::poll_input(Machine& m, bool blocking) {
    if (!open_) return;
    settle(m);
    redraw(m, false);
    if (!blocking) {
        read_keys(m, 0);
        return;
    }
    while (!read_keys(m, 50)) redraw(m, false);
}

}  // namespace pc

// term.h defines a macro for each capability (bell, lines, columns ...), so it
// comes last.
#include <term.h>

namespace pc {
namespace {

// Whether TERM names a terminal that can place the cursor; else the reason.
std::string terminal_type_error() {
    const char* term = std::getenv("TERM");
    const std::string advice = "set TERM to the terminal's type (as TERM=xterm-256color) or run with --keys FILE";
    if (!term || !*term) return "TERM is not set; " + advice;
    int err = 0;
    if (setupterm(term, STDOUT_FILENO, &err) != OK)
        return "TERM=" + std::string(term) + " is not a terminal type this system knows; " + advice;
    const char* cup = tigetstr("cup");
    const bool addressable = cup && cup != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    if (!addressable) return "the terminal (TERM=" + std::string(term) + ") cannot place the cursor; " + advice;
    return {};
}

}  // namespace
}  // namespace pc
