// The writer of the partition table sectors: the MBR from pair 0 of part_tbl,
// an EBR from every further pair, each with the boot loader and 55h AAh.
#include <cstring>

#include "diskutil/boot_loader.h"
#include "diskutil/utilc.h"

namespace {

constexpr int kEntries = 4;
constexpr int kSectorBytes = 512;

// The table sector of pair k: at head 0 of the cylinder where its first slot
// starts. An EBR that holds no logical drive (an all-zero first slot) lies
// where the link before it points: for the first EBR that is the start of
// the extended partition. The MBR has its one place at cylinder 0, sector 1,
// whatever its first entry is.
uint16_t table_sector(int k) {
    if (k == 0) return getcynsect(0, 1);
    const uint16_t at = le16_get(part_tbl[2 * k].s_cynsect);
    return at != 0 ? at : le16_get(part_tbl[2 * k - 1].s_cynsect);
}

}  // namespace

void write_boot(uint8_t* buffer) {
    std::memcpy(buffer, boot_loader_image, BOOT_LOADER_BYTES);
    buffer[SIGNATURE_OFFSET] = 0x55;
    buffer[SIGNATURE_OFFSET + 1] = 0xAA;
}

void write_part() {
    static_assert(PART_ENTRY_OFFSET + kEntries * ENTRY_BYTES == SIGNATURE_OFFSET && SIGNATURE_OFFSET + 2 == kSectorBytes);
    write_boot(master_record);
    std::memset(master_record + PART_ENTRY_OFFSET, 0, kEntries * ENTRY_BYTES);
    for (int k = 0; k < PAIR_COUNT && part_tbl[2 * k].id != SLOT_END; ++k) {
        std::memcpy(master_record + PART_ENTRY_OFFSET, &part_tbl[2 * k], ENTRY_BYTES);
        std::memcpy(master_record + PART_ENTRY_OFFSET + ENTRY_BYTES, &part_tbl[2 * k + 1], ENTRY_BYTES);
        write_disk(active_drive, table_sector(k), 0, 1, master_record);
    }
}
