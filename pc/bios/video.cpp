// INT 10h: the text page of a colour (mode 3) or monochrome (mode 7) adapter,
// both 80x25. Only page 0 exists; calls for other pages change nothing.
#include <algorithm>
#include <optional>

#include "pc/bios/bios_services.h"

namespace pc::bios {
namespace {

constexpr uint8_t kModeColour = 3;
constexpr uint8_t kModeMono = 7;
constexpr uint8_t kModeKeepMemory = 0x80;  // AL bit 7 of 00h: set the mode without clearing
constexpr uint16_t kCursorColour = 0x0607; // lines 6-7 of an 8-line colour cell
constexpr uint16_t kCursorMono = 0x0B0C;   // lines 11-12 of a 14-line monochrome cell
constexpr uint8_t kBlankAttr = 0x07;
constexpr int kRows = TextScreen::kRows;
constexpr int kCols = TextScreen::kCols;

enum Function : uint8_t {
    kSetMode = 0x00,
    kSetCursorShape = 0x01,
    kSetCursor = 0x02,
    kGetCursor = 0x03,
    kScrollUp = 0x06,
    kScrollDown = 0x07,
    kReadCell = 0x08,
    kWriteCharAttr = 0x09,
    kWriteChar = 0x0A,
    kTeletype = 0x0E,
    kGetMode = 0x0F,
};

struct Window {
    int top, left, bottom, right;
    int height() const { return bottom - top + 1; }
};

class Video : public Component {
public:
    explicit Video(Machine& m) : m_(m), s_(m.screen()) {}

    void handle(Regs& r);
    void set_mode(uint8_t al);

private:
    bool on_screen() const { return s_.cursor_row < kRows && s_.cursor_col < kCols; }
    void scroll(bool up, uint8_t lines, uint8_t attr, const Window& w);
    void write_repeated(uint8_t ch, std::optional<uint8_t> attr, uint16_t count);
    void teletype(uint8_t ch);
    void new_line(uint8_t fill_attr);
    void blank_rows(const Window& w, int first, int last, uint8_t attr);
    void changed();

