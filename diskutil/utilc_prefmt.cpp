// Preformat: the defect-list editor, the FORMAT UNIT through the driver, the
// clearing of the disk afterwards, and the numeric field editor GetInt, which
// Create's size field uses too.
//
// The screen while the list is edited:
//
//   row  7   [ Defect List ]
//   row  8   No.  Cylinder   Head    Index|Sector
//   rows 9-22  the list window (12 entries)      side panel, columns 45-75:
//                                                 rows 10-20, the field labels
//   row 23   ----[ Drive : 80H  Interleave : 1 ]----
//   row 24   F1:Add  F2:Modify  F3:Delete  F4:Preformat  F9:Return  [ ↑ ] [ ↓ ]
#include <cstdio>
#include <cstring>

#include "diskutil/utilc.h"
#include "pc/dos_api.h"

DefectTbl* defect;
DeHead DefectListHead;
FmUnit FmCmd;
uint8_t Dtype;
const char* dtype_msg;
uint16_t win_max;

namespace {

constexpr uint16_t kZeroBlockParas = 4032;  // 64,512 bytes: 126 sectors, one driver call's worth
constexpr uint8_t kMostSectorsACall = 126;
constexpr long kShortFormatSeconds = 5;    // a quicker format is taken not to have cleared the surface
constexpr uint32_t kCancelled = GETINT_CANCEL;

// Rows and columns of the list window and the side panel.
constexpr uint8_t kWinTop = 10, kWinBottom = 21, kWinLeft = 4, kWinRight = 36;
constexpr uint8_t kPanel = 51;

const char* udec_text(uint32_t value) {
    std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(value));
    return buf;
}

void show_value(uint32_t value, uint8_t row, uint8_t column) {
    loc_atrb_no(row, column, ATR_BRIGHT, udec_text(value));
    set_cursor(row, column);
}

// Message 92 replaces row 24, with one beep, until a key is struck.
void no_memory() {
    blank_cols(24, 0, 80);
    loc_atrb_msg(24, 1, ATR_REVERSE, MsgPtr[92]);
    beep();
    getkey();
}

void release_defects() {
    farfree(defect);
    defect = nullptr;
}

void command_row(int msg) {
    blank_cols(24, 1, 72);
    loc_atrb_msg(24, 2, ATR_NORMAL, MsgPtr[msg]);
    const struct {
        uint8_t column;
        const char* name;
    } keys[] = {{2, "F1"}, {10, "F2"}, {21, "F3"}, {32, "F4"}, {46, "F9"}};
    for (const auto& k : keys) loc_atrb_msg(24, k.column, ATR_BRIGHT, k.name);
    loc_atrb_msg(24, 62, ATR_BRIGHT, MsgPtr[66]);
    loc_atrb_msg(24, 69, ATR_BRIGHT, MsgPtr[66]);
    loc_atrb_msg(24, 64, ATR_REVERSE, MsgPtr[67]);
    loc_atrb_msg(24, 71, ATR_REVERSE, MsgPtr[68]);
}

void clear_panel() {
    for (uint8_t row : {10, 12, 14, 20}) blank_cols(row, kPanel, 25);
    blank_cols(16, 45, 34);
}

void list_screen() {
    loc_atrb_msg(7, 14, ATR_REVERSE, MsgPtr[56]);
    loc_atrb_msg(23, 1, ATR_NORMAL, MsgPtr[57]);
    loc_atrb_msg(23, 25, ATR_REVERSE, MsgPtr[58]);
    loc_atrb_no(23, 36, ATR_REVERSE, hex_text(active_drive));
}

void list_frame() {
    loc_atrb_msg(8, 5, ATR_BRIGHT, MsgPtr[61]);
    loc_atrb_msg(8, 31, ATR_BRIGHT, dtype_msg);
    loc_atrb_msg(9, 3, ATR_NORMAL, MsgPtr[62]);
    for (uint8_t row = kWinTop; row <= kWinBottom; ++row) loc_atrb_msg(row, 3, ATR_NORMAL, MsgPtr[63]);
    loc_atrb_msg(22, 3, ATR_NORMAL, MsgPtr[64]);
}

// Asks for an entry number in the Modify or Delete panel (`missing_msg` is its
// not-found text); the 0-based entry, or -1 when cancelled.
int ask_entry(int missing_msg) {
    for (;;) {
        blank_cols(14, 64, 3);
        const uint32_t n = GetInt(0, 14, 66, 1000, 3, 1);
        if (n == kCancelled) return -1;
        if (n != 0 && n <= DefectListHead.DefectLen) {
            blank_cols(14, 53, 10);
            return static_cast<int>(n - 1);
        }
        beep();
        loc_atrb_msg(16, 45, ATR_BRIGHT, MsgPtr[missing_msg]);
        getkey();
        blank_cols(16, 45, 29);
    }
}

