// Create Partition: one primary DOS partition from cylinder 0, an extended
// partition over the rest, and logical drives chained inside it, each put in
// the next free place the table leaves.
#include <cstring>

#include "diskutil/utilc.h"

uint16_t sect_mega;
uint16_t set_part_id;
uint16_t part_start;

namespace {

enum : uint16_t { kMakePrimary = 1, kMakeFirst = 2, kMakeNormal = 3, kMakeLast = 4 };

constexpr int kLastPairSlot = SLOT_COUNT - 2;  // the end slot may go no further

int heads() { return drive.head; }
int sectors() { return drive.sector; }
int cyl_sectors() { return drive.head * drive.sector; }

uint16_t start_of(int s) { return cyn_of(part_tbl[s].s_cynsect); }
uint16_t end_of(int s) { return cyn_of(part_tbl[s].e_cynsect); }
bool is_end(int s) { return part_tbl[s].type == 0xFF && part_tbl[s].id == SLOT_END; }

void set_sect_mega() { sect_mega = static_cast<uint16_t>((1024 / (drive.byte ? drive.byte : 512)) << 10); }

uint8_t type_for(uint32_t mb) { return mb > 32 ? 0x06 : mb > 16 ? 0x04 : 0x01; }

// Whole cylinders for `size` MB; a size below one cylinder gets one.
uint32_t cylinders_for(uint16_t size) {
    set_sect_mega();
    const uint32_t cyls = static_cast<uint32_t>(size) * sect_mega / static_cast<uint32_t>(cyl_sectors());
    return cyls == 0 ? 1 : cyls;
}

void fill_slot(P& p, uint8_t s_head, uint16_t first, uint16_t last, uint8_t type, uint32_t loc, uint32_t count,
               uint8_t id) {
    std::memset(&p, 0, sizeof p);
    p.s_head = s_head;
    le16_put(p.s_cynsect, getcynsect(first, 1));
    p.type = type;
    p.e_head = static_cast<uint8_t>(heads() - 1);
    le16_put(p.e_cynsect, getcynsect(last, static_cast<uint8_t>(sectors())));
    le32_put(p.sect_loc, loc);
    le32_put(p.totle_sect, count);
    p.id = id;
}

// A logical drive on cylinders first to last, one track after its EBR.
void make_logical(int s, uint16_t first, uint16_t last, uint16_t size) {
    const uint32_t count = static_cast<uint32_t>(last - first + 1) * cyl_sectors() - sectors();
    fill_slot(part_tbl[s], 1, first, last, type_for(size + 1u), static_cast<uint32_t>(sectors()), count, SLOT_LOGICAL);
    const int d = active_drive & 0x0F;
    ++dos_p[d];
    ++total_part[d];
}

uint16_t logical_end(uint16_t first, uint16_t size, uint16_t bound) {
    const uint32_t last = first + cylinders_for(size) - 1;
    return static_cast<uint16_t>(last > bound ? bound : last);
}

int end_slot() {
    int s = 0;
    while (s < SLOT_COUNT && !is_end(s)) s += 2;
    return s;
}

// Room for one more partition in the table: a pair for it when it needs
// one, a row of part, and a drive letter; and a drive with a head to put it on.
bool room_for_one() {
    // Every partition starts at head 1, its table sector at head 0: a drive
    // of one head has no place for either.
    if (heads() < 2) return false;
    if (set_part_id != kMakeFirst && end_slot() + 2 > kLastPairSlot) return false;
    if (part_rows >= ROW_COUNT) return false;
    const int d = active_drive & 0x0F;
    return has_letter(active_drive, pri_no[d] + dos_p[d] + j_p[d]) != 0;
}

}  // namespace

uint16_t gap_size(uint16_t start, uint16_t end) {
    if (start >= end) return 0;
    set_sect_mega();
    return static_cast<uint16_t>(static_cast<uint32_t>(end - start + 1) * cyl_sectors() / sect_mega + 1);
}

uint16_t find_gap() {
    for (int k = 1; k < PAIR_COUNT && !is_end(2 * k); ++k) {
        const int logical = 2 * k, link = 2 * k + 1;
        const int e = end_of(logical), l = start_of(link);
        if (l == 0 && end_of(link) == 0) {
            set_part_id = kMakeNormal;
            part_start = static_cast<uint16_t>(link * 17);
            return gap_size(static_cast<uint16_t>(e + 1), end_of(1));
        }
        if (l - e > 1) {
            set_part_id = kMakeNormal;
            part_start = static_cast<uint16_t>(link * 17);
            return gap_size(static_cast<uint16_t>(e + 1), static_cast<uint16_t>(l - 1));
        }
    }
    return 0;
}

uint16_t get_gap() {
    uint16_t free;
    if (is_end(0)) {
        set_part_id = kMakePrimary;
        part_start = 0;
        free = gap_size(0, static_cast<uint16_t>(drive.cylinder - 1));
    } else if (is_end(2)) {
        set_part_id = kMakeLast;
        part_start = 34;
        free = gap_size(start_of(1), end_of(1));
    } else if (part_tbl[2].type == 0 && part_tbl[2].id == 0) {
        set_part_id = kMakeFirst;
        part_start = 34;
        free = gap_size(start_of(1), static_cast<uint16_t>(start_of(3) - 1));
    } else {
        free = find_gap();
    }
    return free != 0 && room_for_one() ? free : 0;
}

