// The disk utility's reading of a partition table, on a disk whose every
// sector comes from the input: the MBR and whatever EBRs its chain names,
// read through INT 13h as from a real drive. A table read this way must stay
// inside part_tbl and part and end in its end slot; when it is laid out as
// the program lays tables out, Create's planning and writing run on it too:
// every write they make must start on the disk, and the table read back
// must still be the program's own, with the new partition in it.
//
// Input: cylinders (2 bytes), heads, sectors per track (1 byte each, as
// below), then
// any number of sectors as a 4-byte LBA and 512 bytes; a sector not given
// reads as zeros, and one whose first byte is EEh cannot be read.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "diskutil/utilc.h"
#include "pc/bios/bios.h"
#include "pc/core/machine.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

struct Disk {
    uint16_t cylinders;
    uint8_t heads, sectors;
    std::map<uint32_t, const uint8_t*> given;
    std::map<uint32_t, std::array<uint8_t, 512>> written;  // table sectors the program wrote, read back first
};
Disk disk;

int64_t lba_of(const pc::Regs& r) {
    const int cyl = r.h.ch | (r.h.cl & 0xC0) << 2, sect = r.h.cl & 0x3F;
    return (static_cast<int64_t>(cyl) * disk.heads + r.h.dh) * disk.sectors + sect - 1;
}

// Function 02h reads, 03h writes (checked, then dropped); drive 80h only.
void int13(pc::Regs& r) {
    const int cyl = r.h.ch | (r.h.cl & 0xC0) << 2, sect = r.h.cl & 0x3F;
    const bool on_disk = r.h.dl == 0x80 && cyl < disk.cylinders && r.h.dh < disk.heads && sect >= 1 &&
                         sect <= disk.sectors;
    if (r.h.ah == 0x03) {
        // Every write starts on the disk. A run of the fill may go on past
        // the end of a track (the driver takes it as consecutive sectors).
        require(on_disk);
        // Table sectors go out one at a time and are kept for the read back;
        // the fill's runs of four only cost memory on a big disk.
        if (r.h.al == 1) std::memcpy(disk.written[static_cast<uint32_t>(lba_of(r))].data(), r.es_bx, 512);
        r.h.ah = 0;
        r.set_carry(false);
        return;
    }
    if (r.h.ah != 0x02 || !on_disk) {
        r.h.ah = 0x04;
        r.set_carry(true);
        return;
    }
    uint8_t* out = static_cast<uint8_t*>(r.es_bx);
    for (int i = 0; i < r.h.al; ++i) {
        const auto w = disk.written.find(static_cast<uint32_t>(lba_of(r) + i));
        if (w != disk.written.end()) {
            std::memcpy(out + 512 * i, w->second.data(), 512);
            continue;
        }
        const auto it = disk.given.find(static_cast<uint32_t>(lba_of(r) + i));
        if (it != disk.given.end() && it->second[0] == 0xEE) {
            r.h.ah = 0x04;
            r.set_carry(true);
            return;
        }
        if (it == disk.given.end()) std::memset(out + 512 * i, 0, 512);
        else std::memcpy(out + 512 * i, it->second, 512);
    }
    r.h.ah = 0;
    r.set_carry(false);
}

pc::Machine& machine() {
    static pc::Machine m{pc::TimeMode::Virtual};
    static pc::MachineScope scope{m};
    static bool ready = false;
    if (!ready) {
        pc::install_bios(m, pc::BiosConfig{});
        m.set_vector(0x13, int13);
        ready = true;
    }
    return m;
}

void check_table() {
    int end = -1;
    for (int s = 0; s < SLOT_COUNT && end < 0; ++s)
        if (part_tbl[s].id == SLOT_END) end = s;
    require(end >= 0 && end % 2 == 0);
    require(part_rows >= 0 && part_rows <= ROW_COUNT);
    require(tbl_sect_no >= 0 && tbl_sect_no <= PAIR_COUNT);
    for (int r = 0; r < part_rows; ++r) require(row_slot[r] < end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    machine();
    disk.cylinders = static_cast<uint16_t>(1 + (data[0] | data[1] << 8) % 1024);
    // Geometries as a disk driver translates a drive: at least two heads
    // (partitions start at head 1) and four sectors a track (the fill steps
    // by four sectors and wraps a track once).
    disk.heads = static_cast<uint8_t>(2 + data[2] % 126);
    disk.sectors = static_cast<uint8_t>(4 + data[3] % 60);
    disk.given.clear();
    disk.written.clear();
    for (size_t at = 4; at + 516 <= size; at += 516)
        disk.given[data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24] =
            data + at + 4;

    const uint32_t sectors = static_cast<uint32_t>(disk.cylinders) * disk.heads * disk.sectors;
    drive = scsi_drive{static_cast<int8_t>(disk.heads), 0x80, static_cast<int8_t>(disk.sectors), 512,
                       disk.cylinders, static_cast<uint16_t>(sectors / 2048)};
    active_drive = scsi_first = scsi_end = 0x80;
    scsi_totle = 1;
    std::memset(total_part, 0, sizeof total_part);

    const int total = get_part_tbl(0x80);
    require(total >= -1 && total <= ROW_COUNT);
    if (total < 0) return 0;
    check_table();
    for (int r = 0; r < part_rows; ++r) get_cyn_size(&part_tbl[row_slot[r]]);

    // Create's planning on a table that maps: the first gap offered, filled.
    if (tbl_state == TBL_OWN) {
        set_drive_id(0x80);
        const uint16_t free = get_gap();
        if (free != 0) {
            set_part(free);
            check_table();
            set_drive_id(0x80);
            check_table();
            const int rows = part_rows;
            require(write_part(WRITE_BACKWARDS) == 0);
            // Read back, the table still maps and holds the new partition.
            require(get_part_tbl(0x80) >= 0);
            check_table();
            require(tbl_state == TBL_OWN);
            require(part_rows == rows);
        }
    }
    return 0;
}