void add_defects() {
    blank_cols(24, 1, 78);
    loc_atrb_msg(10, kPanel, ATR_BRIGHT, MsgPtr[69]);
    loc_atrb_msg(20, 52, ATR_REVERSE, MsgPtr[70]);
    for (;;) {
        if (DefectListHead.DefectLen >= DEFECT_MAX) {  // the table is full: no 301st entry
            beep();
            return;
        }
        if (getdefct(0, 0, 0, DefectListHead.DefectLen, dtype_msg) != 0) return;
        ++DefectListHead.DefectLen;
        if (DefectListHead.DefectLen > DEFECT_WINDOW) scro_up(kWinTop, kWinLeft, kWinBottom, kWinRight);
        win_max = DefectListHead.DefectLen;
        DspDefect();
    }
}

void modify_defect() {
    blank_cols(24, 1, 78);
    loc_atrb_msg(10, kPanel, ATR_BRIGHT, MsgPtr[71]);
    loc_atrb_msg(14, 53, ATR_NORMAL, MsgPtr[72]);
    loc_atrb_msg(20, 52, ATR_REVERSE, MsgPtr[73]);
    const int i = ask_entry(74);
    if (i < 0) return;
    const DefectTbl e = defect[i];
    getdefct(e.cylinder, e.head, e.index, i, dtype_msg);
    DspDefect();
}

void delete_defect() {
    blank_cols(24, 1, 78);
    loc_atrb_msg(10, kPanel, ATR_BRIGHT, MsgPtr[75]);
    loc_atrb_msg(14, 53, ATR_NORMAL, MsgPtr[76]);
    loc_atrb_msg(20, 52, ATR_REVERSE, MsgPtr[77]);
    const int i = ask_entry(78);
    if (i < 0) return;
    const int count = DefectListHead.DefectLen;
    std::memmove(&defect[i], &defect[i + 1], static_cast<size_t>(count - i - 1) * sizeof(DefectTbl));
    --DefectListHead.DefectLen;
    --win_max;
    // With the window scrolled back, the decrement would leave entries below
    // it that Down cannot reach (it scrolls only a full window): keep the
    // window full while the list can fill it.
    const uint16_t full = DefectListHead.DefectLen < DEFECT_WINDOW ? DefectListHead.DefectLen : DEFECT_WINDOW;
    if (win_max < full) win_max = full;
    erase_buttom(kWinTop, kWinLeft, kWinBottom, kWinRight);
    DspDefect();
}

// F4. 0 when the format went through (the editor goes on), -1 after a failed
// format, 1 when the surface could not be cleared for want of memory.
int start_format() {
    blank_cols(24, 1, 78);
    FmCmd.ListType = Dtype;
    loc_atrb_msg(14, 49, ATR_WARNING, MsgPtr[79]);
    const long s_time = dos_time();
    if (preformat(active_drive, &FmCmd, &DefectListHead, defect) != 0) {
        beep();
        loc_atrb_msg(24, 1, ATR_WARNING, MsgPtr[80]);
        getkey();
        blank_cols(24, 1, 51);
        return -1;
    }
    const long e_time = dos_time();
    first_view = 1;  // the tables in memory are gone from the disk either way
    if (e_time - s_time < kShortFormatSeconds) {
        if (write_all() != 0) {
            clr_mst();  // no old table is left on the disk
            no_memory();
            return 1;
        }
    } else {
        clr_mst();
    }
    blank_cols(14, 49, 21);
    loc_atrb_msg(24, 12, ATR_NORMAL, MsgPtr[81]);
    getkey();
    return 0;
}

// Writes `count` zero sectors from `lba` on, at most one call's worth a call.
void put_zeros(uint32_t lba, uint32_t count, void* zeros, bool whole_block) {
    const auto heads = static_cast<uint32_t>(drive.head), spt = static_cast<uint32_t>(drive.sector);
    while (count > 0) {
        const auto n = static_cast<uint8_t>(count < kMostSectorsACall ? count : kMostSectorsACall);
        const auto c = static_cast<uint16_t>(lba / (heads * spt));
        const auto h = static_cast<uint8_t>(lba / spt % heads);
        const auto s = static_cast<uint8_t>(lba % spt + 1);
        if (whole_block) write_disk2(active_drive, getcynsect(c, s), h, n, zeros);
        else write_disk(active_drive, getcynsect(c, s), h, n, zeros);
        lba += n;
        count -= n;
    }
}

}  // namespace

