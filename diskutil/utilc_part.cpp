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

uint16_t pair_sect[PAIR_COUNT];
uint16_t tbl_sect[PAIR_COUNT];
uint8_t tbl_keep[PAIR_COUNT][KEEP_BYTES];
int tbl_sect_no;
uint16_t tbl_state;
uint8_t row_slot[ROW_COUNT];
int part_rows;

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
    uint16_t cur;      // the sector being read
    bool maps;         // every sector so far is laid out as this program does
    bool cut;          // the chain was not read to its end
    int ext_first, ext_last;  // cylinders of the MBR's extended partition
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
    if (placeholder) {
        if (w.j % 2 == 0) pair_sect[w.j / 2] = w.cur;
        std::memset(&part_tbl[w.j++], 0, sizeof(P));
    }
    if (w.j % 2 == 0) pair_sect[w.j / 2] = w.cur;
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

// LBA of a packed cylinder/sector and head under the active drive's geometry.
int64_t lba_at(uint16_t cylinder, int head, int sector) {
    return (static_cast<int64_t>(cylinder) * drive.head + head) * drive.sector + sector - 1;
}

// The CHS corners of an entry name the sectors its start and size name,
// on this drive.
bool corners_agree(const uint8_t* e, int64_t base) {
    const int s_sect = e[2] & 0x3F, e_sect = e[6] & 0x3F;
    const int64_t first = base + le32_get(e + 8);
    const int64_t count = le32_get(e + 12);
    if (count == 0 || drive.head <= 0 || drive.sector <= 0) return false;
    if (s_sect == 0 || e_sect == 0 || s_sect > drive.sector || e_sect > drive.sector) return false;
    if (e[1] >= drive.head || e[5] >= drive.head) return false;
    if (cyn_of(e + 6) >= drive.cylinder) return false;  // a table made for a larger disk
    return lba_at(cyn_of(e + 2), e[1], s_sect) == first && lba_at(cyn_of(e + 6), e[5], e_sect) == first + count - 1;
}

// Whether the table sector in master_record, the `index`-th of the chain, is
// laid out as this program lays them out: a partition (or, in the first EBR
// only, nothing) in entry 1, a link or nothing in entry 2, nothing after.
bool sector_maps(Walk& w, int index) {
    const uint8_t* e = master_record + PART_ENTRY_OFFSET;
    const uint8_t t1 = e[4], t2 = e[ENTRY_BYTES + 4];
    if (e[2 * ENTRY_BYTES + 4] != 0 || e[3 * ENTRY_BYTES + 4] != 0) return false;
    if (t1 == kTypeExtended || (t2 != 0 && t2 != kTypeExtended)) return false;
    if (index == 0 && t1 == 0) return t2 == 0;  // an MBR of no entries: an empty disk
    if (index > 1 && t1 == 0) return false;
    const uint16_t cur_cyl = static_cast<uint16_t>((w.cur & 0xC0) << 2 | w.cur >> 8);
    const int64_t base = index == 0 ? 0 : lba_at(cur_cyl, 0, w.cur & 0x3F);
    if (t1 != 0 && !corners_agree(e, base)) return false;
    if (t2 == 0) return true;
    const uint8_t* link = e + ENTRY_BYTES;
    const int cyl = cyn_of(link + 2);
    if (link[1] != 0 || (link[2] & 0x3F) != 1) return false;
    if (index == 0) {
        // The extended partition itself: whole cylinders, its first EBR at
        // head 0, behind the primary partition.
        if (!corners_agree(link, 0) || cyl <= cyn_of(e + 6)) return false;
        w.ext_first = cyl;
        w.ext_last = cyn_of(link + 6);
        return true;
    }
    // The chain runs in disk order, as Create looks for room along it: the
    // next EBR lies past this one's logical drive (past this EBR when it
    // holds none), so no drive of the chain lies where Create sees a hole.
    const int behind = t1 != 0 ? cyn_of(e + 6) : cur_cyl;
    return cyl > behind && cyl >= w.ext_first && cyl <= w.ext_last;
}

