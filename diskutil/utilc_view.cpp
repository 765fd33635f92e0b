// View Partition and the partition list that Create and Delete show as well.
#include "diskutil/utilc.h"

namespace {

// Rows 8 to 19 give twelve lines in each half of the screen, 24 partitions in all.
constexpr uint8_t kListTop = 8;
constexpr uint8_t kListBottom = 19;
constexpr uint8_t kHeaderRow = 7;
constexpr uint8_t kRightHalf = 40;

void blank_work_area() { erase_buttom(6, 0, 20, 79); }

// The letter of the row built from slot s: none for partitions of other
// systems and past Z.
uint8_t letter_of(int s) {
    // row_slot maps a row of part back to its slot in part_tbl; a slot without a row gets 0, which
    // list_line() takes as no letter.
    for (int r = 0; r < part_rows; ++r)
        if (row_slot[r] == s) return part[r].d_id;
    return 0;
}

void list_line(uint8_t row, uint8_t base, int number, const P& slot, uint8_t letter) {
    loc_atrb_no(row, static_cast<uint8_t>(base + 2), ATR_NORMAL, dec_text(static_cast<int16_t>(number)));
    // Must come before the three numbers below: it leaves its results for this slot in the shared
    // start_cyn, end_cyn and capaty.
    get_cyn_size(&slot);
    loc_atrb_no(row, static_cast<uint8_t>(base + 10), ATR_NORMAL, dec_text(static_cast<int16_t>(start_cyn)));
    loc_atrb_no(row, static_cast<uint8_t>(base + 15), ATR_NORMAL, dec_text(static_cast<int16_t>(end_cyn)));
    loc_atrb_no(row, static_cast<uint8_t>(base + 27), ATR_NORMAL, dec_text(static_cast<int16_t>(capaty)));
    // 80h is the active flag of a partition table entry.
    loc_atrb_msg(row, static_cast<uint8_t>(base + 31), ATR_NORMAL, MsgPtr[slot.boot == 0x80 ? 25 : 26]);
    if (letter == 0) return;
    first_l[0] = static_cast<char>(letter);
    first_l[1] = ':';
    first_l[2] = '\0';
    loc_atrb_msg(row, static_cast<uint8_t>(base + 20), ATR_BRIGHT, first_l);
}

}  // namespace

void dsp_part_info() {
    blank_work_area();
    loc_atrb_msg(kHeaderRow, 0, ATR_BRIGHT, MsgPtr[24]);
    uint8_t row = kListTop, base = 0;
    int number = 0;
    for (int s = 0; s < SLOT_COUNT && part_tbl[s].id != SLOT_END; ++s) {
        const P& slot = part_tbl[s];
        // Skipped slots use up neither a line nor a number.
        if (slot.id == SLOT_EMPTY || slot.id == SLOT_EXTENDED) continue;
        // The 13th partition goes to row 8 of the right half under a second header; a 25th ends
        // the list.
        if (row > kListBottom) {
            if (base == kRightHalf) break;  // both halves are full: nothing is drawn over them
            base = kRightHalf;
            row = kListTop;
            loc_atrb_msg(kHeaderRow, kRightHalf, ATR_BRIGHT, MsgPtr[24]);
        }
        list_line(row, base, ++number, slot, letter_of(s));
        ++row;
    }
}

// Returns 0 when the table has slots and -1 when it has none, after showing the message and
// waiting for a key. Only the first slot is tested, so a table of empty slots still counts as
// existing.
int part_exist() {
    if (part_tbl[0].id != SLOT_END) return 0;
    blank_work_area();
    beep();
    loc_atrb_msg(12, 15, ATR_NORMAL, MsgPtr[23]);
    getkey();
    blank_cols(12, 10, 48);
    return -1;
}

int view() {
    if (get_part_info(active_drive) == -1) return -1;
    if (part_exist() == -1) return -1;
    loc_atrb_msg(5, 32, ATR_BRIGHT, MsgPtr[21]);
    dsp_part_info();
    if (tbl_state != TBL_OWN) {
        unchangeable_msg();
        blank_cols(24, 0, 80);
    }
    loc_atrb_msg(24, 25, ATR_REVERSE, MsgPtr[22]);
    getkey();
    return 0;
}