uint32_t GetInt(uint32_t InitValue, uint8_t DspRow, uint8_t DspCln, uint32_t UpBound, uint8_t DigitNo,
                int type) {
    uint32_t value = InitValue;
    show_value(value, DspRow, DspCln);
    for (;;) {
        const uint16_t key = getkey();
        const uint8_t ch = static_cast<uint8_t>(key);  // keypad digits carry other scan codes
        if (key == KEY_ENTER) return value;
        if (key == KEY_ESC || key == KEY_F9) {
            // A changed field is cleared by the first Esc and cancelled by the next.
            if (value == 0 || value == 1 || value == InitValue) return GETINT_CANCEL;
            value = 0;
        } else if (ch >= '0' && ch <= '9') {
            const uint32_t digit = ch - '0';
            value = value * 10u + digit;  // modulo 2^32, as a 32-bit long does
            if (value > UpBound) value = type == 1 ? (UpBound ? value % UpBound : 0) : digit;
        } else {
            continue;
        }
        blank_cols(DspRow, static_cast<uint8_t>(DspCln - DigitNo), DigitNo);
        show_value(value, DspRow, DspCln);
    }
}

int getDtype() {
    loc_atrb_msg(10, 24, ATR_NORMAL, MsgPtr[83]);
    loc_atrb_msg(12, 24, ATR_NORMAL, MsgPtr[84]);
    loc_atrb_msg(14, 24, ATR_NORMAL, MsgPtr[85]);
    loc_atrb_msg(16, 24, ATR_NORMAL, MsgPtr[86]);
    loc_atrb_msg(20, 24, ATR_NORMAL, MsgPtr[87]);
    int type = 0;
    while (type == 0) {
        set_cursor(20, 43);
        switch (getkey()) {
        case KEY_F1: type = DTYPE_INDEX; break;
        case KEY_F2: type = DTYPE_SECTOR; break;
        case KEY_F9: type = 1; break;
        default: break;
        }
    }
    blank_cols(10, 24, 23);
    for (uint8_t row : {12, 14, 16}) blank_cols(row, 24, 30);
    blank_cols(20, 24, 20);
    return type;
}

int getdefct(uint32_t InitCyn, uint16_t InitHead, uint32_t InitIndex, int idx, const char* d_msg) {
    loc_atrb_msg(12, kPanel, ATR_NORMAL, MsgPtr[88]);
    loc_atrb_msg(14, 55, ATR_NORMAL, MsgPtr[89]);
    loc_atrb_msg(16, 53, ATR_NORMAL, d_msg);
    loc_atrb_msg(16, 60, ATR_NORMAL, ":");
    for (uint8_t row : {12, 14, 16}) blank_cols(row, 61, 12);
    // Each field is kept as soon as it is confirmed.
    const uint32_t cylinder = GetInt(InitCyn, 12, 72, 100000000, 8, 1);
    if (cylinder == kCancelled) return -1;
    defect[idx].cylinder = cylinder;
    const uint32_t head = GetInt(InitHead, 14, 72, 1000, 3, 1);
    if (head == kCancelled) return -1;
    defect[idx].head = static_cast<uint8_t>(head);
    const uint32_t index = GetInt(InitIndex, 16, 72, 0xFFFFFFFF, 10, 1);
    if (index == kCancelled) return -1;
    defect[idx].index = index;
    return 0;
}

void DspDefect() {
    if (DefectListHead.DefectLen == 0) return;
    const int first = win_max > DEFECT_WINDOW ? win_max - DEFECT_WINDOW : 0;
    for (int i = first; i < win_max; ++i) {
        const auto row = static_cast<uint8_t>(kWinTop + i - first);
        const DefectTbl e = defect[i];
        // The whole row inside the frame: a shorter number must not leave
        // digits of a longer one behind.
        blank_cols(row, kWinLeft, kWinRight - kWinLeft + 1);
        loc_atrb_msg(row, 7, ATR_NORMAL, ":");
        loc_atrb_no(row, 6, ATR_BRIGHT, udec_text(static_cast<uint32_t>(i + 1)));
        loc_atrb_no(row, 17, ATR_NORMAL, udec_text(e.cylinder));
        loc_atrb_no(row, 24, ATR_NORMAL, udec_text(e.head));
        loc_atrb_no(row, 35, ATR_NORMAL, udec_text(e.index));
    }
}

