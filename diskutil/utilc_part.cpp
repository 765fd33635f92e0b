// The in-memory partition table of the active drive: reading the MBR and the
// EBR chain into part_tbl and part, the per-drive counters and drive letters.
#include <cstring>

#include "diskutil/utilc.h"

P part_tbl[SLOT_COUNT];
d_s part[ROW_COUNT];
uint8_t pri_no[DRIVE_SLOTS];
uint8_t dos_p[DRIVE_SLOTS];
uint8_t j_p[DRIVE_SLOTS];
uint8_t total_part[DRIVE_SLOTS];

uint8_t master_record[512];
uint16_t nxt_cyn_sect;
uint16_t first_view;
uint16_t start_cyn;
uint16_t end_cyn;
uint32_t capaty;

namespace {

constexpr uint16_t kMbrCynSect = 0x0001;  // cylinder 0, sector 1

// Partition types.
constexpr uint8_t kTypeFat12 = 0x01;
constexpr uint8_t kTypeFat16Small = 0x04;
constexpr uint8_t kTypeExtended = 0x05;
constexpr uint8_t kTypeFat16 = 0x06;
constexpr uint8_t kType4A = 0x4A;

bool is_dos(uint8_t type) { return type == kTypeFat12 || type == kTypeFat16Small || type == kTypeFat16; }

// The chain walk keeps one slot free for the slot that completes the last
// pair and one for the end slot, so a data slot may go up to this index.
constexpr int kLastDataSlot = SLOT_COUNT - 3;

// State of one walk, so a chain that is too long or runs in a circle can be
// cut where the table or the rows are full.
struct Walk {
    uint8_t d;
    int j, r;
    bool full;
    uint16_t visited[PAIR_COUNT];
    int sectors;
};

void fill_row(d_s& row, const P& s) {
    row.d_id = 0;
    row.d_type = s.id;
    row.s_head = s.s_head;
    row.s_sect = s.s_cynsect[0] & 0x3F;
    row.s_cyn = cyn_of(s.s_cynsect);
    row.e_head = s.e_head;
    row.e_sect = s.e_cynsect[0] & 0x3F;
    row.e_cyn = cyn_of(s.e_cynsect);
    row.size_in_sect = le32_get(s.totle_sect);
}

uint8_t kind_of(uint8_t type) {
    if (is_dos(type)) return nxt_cyn_sect == kMbrCynSect ? SLOT_PRIMARY : SLOT_LOGICAL;
    if (type == kTypeExtended) return SLOT_EXTENDED;
    if (type == kType4A) return SLOT_4A;
    return SLOT_OTHER;
}

void count(Walk& w, uint8_t kind) {
    if (kind == SLOT_PRIMARY) pri_no[w.d] = 1;
    if (kind == SLOT_LOGICAL) ++dos_p[w.d];
    if (kind == SLOT_4A) ++j_p[w.d];
}

// One entry of the sector in master_record. Returns true when it linked on.
bool take_entry(Walk& w, const uint8_t* entry) {
    const uint8_t type = entry[4];
    if (type == 0) return false;
    const uint8_t kind = kind_of(type);
    // A link right behind a link needs an empty placeholder first.
    const bool placeholder = kind == SLOT_EXTENDED && w.j > 0 && part_tbl[w.j - 1].type == kTypeExtended;
    const bool needs_row = kind != SLOT_EXTENDED;
    if (w.j + (placeholder ? 1 : 0) > kLastDataSlot || (needs_row && w.r >= ROW_COUNT)) {
        w.full = true;
        return false;
    }
    if (placeholder) std::memset(&part_tbl[w.j++], 0, sizeof(P));
    P& slot = part_tbl[w.j];
    std::memcpy(&slot, entry, ENTRY_BYTES);
    slot.id = kind;
    count(w, kind);
    if (needs_row) fill_row(part[w.r++], slot);
    ++w.j;
    if (kind != SLOT_EXTENDED) return false;
    nxt_cyn_sect = le16_get(slot.s_cynsect);
    return true;
}

bool seen(const Walk& w, uint16_t cynsect) {
    for (int i = 0; i < w.sectors; ++i)
        if (w.visited[i] == cynsect) return true;
    return false;
}

// Reads the table sectors from the MBR on; the result of the last read.
int walk_chain(Walk& w, uint8_t drive_id) {
    int rc = 0;
    nxt_cyn_sect = kMbrCynSect;
    while (nxt_cyn_sect != 0) {
        // A chain that comes back to a sector already read, or has more
        // sectors than the table has pairs, ends here.
        if (w.sectors == PAIR_COUNT || seen(w, nxt_cyn_sect)) break;
        w.visited[w.sectors++] = nxt_cyn_sect;
        rc = read_disk(drive_id, nxt_cyn_sect, master_record);
        if (rc != 0) break;
        bool linked = false;
        for (int e = 0; e < 4 && !w.full; ++e)
            linked |= take_entry(w, master_record + PART_ENTRY_OFFSET + e * ENTRY_BYTES);
        if (!linked || w.full) nxt_cyn_sect = 0;
    }
    return rc;
}

}  // namespace

