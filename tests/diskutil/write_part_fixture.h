// Partition tables laid out as the program makes them, put straight into
// part_tbl, for the tests of the table writer and of what other tools read.
#pragma once

#include <cstring>
#include <vector>

#include "tests/diskutil/diskutil_fixture.h"

namespace wtest {

using dtest::Entry;
using dtest::lba_of;
using dtest::Sector;

// The slot of `e` (its LBA start counted from `lba_base`) with kind `id`.
inline P slot(const Entry& e, uint8_t id, uint32_t lba_base = 0) {
    Sector s{};
    dtest::put_entry(s, 0, e, lba_base);
    P p{};
    std::memcpy(&p, s.data() + PART_ENTRY_OFFSET, ENTRY_BYTES);
    p.id = id;
    return p;
}

inline P empty_slot() { return P{}; }

inline P end_slot() {
    P p;
    std::memset(&p, 0xFF, sizeof p);
    return p;
}

// Fills part_tbl with `slots` followed by the end slot.
// Nothing was read: every pair is placed by its first slot.
inline void set_table(const std::vector<P>& slots) {
    std::memset(part_tbl, 0, sizeof part_tbl);
    std::memset(pair_sect, 0, sizeof pair_sect);
    tbl_sect_no = 0;
    for (size_t i = 0; i < slots.size(); ++i) part_tbl[i] = slots[i];
    part_tbl[slots.size()] = end_slot();
}

// On 64 heads of 32 sectors: a primary partition on cylinders 0-4, the
// extended partition on 5-19 holding logical drives on 5-11 and 12-19.
inline const Entry kPrimary{0x06, 0, 1, 1, 4, 63, 32};
inline const Entry kExtended{0x05, 5, 0, 1, 19, 63, 32};
inline const Entry kLogical1{0x06, 5, 1, 1, 11, 63, 32};
inline const Entry kLink{0x05, 12, 0, 1, 19, 63, 32};
inline const Entry kLogical2{0x04, 12, 1, 1, 19, 63, 32};

inline std::vector<P> four_partitions() {
    const uint32_t ext = lba_of(5, 0, 1);
    return {slot(kPrimary, SLOT_PRIMARY),      slot(kExtended, SLOT_EXTENDED),
            slot(kLogical1, SLOT_LOGICAL, ext), slot(kLink, SLOT_EXTENDED, ext),
            slot(kLogical2, SLOT_LOGICAL, lba_of(12, 0, 1)), empty_slot()};
}

}  // namespace wtest
