// The writer of the partition table sectors: the MBR from pair 0 of part_tbl,
// an EBR from every further pair, each with the boot loader and 55h AAh.
#include <cstring>

#include "diskutil/boot_loader.h"
#include "diskutil/utilc.h"

namespace {

constexpr int kEntries = 4;
constexpr int kSectorBytes = 512;

// The table sector of pair k: the one it was read from, else at head 0 of
// the cylinder where its first slot starts. An EBR that holds no logical
// drive (an all-zero first slot) lies where the link before it points: for
// the first EBR that is the start of the extended partition. The MBR has its
// one place at cylinder 0, sector 1, whatever its first entry is.
uint16_t table_sector(int k) {
    if (k == 0) return getcynsect(0, 1);
    if (pair_sect[k] != 0) return pair_sect[k];
    const uint16_t at = le16_get(part_tbl[2 * k].s_cynsect);
    return at != 0 ? at : le16_get(part_tbl[2 * k - 1].s_cynsect);
}

// An entry whose partition was removed goes out as 16 zero bytes: other
// systems take an entry with a size for a partition whatever its type says.
void put_entry(uint8_t* at, const P& slot) {
    if (slot.type == 0) std::memset(at, 0, ENTRY_BYTES);
    else std::memcpy(at, &slot, ENTRY_BYTES);
}

int write_pair(int k) {
    const uint16_t at = table_sector(k);
    // The bytes between the loader and the entries stay as the sector held
    // them (the MBR's disk signature among them); a new sector gets zeros.
    const int kept = find_tbl_sect(at);
    if (kept >= 0) std::memcpy(master_record + KEEP_FROM, tbl_keep[kept], KEEP_BYTES);
    else std::memset(master_record + KEEP_FROM, 0, KEEP_BYTES);
    put_entry(master_record + PART_ENTRY_OFFSET, part_tbl[2 * k]);
    put_entry(master_record + PART_ENTRY_OFFSET + ENTRY_BYTES, part_tbl[2 * k + 1]);
    if (write_disk(active_drive, at, 0, 1, master_record) != 0) return -1;
    add_tbl_sect(at, master_record);
    return 0;
}

}  // namespace

void write_boot(uint8_t* buffer) {
    std::memcpy(buffer, boot_loader_image, BOOT_LOADER_BYTES);
    buffer[SIGNATURE_OFFSET] = 0x55;
    buffer[SIGNATURE_OFFSET + 1] = 0xAA;
}

void write_err() {
    beep();
    blank_cols(24, 0, 80);
    loc_atrb_msg(24, 10, ATR_REVERSE, MsgPtr[93]);
    getkey();
    reboot = 1;
    first_view = 1;
}

void unchangeable_msg() {
    beep();
    blank_cols(24, 0, 80);
    loc_atrb_msg(24, 1, ATR_REVERSE, MsgPtr[tbl_state == TBL_CUT ? 91 : 90]);
    getkey();
}

// Create writes from the last pair back, so a new EBR is on disk before the
// link that reaches it; Delete from the first on, so the link that passes a
// removed drive is written before that drive's sector. A stop between two
// writes then leaves a chain that holds every partition, old or new.
int write_part(int order) {
    static_assert(PART_ENTRY_OFFSET + kEntries * ENTRY_BYTES == SIGNATURE_OFFSET && SIGNATURE_OFFSET + 2 == kSectorBytes);
    write_boot(master_record);
    std::memset(master_record + PART_ENTRY_OFFSET, 0, kEntries * ENTRY_BYTES);
    int pairs = 0;
    while (pairs < PAIR_COUNT && part_tbl[2 * pairs].id != SLOT_END) ++pairs;
    for (int i = 0; i < pairs; ++i) {
        const int k = order == WRITE_BACKWARDS ? pairs - 1 - i : i;
        if (write_pair(k) != 0) {
            write_err();
            return -1;
        }
    }
    return 0;
}
