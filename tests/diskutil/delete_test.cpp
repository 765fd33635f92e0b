// Delete Partition and the quick format: what each removal does to the
// chain, the letters shown, what is written on leaving, and the wipe.
#include "tests/diskutil/ops_fixture.h"

using namespace otest;

namespace {

constexpr uint32_t kCyl = kHeads * kSectors;
constexpr uint32_t kExt = 5 * kCyl;
// EBRs of the three logical drives: cylinders 5-8, 9-12, 13-19.
const uint32_t kEbr[] = {5 * kCyl, 9 * kCyl, 13 * kCyl};

Sector marked(Sector s, uint8_t mark) {
    for (int i = 253; i < 446; ++i) s[static_cast<size_t>(i)] = mark;
    return s;
}

// A primary on cylinders 0-4, the extended partition over 5-19 and three
// logical drives (C: D: E: F:), laid out as the program lays them out. Every
// table sector carries a mark of its own between the loader and the entries.
void three_logicals(const std::string& path) {
    write_sector(path, 0, marked(table_sector({{0x06, 0, 1, 1, 4, 63, 32}, {0x05, 5, 0, 1, 19, 63, 32}}), 0xA0));
    write_sector(path, kEbr[0],
                 marked(table_sector({{0x01, 5, 1, 1, 8, 63, 32}, {0x05, 9, 0, 1, 12, 63, 32}}, kEbr[0], kExt), 0xA1));
    write_sector(path, kEbr[1],
                 marked(table_sector({{0x01, 9, 1, 1, 12, 63, 32}, {0x05, 13, 0, 1, 19, 63, 32}}, kEbr[1], kExt), 0xA2));
    write_sector(path, kEbr[2], marked(table_sector({{0x04, 13, 1, 1, 19, 63, 32}}, kEbr[2]), 0xA3));
}

std::vector<int> kinds() {
    std::vector<int> k;
    for (int s = 0; s < SLOT_COUNT; ++s) {
        k.push_back(part_tbl[s].id);
        if (part_tbl[s].id == SLOT_END) break;
    }
    return k;
}

struct DeleteRun {
    std::vector<uint8_t> before, after;
    std::set<uint32_t> written;
};

DeleteRun run_keys(OpsRig& rig, std::initializer_list<uint16_t> keys) {
    three_logicals(rig.path);
    rig.start();
    DeleteRun r;
    r.before = rig.snapshot();
    rig.keys(keys);
    EXPECT_EQ(rig.run(), 0);
    r.after = rig.snapshot();
    r.written = changed(r.before, r.after);
    return r;
}

TEST(Delete, MiddleLogicalDriveIsPassedByTheLinkBeforeIt) {
    OpsRig rig(20);
    const DeleteRun r = run_keys(rig, {KEY_F4, ch('e'), KEY_ENTER, KEY_F9, KEY_ENTER, KEY_F9, KEY_ALT_F10});
    const auto& w = rig.fe_.waits;
    ASSERT_EQ(w.size(), 7u);
    EXPECT_EQ(w[2][22], std::string(10, ' ') + MsgPtr[10]);
    EXPECT_EQ(w[2][23].substr(10), "Drive E: will be destroyed (data will lost).");
    EXPECT_EQ(w[3][10].substr(25, 9), "  Deleted") << "on the third line of the list";
    // On leaving the list is drawn again and the letters follow the table.
    EXPECT_EQ(w[4][10].substr(0, 22), "  3      13   19    E:");
    EXPECT_EQ(w[4][11], "");
    EXPECT_EQ(w[4][24], std::string(23, ' ') + MsgPtr[13]);
    EXPECT_EQ(reboot, 1);
    EXPECT_EQ(first_view, 1);

    // The first EBR now links to the third; the second is written with no
    // entries; the table sectors keep their bytes 253 to 445.
    EXPECT_EQ(r.written, (std::set<uint32_t>{0, kEbr[0], kEbr[1], kEbr[2]}));
    const Sector ebr1 = sector_of(r.after, kEbr[0]);
    EXPECT_EQ(cyn_of(ebr1.data() + 0x1CE + 2), 13);
    EXPECT_EQ(le32_get(ebr1.data() + 0x1CE + 8), 8 * kCyl);
    const Sector ebr2 = sector_of(r.after, kEbr[1]);
    for (int i = 0x1BE; i < 0x1FE; ++i) ASSERT_EQ(ebr2[static_cast<size_t>(i)], 0) << i;
    for (uint32_t lba : r.written)
        for (int i = 253; i < 446; ++i)
            ASSERT_EQ(r.after[lba * 512 + i], r.before[lba * 512 + i]) << "sector " << lba << " byte " << i;
    get_part_tbl(0x80);
    EXPECT_EQ(kinds(), (std::vector<int>{1, 2, 3, 2, 3, 0, 0xFF}));
    EXPECT_EQ(tbl_state, TBL_OWN);
}

TEST(Delete, FirstLogicalDriveKeepsItsEbrAndLink) {
    OpsRig rig(20);
    const DeleteRun r = run_keys(rig, {KEY_F4, ch('d'), KEY_ENTER, KEY_F9, KEY_ENTER, KEY_F9, KEY_ALT_F10});
    const Sector ebr1 = sector_of(r.after, kEbr[0]);
    for (int i = 0x1BE; i < 0x1CE; ++i) EXPECT_EQ(ebr1[static_cast<size_t>(i)], 0) << "entry 1 is empty, byte " << i;
    EXPECT_EQ(cyn_of(ebr1.data() + 0x1CE + 2), 9) << "the link stays";
    get_part_tbl(0x80);
    EXPECT_EQ(kinds(), (std::vector<int>{1, 2, 0, 2, 3, 2, 3, 0, 0xFF}));
    EXPECT_EQ(tbl_state, TBL_OWN) << "the program reads its own layout back";
}

TEST(Delete, PrimaryOnlyAfterEverythingElseThenTheDiskIsWiped) {
    OpsRig rig(20);
    const DeleteRun r = run_keys(rig, {KEY_F4, ch('C'), KEY_ENTER, KEY_ENTER, ch('D'), KEY_ENTER, ch('E'), KEY_ENTER,
                                       ch('F'), KEY_ENTER, ch('C'), KEY_ENTER, KEY_ENTER, KEY_F9, KEY_ALT_F10});
    const auto& w = rig.fe_.waits;
    EXPECT_EQ(w[3][24], std::string(1, ' ') + MsgPtr[15]);
    EXPECT_EQ(w[w.size() - 3][24], std::string(13, ' ') + MsgPtr[14]);
    EXPECT_EQ(r.written, (std::set<uint32_t>{0, kEbr[0], kEbr[1], kEbr[2]}));
    for (uint32_t lba : r.written) EXPECT_EQ(sector_of(r.after, lba), Sector{}) << lba;
    EXPECT_EQ(w.back()[13].find(MsgPtr[51]), 17u) << "Quit restarts";
}

TEST(Delete, LeavingWithoutARemovalWritesNothing) {
    OpsRig rig(20);
    // A letter, F9 cancels it, F9 leaves; then a letter that names nothing.
    const DeleteRun r = run_keys(rig, {KEY_F4, ch('d'), KEY_F9, ch('x'), KEY_ENTER, KEY_F9, KEY_ENTER, KEY_F9});
    EXPECT_TRUE(r.written.empty());
    EXPECT_EQ(reboot, 0);
    EXPECT_EQ(rig.fe_.waits.size(), 8u) << "Quit without the reboot box";
}

TEST(QuickFormat, ZeroesEveryTableSectorOnlyOnY) {
    const struct {
        const char* name;
        std::initializer_list<uint16_t> keys;
        bool wiped;
    } cases[] = {
        {"Y", {KEY_ALT_F10, 0x1559, KEY_F9, KEY_ALT_F10}, true},
        {"y", {KEY_ALT_F10, 0x1579, KEY_F9, KEY_ALT_F10}, true},
        {"any other key", {KEY_ALT_F10, ch('n'), KEY_F9}, false},
        {"F1 inside Delete", {KEY_F4, KEY_F1, 0x1559, KEY_ENTER, KEY_F9, KEY_ALT_F10}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpsRig rig(20);
        const DeleteRun r = run_keys(rig, c.keys);
        if (!c.wiped) {
            EXPECT_TRUE(r.written.empty());
            continue;
        }
        EXPECT_EQ(r.written, (std::set<uint32_t>{0, kEbr[0], kEbr[1], kEbr[2]}));
        for (uint32_t lba : r.written) EXPECT_EQ(sector_of(r.after, lba), Sector{}) << lba;
        EXPECT_EQ(get_part_tbl(0x80), 0) << "the disk reads as unpartitioned";
    }
}

// A logical drive that starts on cylinder 256 is a logical drive, not the
// placeholder of an empty first EBR.
TEST(Delete, RowsMapToTheSlotsTheyCameFrom) {
    OpsRig rig(300, false);
    const uint32_t ext = 256 * kCyl, ebr2 = 270 * kCyl;
    write_sector(rig.path, 0, table_sector({{0x06, 0, 1, 1, 255, 63, 32}, {0x05, 256, 0, 1, 299, 63, 32}}));
    write_sector(rig.path, ext, table_sector({{0x06, 256, 1, 1, 269, 63, 32}, {0x05, 270, 0, 1, 299, 63, 32}}, ext, ext));
    write_sector(rig.path, ebr2, table_sector({{0x06, 270, 1, 1, 299, 63, 32}}, ebr2));
    rig.start();
    rig.keys({KEY_F4, ch('e'), KEY_ENTER, KEY_F9, KEY_ENTER, KEY_F9, KEY_ALT_F10});
    EXPECT_EQ(rig.run(), 0);
    get_part_tbl(0x80);
    EXPECT_EQ(kinds(), (std::vector<int>{1, 2, 3, 0, 0xFF})) << "E: went, D: stayed";
    EXPECT_EQ(cyn_of(part_tbl[2].s_cynsect), 256);
}

// Partitions of other systems are listed and numbered with no letter, are
// never chosen, and keep the primary partition from being deleted.
TEST(Delete, OtherSystemsPartitionsTakeNoLetter) {
    OpsRig rig(20, false);
    write_sector(rig.path, 0, table_sector({{0x06, 0, 1, 1, 4, 63, 32}, {0x05, 5, 0, 1, 19, 63, 32}}));
    write_sector(rig.path, kEbr[0],
                 table_sector({{0x83, 5, 1, 1, 8, 63, 32}, {0x05, 9, 0, 1, 19, 63, 32}}, kEbr[0], kExt));
    write_sector(rig.path, kEbr[1], table_sector({{0x06, 9, 1, 1, 19, 63, 32}}, kEbr[1]));
    rig.start();
    // E: names nothing; D: goes; C: is refused while the other system's stays.
    rig.keys({KEY_F4, ch('e'), ch('d'), KEY_ENTER, ch('c'), KEY_ENTER, KEY_ENTER, KEY_F9, KEY_ENTER, KEY_F9,
              KEY_ALT_F10});
    EXPECT_EQ(rig.run(), 0);
    const auto& w = rig.fe_.waits;
    ASSERT_EQ(w.size(), 11u);
    EXPECT_EQ(w[1][9].substr(0, 16), "  2       5    8");
    EXPECT_EQ(w[1][9].substr(16, 8), std::string(8, ' ')) << "no letter";
    EXPECT_EQ(w[1][10].substr(0, 22), "  3       9   19    D:");
    EXPECT_EQ(w[2][23], "") << "no E: to choose";
    EXPECT_EQ(w[6][24], std::string(1, ' ') + MsgPtr[15]);
    get_part_tbl(0x80);
    EXPECT_EQ(kinds(), (std::vector<int>{1, 2, 6, 0, 0xFF})) << "the primary and the other system's stay";
}

// The table sector writes fail from the n-th on: the writer stops at the
// first, and every partition is in its old or its new state.
TEST(Delete, FailedTableWritesLeaveTheOldOrTheNewChain) {
    if (!have("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
    for (int fail_at = 1; fail_at <= 5; ++fail_at) {
        SCOPED_TRACE(fail_at);
        OpsRig rig(20, false);
        three_logicals(rig.path);
        const std::map<int, Part> old_parts = sfdisk_parts(rig.path);
        ASSERT_EQ(old_parts.size(), 5u);
        rig.start();
        rig.faults.fail_at = fail_at;
        rig.keys({KEY_F4, ch('e'), KEY_ENTER, KEY_F9, KEY_ENTER});
        const bool fails = fail_at <= 4;
        if (fails) rig.keys({KEY_ENTER});
        rig.keys({KEY_F9, KEY_ALT_F10});
        EXPECT_EQ(rig.run(), 0);
        EXPECT_EQ(rig.faults.single_writes, fails ? fail_at : 4);
        EXPECT_EQ(reboot, 1);
        EXPECT_EQ(first_view, 1);
        const std::map<int, Part> now = sfdisk_parts(rig.path);
        // MBR, first EBR (the link past E:), second, third: the chain
        // changes with the second write.
        if (fail_at <= 2) EXPECT_EQ(now, old_parts);
        else {
            ASSERT_EQ(now.size(), 4u);
            EXPECT_EQ(now.at(5), old_parts.at(5));
            EXPECT_EQ(now.at(6), old_parts.at(7));
        }
    }
}

// A failed table sector write stops the wipe: message 93, nothing more
// written, and Quit restarts the machine.
TEST(QuickFormat, FailedWriteStopsTheWipe) {
    OpsRig rig(20, false);
    three_logicals(rig.path);
    rig.start();
    rig.faults.fail_at = 2;  // the MBR goes, the first EBR does not
    rig.keys({KEY_ALT_F10, 0x1559, KEY_ENTER, KEY_F9, KEY_ALT_F10});
    EXPECT_EQ(rig.run(), 0);
    const auto& w = rig.fe_.waits;
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[2][24], std::string(10, ' ') + MsgPtr[93]);
    EXPECT_EQ(rig.faults.single_writes, 2);
    EXPECT_EQ(w[4][13].find(MsgPtr[51]), 17u);
    EXPECT_EQ(get_part_tbl(0x80), 0) << "the MBR is zero";
}

}  // namespace