void clr_mst() {
    static uint8_t zeros[512];
    write_disk(active_drive, getcynsect(0, 1), 0, 1, zeros);
}

int write_all() {
    const auto heads = static_cast<uint32_t>(drive.head), spt = static_cast<uint32_t>(drive.sector);
    const uint32_t total = drive.cylinder * heads * spt;
    auto lba_of = [&](uint32_t c, uint32_t h, uint32_t s) { return (c * heads + h) * spt + s - 1; };

    Regs r;
    r.h.ah = 0x48;
    r.x.bx = kZeroBlockParas;
    int86(0x21, r);
    if (!r.carry()) {
        void* block = const_cast<void*>(r.far_result);
        std::memset(block, 0, kZeroBlockParas * 16u);
        uint32_t c = 0, h = 0, s = 1;
        for (;;) {
            while (s > spt) {
                s -= spt;
                ++h;
            }
            while (h >= heads) {
                h -= heads;
                ++c;
            }
            if (c >= drive.cylinder) break;
            const uint32_t left = total - lba_of(c, h, s);
            put_zeros(lba_of(c, h, s), left < kMostSectorsACall ? left : kMostSectorsACall, block, true);
            s += kMostSectorsACall;
        }
        Regs f;
        f.h.ah = 0x49;
        f.es_bx = block;
        int86(0x21, f);
        return 0;
    }

    // Four tracks from the heap, in as many calls as four tracks take.
    const uint32_t chunk = spt * 4;
    void* zeros = farmalloc(static_cast<unsigned long>(chunk) * drive.byte);
    if (!zeros) return -1;
    std::memset(zeros, 0, static_cast<size_t>(chunk) * drive.byte);
    uint32_t c = 0, h = 0;
    for (;;) {
        while (h >= heads) {
            h -= heads;
            ++c;
        }
        if (c >= drive.cylinder) break;
        const uint32_t left = total - lba_of(c, h, 1);
        put_zeros(lba_of(c, h, 1), left < chunk ? left : chunk, zeros, false);
        h += 4;
    }
    farfree(zeros);
    return 0;
}

int pre_for() {
    erase_buttom(6, 0, 23, 79);
    defect = static_cast<DefectTbl*>(farmalloc(DEFECT_TABLE_BYTES));
    if (!defect) {
        no_memory();
        return 0;
    }
    loc_atrb_msg(5, 28, ATR_BRIGHT, MsgPtr[53]);
    const int type = getDtype();
    if (type == 1) {
        release_defects();
        return 0;
    }
    Dtype = static_cast<uint8_t>(type);
    dtype_msg = Dtype == DTYPE_INDEX ? MsgPtr[54] : MsgPtr[55];

    list_screen();
    blank_cols(24, 0, 77);
    loc_atrb_msg(24, 1, ATR_NORMAL, MsgPtr[59]);
    loc_atrb_msg(24, 52, ATR_BRIGHT, MsgPtr[60]);
    FmCmd.Opcode = 4;
    FmCmd.ListType = DTYPE_INDEX;
    FmCmd.Link = 0;
    FmCmd.VendorUniq = 0;
    const uint32_t interleave = GetInt(1, 24, 17, 10, 2, 1);
    if (interleave == kCancelled) {
        release_defects();
        return 0;
    }
    FmCmd.Interleave = static_cast<uint16_t>(interleave);
    DefectListHead.reserved = 0;
    DefectListHead.DefectLen = 0;
    win_max = 0;
    loc_atrb_no(23, 53, ATR_REVERSE, udec_text(interleave));
    list_frame();
    command_row(65);

    for (;;) {
        switch (getkey()) {
        case KEY_F1: add_defects(); break;
        case KEY_F2: modify_defect(); break;
        case KEY_F3: delete_defect(); break;
        case KEY_F4: {
            const int rc = start_format();
            if (rc != 0) {
                release_defects();
                return rc < 0 ? -1 : 0;
            }
            break;
        }
        case KEY_UP:
            if (win_max > DEFECT_WINDOW) {
                --win_max;
                DspDefect();
            }
            break;
        case KEY_DOWN:
            if (win_max >= DEFECT_WINDOW && DefectListHead.DefectLen > win_max) {
                ++win_max;
                DspDefect();
            }
            break;
        case KEY_F9:
            release_defects();
            return 0;
        default: break;
        }
        clear_panel();
        blank_cols(24, 1, 78);
        command_row(82);
    }
}