void record_sector(uint16_t cynsect, const uint8_t* sector) {
    if (tbl_sect_no >= PAIR_COUNT) return;
    tbl_sect[tbl_sect_no] = cynsect;
    std::memcpy(tbl_keep[tbl_sect_no], sector + KEEP_FROM, KEEP_BYTES);
    ++tbl_sect_no;
}

// Reads the table sectors from the MBR on; the result of the last read.
int walk_chain(Walk& w, uint8_t drive_id) {
    int rc = 0;
    nxt_cyn_sect = kMbrCynSect;
    while (nxt_cyn_sect != 0) {
        // A chain that comes back to a sector already read, or has more
        // sectors than the table has pairs, ends here.
        if (w.sectors == PAIR_COUNT || seen(w, nxt_cyn_sect)) {
            w.cut = true;
            break;
        }
        const int index = w.sectors;
        w.visited[w.sectors++] = nxt_cyn_sect;
        w.cur = nxt_cyn_sect;
        rc = read_disk(drive_id, nxt_cyn_sect, master_record);
        if (rc != 0) {
            // The chain is cut here, with two exceptions: an MBR without the
            // signature is an unpartitioned disk, and a first EBR without it
            // an extended partition that holds no logical drive yet (the
            // program leaves it so when it makes one).
            const bool unsigned_ok = rc == -2 && index <= 1;
            if (!unsigned_ok) w.cut = true;
            break;
        }
        record_sector(w.cur, master_record);
        if (!sector_maps(w, index)) w.maps = false;
        bool linked = false;
        for (int e = 0; e < 4 && !w.full; ++e)
            linked |= take_entry(w, master_record + PART_ENTRY_OFFSET + e * ENTRY_BYTES);
        if (w.full) w.cut = true;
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
    w.maps = true;
    std::memset(pair_sect, 0, sizeof pair_sect);
    tbl_sect_no = 0;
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
    tbl_state = w.cut ? TBL_CUT : w.maps ? TBL_OWN : TBL_FOREIGN;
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

int has_letter(uint8_t drive_id, int p_no) {
    int n = p_no;
    for (int i = 0; i < (drive_id & 0x0F); ++i) n += total_part[i];
    return 'C' + n <= 'Z' ? 1 : 0;
}

// Builds the rows of part from part_tbl as it now stands, each with the slot
// it came from; rows of kind 1, 3 and 5 take the letters in table order
// (none past Z), rows of other types none.
void set_drive_id(uint8_t drive_id) {
    std::memset(part, 0, sizeof part);
    int r = 0, n = 0;
    for (int s = 0; s < SLOT_COUNT && part_tbl[s].id != SLOT_END && r < ROW_COUNT; ++s) {
        const uint8_t id = part_tbl[s].id;
        if (id == SLOT_EMPTY || id == SLOT_EXTENDED) continue;
        fill_row(part[r], part_tbl[s]);
        row_slot[r] = static_cast<uint8_t>(s);
        if (id == SLOT_PRIMARY || id == SLOT_LOGICAL || id == SLOT_4A) {
            if (has_letter(drive_id, n)) part[r].d_id = find_id(drive_id, n);
            ++n;
        }
        ++r;
    }
    part_rows = r;
}

int find_tbl_sect(uint16_t cynsect) {
    for (int i = 0; i < tbl_sect_no; ++i)
        if (tbl_sect[i] == cynsect) return i;
    return -1;
}

void add_tbl_sect(uint16_t cynsect, const uint8_t* sector) {
    const int i = find_tbl_sect(cynsect);
    if (i >= 0) std::memcpy(tbl_keep[i], sector + KEEP_FROM, KEEP_BYTES);
    else record_sector(cynsect, sector);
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