    Machine& m_;
    TextScreen& s_;
};

void Video::changed() {
    BiosDataArea& b = m_.bda();
    b.write8(kBdaVideoMode, s_.mode);
    b.write16(kBdaVideoColumns, kCols);
    b.write16(kBdaVideoPageBytes, 4096);  // 4000 bytes of cells, rounded to the adapter's page
    b.write16(kBdaCursorPos, static_cast<uint16_t>(s_.cursor_row << 8 | s_.cursor_col));
    b.write16(kBdaCursorShape, s_.cursor_shape);
    b.write8(kBdaActivePage, 0);
    b.write16(kBdaCrtcPort, s_.mode == kModeMono ? 0x3B4 : 0x3D4);
    b.write8(kBdaVideoRows, kRows - 1);
    s_.changed();
    if (FrontEnd* fe = m_.front_end()) fe->screen_changed(m_);
}

void Video::set_mode(uint8_t al) {
    // Every mode but 7 is taken as the colour text mode: this adapter has no other.
    s_.mode = (al & ~kModeKeepMemory) == kModeMono ? kModeMono : kModeColour;
    if (!(al & kModeKeepMemory)) s_.cells.fill(Cell{' ', kBlankAttr});
    s_.cursor_row = 0;
    s_.cursor_col = 0;
    s_.cursor_shape = s_.mode == kModeMono ? kCursorMono : kCursorColour;
    changed();
}

void Video::blank_rows(const Window& w, int first, int last, uint8_t attr) {
    for (int row = first; row <= last; ++row)
        for (int col = w.left; col <= w.right; ++col) s_.at(row, col) = Cell{' ', attr};
}

// Lines = 0, or as many as the window holds, blank it.
void Video::scroll(bool up, uint8_t lines, uint8_t attr, const Window& w) {
    if (w.top > w.bottom || w.left > w.right) return;
    const int n = (lines == 0 || lines >= w.height()) ? w.height() : lines;
    const int kept = w.height() - n;
    for (int i = 0; i < kept; ++i) {
        const int dst = up ? w.top + i : w.bottom - i;
        const int src = up ? dst + n : dst - n;
        std::copy_n(&s_.at(src, w.left), w.right - w.left + 1, &s_.at(dst, w.left));
    }
    if (up)
        blank_rows(w, w.bottom - n + 1, w.bottom, attr);
    else
        blank_rows(w, w.top, w.top + n - 1, attr);
    changed();
}

// Writes run on through the page from the cursor, row after row, and stop at its
// end; the cursor stays where it was.
void Video::write_repeated(uint8_t ch, std::optional<uint8_t> attr, uint16_t count) {
    if (!on_screen()) return;
    const int start = s_.cursor_row * kCols + s_.cursor_col;
    const int end = std::min(start + int{count}, kRows * kCols);
    for (int i = start; i < end; ++i) {
        Cell& c = s_.cells[static_cast<size_t>(i)];
        c.ch = ch;
        if (attr) c.attr = *attr;
    }
    changed();
}

void Video::new_line(uint8_t fill_attr) {
    if (s_.cursor_row < kRows - 1) {
        ++s_.cursor_row;
        return;
    }
    scroll(true, 1, fill_attr, Window{0, 0, kRows - 1, kCols - 1});
}

void Video::teletype(uint8_t ch) {
    if (ch == 0x07) {
        ++s_.bells;
        if (FrontEnd* fe = m_.front_end()) fe->bell(m_);
        return;
    }
    // A cursor parked off the page (a way to hide it) comes back to its edge.
    s_.cursor_row = std::min<uint8_t>(s_.cursor_row, kRows - 1);
    s_.cursor_col = std::min<uint8_t>(s_.cursor_col, kCols - 1);
    // A line scrolled in takes the attribute of the cell the cursor was on.
    Cell& here = s_.at(s_.cursor_row, s_.cursor_col);
    switch (ch) {
        case 0x08:
            if (s_.cursor_col > 0) --s_.cursor_col;
            break;
        case 0x0A:
            new_line(here.attr);
            break;
        case 0x0D:
            s_.cursor_col = 0;
            break;
        default:
            here.ch = ch;
            if (++s_.cursor_col == kCols) {
                s_.cursor_col = 0;
                new_line(here.attr);
            }
            break;
    }
    changed();
}

void Video::handle(Regs& r) {
    const bool page0 = r.h.bh == 0;
    switch (r.h.ah) {
        case kSetMode:
            set_mode(r.h.al);
            break;
        case kSetCursorShape:
            s_.cursor_shape = r.x.cx;
            changed();
            break;
        case kSetCursor:
            if (!page0) break;
            s_.cursor_row = r.h.dh;
            s_.cursor_col = r.h.dl;
            changed();
            break;
        case kGetCursor:
            r.x.dx = page0 ? static_cast<uint16_t>(s_.cursor_row << 8 | s_.cursor_col) : 0;
            r.x.cx = s_.cursor_shape;
            break;
        case kScrollUp:
        case kScrollDown:
            // A window reaching past the page ends at its edge.
            scroll(r.h.ah == kScrollUp, r.h.al, r.h.bh,
                   Window{r.h.ch, r.h.cl, std::min<int>(r.h.dh, kRows - 1), std::min<int>(r.h.dl, kCols - 1)});
            break;
        case kReadCell:
            if (page0 && on_screen()) {
                const Cell& c = s_.at(s_.cursor_row, s_.cursor_col);
                r.h.al = c.ch;
                r.h.ah = c.attr;
            }
            break;
        case kWriteCharAttr:
            if (page0) write_repeated(r.h.al, r.h.bl, r.x.cx);
            break;
        case kWriteChar:
            if (page0) write_repeated(r.h.al, std::nullopt, r.x.cx);
            break;
        case kTeletype:
            // Teletype goes to the displayed page whatever BH holds; BL (the
            // graphics-mode colour) means nothing in text modes.
            teletype(r.h.al);
            break;
        case kGetMode:
            r.h.al = s_.mode;
            r.h.ah = kCols;
            r.h.bh = 0;
            break;
        default:
            break;
    }
}

}  // namespace

void install_video(Machine& m, bool monochrome) {
    Video& v = m.own(std::make_unique<Video>(m));
    v.set_mode(monochrome ? kModeMono : kModeColour);
    m.set_vector(0x10, [&v](Regs& r) { v.handle(r); });
}

}  // namespace pc::bios
