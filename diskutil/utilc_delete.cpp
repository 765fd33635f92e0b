// Delete Partition, one drive letter at a time or all at once, and the quick
// format that wipes the partition structure of the active drive.
#include <cstring>

#include "diskutil/utilc.h"

uint16_t part_chg;
uint8_t part_record[512];

namespace {

bool lettered(uint8_t id) { return id == SLOT_PRIMARY || id == SLOT_LOGICAL || id == SLOT_4A; }

void drop_count(uint8_t id) {
    const int d = active_drive & 0x0F;
    if (id == SLOT_4A) --j_p[d];
    else if (id == SLOT_PRIMARY) pri_no[d] = 0;
    else --dos_p[d];
    --total_part[d];
}

void clear_kind(P& p) {
    p.type = 0;
    p.id = 0;
}

// The row of part whose drive letter is `letter`, or -1. Only DOS drives and
// type-4Ah partitions can be chosen.
int row_of(uint8_t letter) {
    for (int r = 0; r < part_rows; ++r)
        if (part[r].d_id != 0 && part[r].d_id == letter && lettered(part[r].d_type)) return r;
    return -1;
}

void show_selection(int r) {
    blank_cols(21, 34, 16);
    loc_atrb_msg(22, 10, ATR_WARNING, MsgPtr[10]);
    loc_atrb_msg(23, 10, ATR_NORMAL, MsgPtr[11]);
    first_l[0] = static_cast<char>(part[r].d_id);
    first_l[1] = ':';
    first_l[2] = '\0';
    loc_atrb_msg(23, 16, ATR_BRIGHT, first_l);
    blank_cols(24, 1, 77);
    loc_atrb_msg(24, 56, ATR_REVERSE, MsgPtr[12]);
}

}  // namespace

void del_msg() {
    erase_buttom(21, 0, 24, 79);
    loc_atrb_msg(5, 26, ATR_BRIGHT, MsgPtr[17]);
    loc_atrb_msg(21, 34, ATR_NORMAL, MsgPtr[18]);
    loc_atrb_msg(24, 1, ATR_REVERSE, MsgPtr[19]);
    loc_atrb_msg(24, 54, ATR_REVERSE, MsgPtr[5]);
    set_cursor(21, 48);
}

void all_delete_msg() {
    blank_cols(21, 34, 18);
    blank_cols(22, 10, 18);
    blank_cols(23, 10, 55);
    blank_cols(24, 1, 13);
    loc_atrb_msg(24, 13, ATR_REVERSE, MsgPtr[14]);
    blank_cols(24, 67, 13);
    getkey();
}

// Partitions behind the MBR that still hold something. Partitions of other
// systems count too: removing the primary wipes the whole chain.
int chk_parts() {
    int n = 0;
    for (int k = 1; k < PAIR_COUNT && part_tbl[2 * k].id != SLOT_END; ++k) {
        const uint8_t id = part_tbl[2 * k].id;
        if (lettered(id) || id == SLOT_OTHER) ++n;
    }
    return n;
}

int del(int r) {
    uint8_t row = static_cast<uint8_t>(r + 8), column = 25;
    if (row > 19) {
        row = static_cast<uint8_t>(r - 4);
        column = 65;
    }
    const int s = row_slot[r];
    P& p = part_tbl[s];
    if (p.type == 0) {
        beep();
        return 1;
    }
    int result = 1;
    if (s >= 4) {
        // A logical drive reached through the link of an earlier EBR: that
        // link now names what this drive's EBR linked to.
        drop_count(p.id);
        clear_kind(p);
        int q = s - 1;
        while (q > 3 && part_tbl[q].type == 0) q -= 2;
        part_tbl[q] = part_tbl[s + 1];
        clear_kind(part_tbl[s + 1]);
    } else if (s == 2) {
        // The first EBR starts the extended partition and keeps its link.
        drop_count(p.id);
        clear_kind(p);
    } else {
        if (chk_parts() != 0) {
            beep();
            blank_cols(24, 1, 79);
            loc_atrb_msg(24, 1, ATR_NORMAL, MsgPtr[15]);
            getkey();
            return 1;
        }
        drop_count(p.id);
        p.type = 0;
        p.id = SLOT_END;
        result = 0;
    }
    loc_atrb_msg(row, column, ATR_BRIGHT, MsgPtr[16]);
    part_chg = 1;
    return result;
}

// Zeroes the MBR first (the disk then reads as unpartitioned whatever
// follows), then every other table sector read or written since.
int clear_master() {
    std::memset(part_record, 0, sizeof part_record);
    for (int s = 0; s < SLOT_COUNT; ++s) {
        const bool end = part_tbl[s].id == SLOT_END;
        part_tbl[s].type = 0;
        part_tbl[s].id = SLOT_END;
        if (end) break;
    }
    reboot = 1;
    first_view = 1;
    const uint16_t mbr = getcynsect(0, 1);
    if (write_disk(active_drive, mbr, 0, 1, part_record) != 0) {
        write_err();
        return -1;
    }
    for (int i = 0; i < tbl_sect_no; ++i) {
        if (tbl_sect[i] == mbr) continue;
        if (write_disk(active_drive, tbl_sect[i], 0, 1, part_record) != 0) {
            write_err();
            return -1;
        }
    }
    tbl_sect_no = 0;
    return 0;
}

int dwrite() {
    erase_buttom(6, 0, 24, 79);
    loc_atrb_msg(12, 11, ATR_WARNING, MsgPtr[44]);
    loc_atrb_msg(13, 11, ATR_NORMAL, MsgPtr[45]);
    loc_atrb_msg(14, 11, ATR_NORMAL, MsgPtr[46]);
    const uint16_t key = getkey();
    if (key != 0x1559 && key != 0x1579) return 0;
    return clear_master() == 0 ? 1 : -1;
}

int delete_part() {
    if (get_part_info(active_drive) == -1) return -1;
    const int d = active_drive & 0x0F;
    const int n = pri_no[d] + dos_p[d] + j_p[d];
    if (part_exist() == -1) return -1;
    if (tbl_state != TBL_OWN) {
        unchangeable_msg();
        return -1;
    }
    if (n == 0) return -1;
    dsp_part_info();
    int sel = -1;
    part_chg = 0;
    del_msg();
    bool all_gone = false;
    for (bool leave = false; !leave;) {
        const uint16_t key = getkey();
        if (key == KEY_ENTER) {
            if (sel < 0) continue;
            if (del(sel) == 0) {
                all_delete_msg();
                clear_master();
                all_gone = true;
                break;
            }
            sel = -1;
            del_msg();
        } else if (key == KEY_F1) {
            const int wiped = dwrite();
            if (wiped == 1) {
                erase_buttom(12, 10, 14, 70);
                all_delete_msg();
                return 0;
            }
            if (wiped < 0) return -1;
            dsp_part_info();
            sel = -1;
            del_msg();
        } else if (key == KEY_F9) {
            if (sel < 0) leave = true;
            else {
                sel = -1;
                del_msg();
            }
        } else {
            sel = row_of(static_cast<uint8_t>(key & 0xFF & ~0x20));
            if (sel >= 0) show_selection(sel);
            else del_msg();
        }
    }
    if (part_chg == 1) reboot = 1;
    if (all_gone) return 0;
    erase_buttom(21, 0, 24, 79);
    set_drive_id(active_drive);
    dsp_part_info();
    beep();
    loc_atrb_msg(24, 23, ATR_REVERSE, MsgPtr[13]);
    getkey();
    if (part_chg == 1) {
        write_part(WRITE_FORWARDS);
        first_view = 1;
    }
    return 0;
}