uint16_t getcynsect(uint16_t cylinder, uint8_t sector) {
    return static_cast<uint16_t>((cylinder & 0xFF) << 8 | (cylinder >> 2 & 0xC0) | (sector & 0x3F));
}

int get_part_tbl(uint8_t drive_id) {
    Walk w{};
    w.d = drive_id & 0x0F;
    pri_no[w.d] = dos_p[w.d] = j_p[w.d] = total_part[w.d] = 0;
    std::memset(part_tbl, 0, sizeof part_tbl);
    std::memset(part, 0, sizeof part);  // no row of an earlier drive may keep its letter

    const int rc = walk_chain(w, drive_id);

    // The end slot must open a pair: write_part takes the table pair by pair
    // and would write the end slot's FFh bytes as an entry, or a pair of its
    // own over the start of a partition. On the program's own layout this is
    // the pair after a last lettered slot; a disk whose last logical drive is
    // of another type, or whose MBR holds two primaries, needs the same.
    if (w.j % 2 != 0) std::memset(&part_tbl[w.j++], 0, sizeof(P));
    std::memset(&part_tbl[w.j], 0xFF, sizeof(P));
    if (rc == -1 && w.j == 0) return -1;
    set_drive_id(drive_id);
    total_part[w.d] = static_cast<uint8_t>(dos_p[w.d] + j_p[w.d] + pri_no[w.d]);
    return total_part[w.d];
}

uint8_t find_id(uint8_t drive_id, int p_no) {
    uint8_t letter = static_cast<uint8_t>('C' + p_no);
    for (int i = 0; i < (drive_id & 0x0F); ++i) letter = static_cast<uint8_t>(letter + total_part[i]);
    return letter;
}

void set_drive_id(uint8_t drive_id) {
    int n = 0;
    for (int s = 0; s < SLOT_COUNT && part_tbl[s].id != SLOT_END; ++s) {
        const uint8_t id = part_tbl[s].id;
        if ((id == SLOT_PRIMARY || id == SLOT_LOGICAL || id == SLOT_4A) && n < ROW_COUNT) {
            part[n].d_id = find_id(drive_id, n);
            ++n;
        }
    }
}

void get_drives_part() {
    const uint8_t last = active_drive <= 0x81 ? 0x81 : active_drive;
    for (int d = 0x80; d <= last; ++d) get_part_tbl(static_cast<uint8_t>(d));
    if (last != active_drive) get_part_tbl(active_drive);
    first_view = 0;
}

int get_part_info(uint8_t drive_id) {
    if (first_view != 1) return 0;
    const int rc = get_part_tbl(drive_id);
    if (rc == -1) {
        read_err();
        return -1;
    }
    first_view = 0;
    return rc + 1;
}

void get_cyn_size(const P* part_item) {
    start_cyn = cyn_of(part_item->s_cynsect);
    end_cyn = cyn_of(part_item->e_cynsect);
    capaty = ((le32_get(part_item->totle_sect) * drive.byte) >> 20) + 1;
}

void read_err() {
    beep();
    beep();
    blank_cols(24, 0, 80);
    loc_atrb_msg(24, 10, ATR_REVERSE, MsgPtr[9]);
    getkey();
}