void get_blank_tbl() {
    const int first = part_start / 17;
    const int end = end_slot();
    if (end + 2 >= SLOT_COUNT) return;  // get_gap found no room for it
    for (int s = end; s >= first; --s) part_tbl[s + 2] = part_tbl[s];
    std::memset(&part_tbl[first], 0, 2 * sizeof(P));
    // The pairs that moved take their table sectors with them.
    const int moved = (part_start + 33) / 34;
    for (int k = end / 2; k >= moved; --k) pair_sect[k + 1] = pair_sect[k];
    pair_sect[moved] = 0;
}

void set_primary(uint16_t size) {
    const int C = drive.cylinder, CS = cyl_sectors(), S = sectors();
    bool extended = size != drive.capacity;
    set_sect_mega();
    uint32_t cyls = cylinders_for(size);
    if (cyls > static_cast<uint32_t>(C)) cyls = static_cast<uint32_t>(C);
    const uint16_t last = static_cast<uint16_t>(cyls - 1);
    if (last >= C - 1) extended = false;  // an extended partition of no cylinders is never made
    const uint32_t count = cyls * CS - S;
    part_start = 0;
    get_blank_tbl();
    fill_slot(part_tbl[0], 1, 0, last, type_for(count / sect_mega + 1), static_cast<uint32_t>(S), count, SLOT_PRIMARY);
    const int d = active_drive & 0x0F;
    pri_no[d] = 1;
    total_part[d] = 1;
    if (extended)
        fill_slot(part_tbl[1], 0, static_cast<uint16_t>(last + 1), static_cast<uint16_t>(C - 1), 0x05,
                  static_cast<uint32_t>(last + 1) * CS, static_cast<uint32_t>(C - last - 1) * CS, SLOT_EXTENDED);
    pair_sect[0] = getcynsect(0, 1);
    clear_fat(0);
}

void set_last(uint16_t size) {
    part_start = 34;
    get_blank_tbl();
    const uint16_t first = start_of(1);
    make_logical(2, first, logical_end(first, size, end_of(1)), size);
    pair_sect[1] = getcynsect(first, 1);
    clear_fat(34);
}

void set_first(uint16_t size) {
    // The drive goes between the first EBR and the sector its link names.
    const uint16_t first = start_of(1);
    make_logical(2, first, logical_end(first, size, static_cast<uint16_t>(start_of(3) - 1)), size);
    clear_fat(34);
}

void set_normal(uint16_t size) {
    get_blank_tbl();
    const int link = part_start / 17, logical = link + 1;
    const uint16_t first = static_cast<uint16_t>(end_of(link - 1) + 1);
    const uint16_t bound = is_end(link + 3) ? end_of(1) : static_cast<uint16_t>(start_of(link + 2) - 1);
    const uint16_t last = logical_end(first, size, bound);
    const int CS = cyl_sectors();
    // The link's start counts from the start of the extended partition, as
    // every other system follows the chain.
    fill_slot(part_tbl[link], 0, first, last, 0x05, static_cast<uint32_t>(first - start_of(1)) * CS,
              static_cast<uint32_t>(last - first + 1) * CS, SLOT_EXTENDED);
    make_logical(logical, first, last, size);
    pair_sect[logical / 2] = getcynsect(first, 1);
    clear_fat(logical * 17);
}

void set_part(uint16_t size) {
    switch (set_part_id) {
    case kMakePrimary: set_primary(size); break;
    case kMakeFirst: set_first(size); break;
    case kMakeNormal: set_normal(size); break;
    case kMakeLast: set_last(size); break;
    default: break;
    }
}

void clear_fat(int x) {
    static uint8_t fill[4 * 512];
    const P& p = part_tbl[x / 17];
    const uint16_t count = static_cast<uint16_t>((le32_get(p.totle_sect) >> 9) + 34);
    std::memset(fill, 0xF6, sizeof fill);
    int sect = p.s_cynsect[0] & 0x3F, head = p.s_head;
    uint16_t cyl = cyn_of(p.s_cynsect);
    const uint16_t last = cyn_of(p.e_cynsect);
    for (int runs = (count + 3) / 4; runs > 0; --runs) {
        write_disk(active_drive, getcynsect(cyl, static_cast<uint8_t>(sect)), static_cast<uint8_t>(head), 4, fill);
        sect += 4;
        if (sect > sectors()) {
            sect -= sectors();
            if (++head >= heads()) {
                head = 0;
                if (cyl < last) ++cyl;
            }
        }
    }
}

int create() {
    if (get_part_info(active_drive) == -1) return -1;
    if (tbl_state != TBL_OWN) {
        unchangeable_msg();
        return 0;
    }
    loc_atrb_msg(5, 26, ATR_BRIGHT, MsgPtr[4]);
    loc_atrb_msg(24, 54, ATR_REVERSE, MsgPtr[5]);
    int made = 0;
    for (;;) {
        set_drive_id(active_drive);
        dsp_part_info();
        const uint16_t free = get_gap();
        if (free == 0) {
            blank_cols(24, 54, 25);
            beep();
            loc_atrb_msg(24, 29, ATR_REVERSE, MsgPtr[8]);
            getkey();
            blank_cols(24, 29, 24);
            break;
        }
        loc_atrb_msg(20, 17, ATR_NORMAL, MsgPtr[6]);
        loc_atrb_no(20, 32, ATR_BRIGHT, dec_text(static_cast<int16_t>(free)));
        loc_atrb_msg(20, 37, ATR_NORMAL, MsgPtr[7]);
        const uint32_t size = GetInt(free, 20, 59, free, 4, 2);
        if (size == GETINT_CANCEL) break;
        if (size == 0) continue;
        set_part(static_cast<uint16_t>(size));
        made = 1;
        reboot = 1;
    }
    if (made && write_part(WRITE_BACKWARDS) != 0) return 0;  // first_view is set: the disk is read again
    first_view = 0;
    return 0;
}
