// Create Partition: the free place it offers, the slots it fills, the sectors
// it writes, its limits, and what a failed table write leaves on the disk.
#include "tests/diskutil/ops_fixture.h"

using namespace otest;

namespace {

constexpr uint32_t kCyl = kHeads * kSectors;  // sectors a cylinder

// The sizes offered in the size field, in the order they were offered.
std::vector<int> offers(const Rig& rig) {
    std::vector<int> out;
    for (const auto& s : rig.fe_.waits) {
        if (s[20].find("Available :") == std::string::npos) continue;
        const int n = std::stoi(s[20].substr(28, 5));
        if (out.empty() || out.back() != n) out.push_back(n);
    }
    return out;
}

// Create on a blank 20-cylinder disk: a primary of 5 MB, a logical drive of
// 7 MB, the offered rest accepted, until no room is left.
void create_all(OpsRig& rig) {
    rig.keys({KEY_F3});
    type_number(rig, 5);
    rig.keys({KEY_ENTER});
    type_number(rig, 7);
    rig.keys({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_F9, KEY_ALT_F10});
}

TEST(Create, FillsTheDiskAndWritesOnlyTablesAndTheStartsOfNewPartitions) {
    OpsRig rig(20);
    rig.start();
    const std::vector<uint8_t> before = rig.snapshot();
    create_all(rig);
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(offers(rig), (std::vector<int>{21, 16, 9}));
    const auto& full = rig.fe_.waits[rig.fe_.waits.size() - 3];
    EXPECT_EQ(full[24], std::string(29, ' ') + MsgPtr[8]) << "the F9 hint is gone";
    EXPECT_EQ(rig.fe_.waits.back()[13].find(MsgPtr[51]), 17u) << "Quit shows the reboot box";
    EXPECT_EQ(first_view, 0);

    const std::vector<uint8_t> after = rig.snapshot();
    const uint32_t ebr1 = 5 * kCyl, ebr2 = 12 * kCyl;
    std::set<uint32_t> allowed = {0, ebr1, ebr2};
    const struct {
        uint32_t first, sectors;
    } parts[] = {{32, 5 * kCyl - 32}, {ebr1 + 32, 7 * kCyl - 32}, {ebr2 + 32, 8 * kCyl - 32}};
    for (const auto& p : parts)
        for (uint32_t lba : fill_of(p.first, p.sectors)) {
            EXPECT_TRUE(all_f6(after, lba)) << lba;
            allowed.insert(lba);
        }
    for (uint32_t lba : changed(before, after)) EXPECT_TRUE(allowed.count(lba)) << "stray write at " << lba;

    // The entries, relative starts as every system reads them.
    const struct {
        uint32_t at;
        int index;
        uint8_t type;
        uint32_t start, size;
    } entries[] = {
        {0, 0, 0x01, 32, 5 * kCyl - 32},   {0, 1, 0x05, ebr1, 15 * kCyl},
        {ebr1, 0, 0x01, 32, 7 * kCyl - 32}, {ebr1, 1, 0x05, 7 * kCyl, 8 * kCyl},
        {ebr2, 0, 0x01, 32, 8 * kCyl - 32}, {ebr2, 1, 0, 0, 0},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(testing::Message() << "sector " << e.at << " entry " << e.index);
        const Sector s = sector_of(after, e.at);
        const uint8_t* p = s.data() + 0x1BE + 16 * e.index;
        EXPECT_EQ(p[4], e.type);
        EXPECT_EQ(le32_get(p + 8), e.start);
        EXPECT_EQ(le32_get(p + 12), e.size);
        EXPECT_EQ(s[510], 0x55);
    }
}

// The primary partition on an empty disk of 100 cylinders (capacity 101 MB).
TEST(Create, PrimaryPartitionSizes) {
    const struct {
        int size;
        int end_cyl;
        uint8_t type;
        bool extended;
    } cases[] = {
        {101, 99, 0x06, false},  // the offered size: the whole disk
        {100, 99, 0x06, false},  // the whole disk too: no extended partition of no cylinders
        {10, 9, 0x01, true},     // 20,448 sectors
        {16, 15, 0x01, true},    // recomputed: 15.98 MB + 1 = 16
        {17, 16, 0x04, true},
        {33, 32, 0x06, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        OpsRig rig(100, false);
        rig.start();
        rig.keys({KEY_F3});
        type_number(rig, c.size);
        rig.keys({KEY_ENTER, KEY_F9, KEY_F9, KEY_ALT_F10});
        EXPECT_EQ(rig.run(), 0);
        get_part_tbl(0x80);
        EXPECT_EQ(part_tbl[0].type, c.type);
        EXPECT_EQ(cyn_of(part_tbl[0].e_cynsect), c.end_cyl);
        EXPECT_EQ(le32_get(part_tbl[0].totle_sect), (c.end_cyl + 1) * kCyl - 32);
        EXPECT_EQ(part_tbl[1].id, c.extended ? SLOT_EXTENDED : SLOT_EMPTY);
        EXPECT_EQ(tbl_state, TBL_OWN) << "an extended partition with no EBR yet is the program's own layout";
        if (c.extended) {
            EXPECT_EQ(cyn_of(part_tbl[1].s_cynsect), c.end_cyl + 1);
            EXPECT_EQ(le32_get(part_tbl[1].totle_sect), (99 - c.end_cyl) * kCyl);
        }
    }
}

// Logical drive types go by the entered size plus one; a size below one
// cylinder gets one cylinder.
TEST(Create, LogicalDriveTypesAndTheSmallestSize) {
    const struct {
        int heads, sectors, size;
        uint8_t type;
        int cylinders;
    } cases[] = {
        {64, 32, 15, 0x01, 15}, {64, 32, 16, 0x04, 16}, {64, 32, 31, 0x04, 31}, {64, 32, 32, 0x06, 32},
        // 127 heads of 63 sectors: 3.9 MB a cylinder, so 1 MB is less than one.
        {127, 63, 1, 0x01, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Rig rig;
        const std::string p = rig.dir_.file("d.img");
        const int cyls = 60;
        const std::filesystem::path fp(p);
        { std::ofstream(p).close(); }
        std::filesystem::resize_file(fp, static_cast<uintmax_t>(cyls) * c.heads * c.sectors * 512);
        rig.install({{p, pc::Chs{static_cast<uint16_t>(cyls), static_cast<uint16_t>(c.heads),
                                 static_cast<uint16_t>(c.sectors)}}});
        rig.keys({KEY_F3, ch('1'), KEY_ENTER});  // the primary: one cylinder at least
        type_number(rig, c.size);
        rig.keys({KEY_ENTER, KEY_F9, KEY_F9, KEY_ALT_F10});
        EXPECT_EQ(rig.run(), 0);
        get_part_tbl(0x80);
        ASSERT_EQ(part_tbl[2].id, SLOT_LOGICAL);
        EXPECT_EQ(part_tbl[2].type, c.type);
        const int first = cyn_of(part_tbl[2].s_cynsect), last = cyn_of(part_tbl[2].e_cynsect);
        EXPECT_EQ(first, cyn_of(part_tbl[1].s_cynsect));
        EXPECT_EQ(last - first + 1, c.cylinders);
        EXPECT_EQ(le32_get(part_tbl[2].totle_sect), uint32_t(c.cylinders) * c.heads * c.sectors - c.sectors);
    }
}

// A hole of one cylinder between two logical drives counts as no room, even
// with space behind the last one; a hole of more is filled, and the new link
// starts where the extended partition's convention puts it.
TEST(Create, HolesBetweenLogicalDrives) {
    const struct {
        int hole;
        std::vector<int> offers;
    } cases[] = {{1, {}}, {3, {4, 8}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hole);
        OpsRig rig(30, false);
        const uint32_t ext = 5 * kCyl, second = static_cast<uint32_t>(10 + c.hole) * kCyl;
        write_sector(rig.path, 0, table_sector({{0x06, 0, 1, 1, 4, 63, 32}, {0x05, 5, 0, 1, 29, 63, 32}}));
        write_sector(rig.path, ext,
                     table_sector({{0x06, 5, 1, 1, 9, 63, 32}, {0x05, 10 + c.hole, 0, 1, 19 + c.hole, 63, 32}}, ext, ext));
        write_sector(rig.path, second, table_sector({{0x06, 10 + c.hole, 1, 1, 19 + c.hole, 63, 32}}, second));
        rig.start();
        rig.keys({KEY_F3});
        // One cylinder: the no-room message; more: take the hole, leave at the next offer.
        if (c.hole > 1) rig.keys({KEY_ENTER, KEY_F9, KEY_F9, KEY_ALT_F10});
        else rig.keys({KEY_ENTER, KEY_F9});
        EXPECT_EQ(rig.run(), 0);
        EXPECT_EQ(offers(rig), c.offers);
        get_part_tbl(0x80);
        if (c.hole == 1) {
            EXPECT_EQ(dos_p[0], 2) << "nothing made";
            continue;
        }
        EXPECT_EQ(dos_p[0], 3);
        // EBR1 -> new EBR at cylinder 10 -> the old second EBR.
        EXPECT_EQ(cyn_of(part_tbl[3].s_cynsect), 10);
        EXPECT_EQ(le32_get(part_tbl[3].sect_loc), 5 * kCyl) << "counted from the extended partition";
        EXPECT_EQ(cyn_of(part_tbl[4].s_cynsect), 10);
        EXPECT_EQ(cyn_of(part_tbl[4].e_cynsect), 9 + c.hole) << "up to the cylinder before the next EBR";
        EXPECT_EQ(cyn_of(part_tbl[5].s_cynsect), 10 + c.hole);
        EXPECT_EQ(le32_get(part_tbl[5].sect_loc), (5 + c.hole) * kCyl);
    }
}

// MBR with primary and extended, then `n` EBRs on cylinders 1..n each with a
// logical drive of one cylinder; the disk has room behind them.
void chain_of(const std::string& path, int n, int cylinders) {
    write_sector(path, 0, table_sector({{0x06, 0, 1, 1, 0, 63, 32}, {0x05, 1, 0, 1, cylinders - 1, 63, 32}}));
    for (int c = 1; c <= n; ++c) {
        const Entry link = c < n ? Entry{0x05, c + 1, 0, 1, c + 1, 63, 32} : Entry{0, 0, 0, 0, 0, 0, 0};
        write_sector(path, lba_of(c, 0, 1), table_sector({{0x01, c, 1, 1, c, 63, 32}, link}, lba_of(c, 0, 1), kCyl));
    }
}

// No room when the table, the rows or the letters are full.
TEST(Create, FullTablesRowsAndLettersAreNoRoom) {
    const struct {
        const char* name;
        int logicals, bios_letters;
        bool room;
    } cases[] = {
        {"24 rows: the primary and 23 logical drives", 23, 0, false},
        {"23 rows", 22, 0, true},
        {"the next letter would be past Z", 20, 3, false},
        {"the next letter is Z", 20, 2, true},
        {"the last drive has no letter: none past Z", 20, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<DiskSpec> bios;
        if (c.bios_letters) {
            bios = rig.blank_disks({c.bios_letters + 1}, "bios");
            chain_of(bios[0].path, c.bios_letters - 1, c.bios_letters + 1);
        }
        const std::vector<DiskSpec> scsi = rig.blank_disks({40});
        chain_of(scsi[0].path, c.logicals, 40);
        rig.install(scsi, bios);
        rig.keys({KEY_F3, KEY_F9, KEY_F9});  // cancel the size field, or take the no-room message
        EXPECT_EQ(rig.run(), 0);
        EXPECT_EQ(!offers(rig).empty(), c.room);
        const auto& s = rig.fe_.waits[1];
        EXPECT_EQ(s[24].find(MsgPtr[8]) != std::string::npos, !c.room) << s[24];
        if (c.bios_letters == 4) {
            // 21 rows: the 20th and 21st on rows 15 and 16 of the right half.
            EXPECT_EQ(s[15].substr(40 + 20, 2), "Z:");
            EXPECT_EQ(s[16].substr(40, 3), " 21");
            EXPECT_EQ(s[16].substr(40 + 18, 5), "     ") << s[16];
        }
    }
}

// A partition starts at head 1 of a cylinder whose head 0 holds its table
// sector: a drive of one head has no room, one of two heads has.
TEST(Create, ADriveOfOneHeadHasNoRoom) {
    for (const uint8_t heads : {1, 2}) {
        SCOPED_TRACE(testing::Message() << int{heads} << " heads");
        Rig rig;
        const std::string path = rig.dir_.file("disk.img");
        const pc::Chs g{40, heads, 63};
        std::ofstream(path, std::ios::binary).put(0);
        std::filesystem::resize_file(path, uint64_t{g.cylinders} * heads * g.sectors * 512);
        rig.install({{path, g}});
        const std::vector<uint8_t> before = image(path);
        rig.keys({KEY_F3, KEY_ENTER, KEY_F9, KEY_F9, KEY_ALT_F10});
        EXPECT_EQ(rig.run(), 0);
        const bool room = heads > 1;
        EXPECT_EQ(!offers(rig).empty(), room);
        EXPECT_EQ(changed(before, image(path)).empty(), !room);
        if (room) {
            EXPECT_EQ(reboot, 1);
        }
    }
}

// The table sector writes fail from the n-th on: the writer stops at the
// first, says so, and the disk holds a chain with every partition in its old
// or its new state.
TEST(Create, FailedTableWritesLeaveTheOldOrTheNewChain) {
    if (!have("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
    // One logical drive on the disk, then two more made in one screen: four
    // table sectors are written, from the last EBR back to the MBR.
    std::map<int, Part> old_parts, new_parts;
    for (int fail_at = 1; fail_at <= 5; ++fail_at) {
        SCOPED_TRACE(fail_at);
        OpsRig rig(20, false);
        rig.start();
        rig.keys({KEY_F3});
        type_number(rig, 5);
        rig.keys({KEY_ENTER});
        type_number(rig, 4);
        rig.keys({KEY_ENTER, KEY_F9, KEY_F9, KEY_ALT_F10});
        ASSERT_EQ(rig.run(), 0);
        old_parts = sfdisk_parts(rig.path);
        ASSERT_EQ(old_parts.size(), 3u);

        // The program again, on the same machine.
        OpsRig& again = rig;
        again.fe_.waits.clear();
        const int before = again.faults.single_writes;
        again.faults.fail_at = before + fail_at;
        again.keys({KEY_F3});
        type_number(again, 4);
        again.keys({KEY_ENTER, KEY_ENTER, KEY_ENTER});  // 4 MB, the rest, "All capacity allocated."
        const bool fails = fail_at <= 4;
        if (fails) again.keys({KEY_ENTER});  // message 93
        again.keys({KEY_F9, KEY_ALT_F10});
        ASSERT_EQ(again.run(), 0);
        EXPECT_EQ(again.faults.single_writes - before, fails ? fail_at : 4) << "nothing after the failed write";
        if (fails) {
            const auto& s = again.fe_.waits[again.fe_.waits.size() - 3];
            EXPECT_EQ(s[24], std::string(10, ' ') + MsgPtr[93]);
        }
        const std::map<int, Part> now = sfdisk_parts(again.path);
        if (fail_at == 5) new_parts = now;
        // Before the first EBR (written third) the old chain stands.
        EXPECT_EQ(now.size(), fail_at <= 3 ? 3u : 5u);
        for (const auto& [n, p] : old_parts) EXPECT_EQ(now.at(n), p) << n;
    }
    ASSERT_EQ(new_parts.size(), 5u);
}

// EBRs a cylinder before their drives, as fdisk puts the first: a drive
// made in the hole between them moves the later pair, whose table sector
// goes with it instead of onto the later drive's boot sector.
TEST(Create, TableSectorsMoveWithTheirPairs) {
    OpsRig rig(30);
    const uint32_t ebr1 = 5 * kCyl, ebr2 = 15 * kCyl;
    write_sector(rig.path, 0, table_sector({{0x06, 0, 1, 1, 4, 63, 32}, {0x05, 5, 0, 1, 29, 63, 32}}));
    write_sector(rig.path, ebr1, table_sector({{0x06, 6, 0, 1, 9, 63, 32}, {0x05, 15, 0, 1, 20, 63, 32}}, ebr1, ebr1));
    write_sector(rig.path, ebr2, table_sector({{0x06, 16, 0, 1, 20, 63, 32}}, ebr2));
    rig.start();
    const std::vector<uint8_t> before = rig.snapshot();
    rig.keys({KEY_F3, KEY_ENTER, KEY_F9, KEY_F9, KEY_ALT_F10});  // the hole, then leave at the next offer
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(offers(rig), (std::vector<int>{6, 10}));
    const std::vector<uint8_t> after = rig.snapshot();
    std::set<uint32_t> allowed = {0, ebr1, 10 * kCyl, ebr2};
    const std::set<uint32_t> fill = fill_of(10 * kCyl + 32, 5 * kCyl - 32);
    allowed.insert(fill.begin(), fill.end());
    for (uint32_t lba : changed(before, after)) EXPECT_TRUE(allowed.count(lba)) << "stray write at " << lba;
    EXPECT_EQ(sector_of(after, 16 * kCyl), sector_of(before, 16 * kCyl)) << "the later drive's boot sector";
    get_part_tbl(0x80);
    EXPECT_EQ(tbl_state, TBL_OWN);
    EXPECT_EQ(dos_p[0], 3);
    EXPECT_EQ(cyn_of(part_tbl[6].s_cynsect), 16) << "the later drive, found through its EBR";
}

}  // namespace
