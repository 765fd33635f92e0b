// Reading partition tables into part_tbl and part, drive letters, and View.
#include <cstdio>
#include <cstring>
#include <random>

#include "tests/diskutil/diskutil_fixture.h"

using namespace dtest;

namespace {

// 80h is the BIOS number of the first hard disk. The SCSI disk holds it only while no BIOS disk is
// installed; in LettersContinueAcrossDrives a BIOS disk takes 80h and the SCSI disk moves to 81h.
constexpr uint8_t kScsi0 = 0x80;

// Most tests here call the table reader directly instead of going through run(), so the fixture
// both builds the image and sets the globals that the menu program would have set by then.
class PartTest : public DiskutilTest {
protected:
    // One SCSI disk of `cylinders`, with table sectors at the given LBAs.
    std::string disk(int cylinders, const std::vector<std::pair<uint32_t, Sector>>& sectors) {
        const std::string p = dir_.file("disk.img");
        make_image(p, cylinders);
        for (const auto& [lba, s] : sectors) write_sector(p, lba, s);
        return p;
    }
    // Reads no table itself: a test can still damage the image or change first_view between
    // start() and the first read.
    void start(const std::string& path, int cylinders) {
        install({{path, pc::Chs{static_cast<uint16_t>(cylinders), kHeads, kSectors}}});
        // What start-up does before the menu: the active drive and its geometry.
        active_drive = kScsi0;
        drive = scsi_drive{kHeads, kScsi0, kSectors, 512, static_cast<uint16_t>(cylinders), 0};
    }
};

// Slot kinds up to and including the end slot.
std::vector<int> kinds() {
    // The end slot is pushed before the loop stops, so an expected list finishes with 0xFF. A
    // table without an end slot gives all SLOT_COUNT kinds and fails the comparison instead of
    // running on.
    std::vector<int> k;
    for (int s = 0; s < SLOT_COUNT; ++s) {
        k.push_back(part_tbl[s].id);
        if (part_tbl[s].id == SLOT_END) break;
    }
    return k;
}

// Every slot from the end slot on stays as reading left it, and the table
// always holds an end slot: what a walk that ran past its bounds would break.
void expect_sound_table() {
    int end = -1;
    for (int s = 0; s < SLOT_COUNT && end < 0; ++s)
        if (part_tbl[s].id == SLOT_END) end = s;
    // The checks below index part_tbl by end, so a table without an end slot must stop here, where
    // end is still -1.
    ASSERT_GE(end, 0) << "no end slot";
    EXPECT_EQ(end % 2, 0) << "the end slot opens a pair";
    // A slot is 17 bytes, and the end slot must be FFh in each of them, not just in its id. A
    // stray write into the slot would show here even if the id survived.
    for (int b = 0; b < 17; ++b) EXPECT_EQ(reinterpret_cast<const uint8_t*>(&part_tbl[end])[b], 0xFF);
    for (int s = 0; s < end; ++s) {
        const uint8_t id = part_tbl[s].id;
        EXPECT_TRUE(id == 0 || id == 1 || id == 2 || id == 3 || id == 5 || id == 6) << "slot " << s;
    }
}

// Primary at cylinders 0-9, extended over 10-39, EBRs at 10 and 20.
std::vector<std::pair<uint32_t, Sector>> two_logicals() {
    // Each entry is type, start cylinder, head and sector, then end cylinder, head and sector. The
    // LBAs passed after the entries of an EBR are its own and, where it has a link, that of the
    // first EBR; at cylinder 10 the two are the same.
    return {
        {0, table_sector({{0x06, 0, 1, 1, 9, 63, 32}, {0x05, 10, 0, 1, 39, 63, 32}})},
        {lba_of(10, 0, 1), table_sector({{0x04, 10, 1, 1, 19, 63, 32}, {0x05, 20, 0, 1, 39, 63, 32}},
                                        lba_of(10, 0, 1), lba_of(10, 0, 1))},
        {lba_of(20, 0, 1), table_sector({{0x01, 20, 1, 1, 39, 63, 32}}, lba_of(20, 0, 1))},
    };
}

TEST_F(PartTest, PrimaryExtendedAndTwoLogicalDrives) {
    start(disk(40, two_logicals()), 40);
    EXPECT_EQ(get_part_tbl(kScsi0), 3);
    // Each table sector fills one pair of slots: the MBR gives 1, 2, the first EBR 3, 2, and the
    // last EBR 3 with a 0 to fill its pair. The end slot follows at index 6.
    EXPECT_EQ(kinds(), (std::vector<int>{1, 2, 3, 2, 3, 0, 0xFF}));
    EXPECT_EQ(pri_no[0], 1);
    EXPECT_EQ(dos_p[0], 2);
    EXPECT_EQ(j_p[0], 0);
    EXPECT_EQ(total_part[0], 3);
    const struct {
        uint8_t letter, kind, s_head, s_sect;
        uint16_t s_cyn, e_cyn;
        // A cylinder has 64 x 32 = 2048 sectors, and each partition starts at head 1, so one track
        // of 32 is left out: cylinders 0-9 give 20480 - 32 = 20448.
        uint32_t size;
    } rows[] = {{'C', 1, 1, 1, 0, 9, 10 * 2048 - 32},
                {'D', 3, 1, 1, 10, 19, 10 * 2048 - 32},
                {'E', 3, 1, 1, 20, 39, 20 * 2048 - 32}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(part[i].d_id, rows[i].letter);
        EXPECT_EQ(part[i].d_type, rows[i].kind);
        EXPECT_EQ(part[i].s_head, rows[i].s_head);
        EXPECT_EQ(part[i].s_sect, rows[i].s_sect);
        EXPECT_EQ(part[i].e_head, 63);
        EXPECT_EQ(part[i].e_sect, 32);
        EXPECT_EQ(part[i].s_cyn, rows[i].s_cyn);
        EXPECT_EQ(part[i].e_cyn, rows[i].e_cyn);
        EXPECT_EQ(part[i].size_in_sect, rows[i].size);
    }
    EXPECT_EQ(part[3].d_id, 0) << "no row beyond the partitions";
}

TEST_F(PartTest, KindsCountersAndPlaceholders) {
    // A 4Ah partition in the MBR; the first EBR holds no drive and only links
    // on; a DOS logical drive; a last EBR with a partition of another type.
    start(disk(40, {{0, table_sector({{0x4A, 0, 1, 1, 9, 63, 32}, {0x05, 10, 0, 1, 39, 63, 32}})},
                    {lba_of(10, 0, 1), table_sector({{0, 0, 0, 0, 0, 0, 0}, {0x05, 20, 0, 1, 39, 63, 32}})},
                    {lba_of(20, 0, 1), table_sector({{0x06, 20, 1, 1, 29, 63, 32}, {0x05, 30, 0, 1, 39, 63, 32}})},
                    {lba_of(30, 0, 1), table_sector({{0x83, 30, 1, 1, 39, 63, 32}})}}),
          40);
    // Only the 4Ah partition and the DOS logical drive count. The type 83h partition gets a slot
    // and a row in part, but it does not add to the total.
    EXPECT_EQ(get_part_tbl(kScsi0), 2);
    // The type-83h slot is completed like a lettered one: the end slot opens a pair.
    EXPECT_EQ(kinds(), (std::vector<int>{5, 2, 0, 2, 3, 2, 6, 0, 0xFF}));
    const uint8_t zero[17] = {};
    // Slot 2 opens the pair of the first EBR. Its empty first entry still takes a slot, so that
    // the link stays second in its pair.
    EXPECT_EQ(std::memcmp(&part_tbl[2], zero, 17), 0) << "placeholder of 17 zero bytes";
    EXPECT_EQ(pri_no[0], 0);
    // The counters part the kinds: here the 4Ah partition raises j_p and leaves pri_no at 0, while
    // dos_p counts the one DOS logical drive.
    EXPECT_EQ(j_p[0], 1);
    EXPECT_EQ(dos_p[0], 1);
    EXPECT_EQ(part[0].d_type, SLOT_4A);
    EXPECT_EQ(part[0].d_id, 'C');
    EXPECT_EQ(part[1].d_type, SLOT_LOGICAL);
    EXPECT_EQ(part[1].d_id, 'D');
    EXPECT_EQ(part[2].d_type, SLOT_OTHER);
    // The row is in use although d_id is 0, so a zero letter alone does not mark the end of the
    // rows.
    EXPECT_EQ(part[2].d_id, 0) << "a type that takes no letter";
}

TEST(LastPair, EndSlotAlwaysOpensAPair) {
    // Whatever the last table sector held, the end slot is the first slot of
    // a pair; the writer takes the table pair by pair.
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, Sector>> sectors;
        std::vector<int> kinds;
    } cases[] = {
        {"primary only", {{0, table_sector({{0x06, 0, 1, 1, 9, 63, 32}})}}, {1, 0, 0xFF}},
        {"primary of another type", {{0, table_sector({{0x83, 0, 1, 1, 9, 63, 32}})}}, {6, 0, 0xFF}},
        {"two primaries", {{0, table_sector({{0x06, 0, 1, 1, 4, 63, 32}, {0x01, 5, 0, 1, 9, 63, 32}})}}, {1, 1, 0xFF}},
        {"last logical drive of another type",
         {{0, table_sector({{0x06, 0, 1, 1, 4, 63, 32}, {0x05, 5, 0, 1, 9, 63, 32}})},
          {lba_of(5, 0, 1), table_sector({{0x83, 5, 1, 1, 9, 63, 32}})}},
         {1, 2, 6, 0, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const std::string p = rig.dir_.file("last.img");
        make_image(p, 10);
        for (const auto& [lba, sec] : c.sectors) write_sector(p, lba, sec);
        rig.install({{p, pc::Chs{10, kHeads, kSectors}}});
        get_part_tbl(kScsi0);
        EXPECT_EQ(kinds(), c.kinds);
    }
}

TEST_F(PartTest, MbrWithoutSignatureIsAnEmptyDiskAndAnUnreadableOneFails) {
    Sector garbage{};
    // The type byte of the first entry names a DOS partition, but bytes 510 and 511 stay 0. A
    // reader that skipped the signature check would count one partition here.
    garbage[0x1BE + 4] = 0x06;
    start(disk(10, {{0, garbage}}), 10);
    EXPECT_EQ(get_part_tbl(kScsi0), 0);
    EXPECT_EQ(kinds(), std::vector<int>{0xFF});

    // The same disk now fails on its first sector. The result must be -1, distinct from the 0 of
    // an empty disk, while the table is again left with the end slot in slot 0.
    images_[0]->mark_unreadable(0);
    EXPECT_EQ(get_part_tbl(kScsi0), -1);
    EXPECT_EQ(kinds(), std::vector<int>{0xFF});
    EXPECT_EQ(total_part[0], 0);
}

TEST_F(PartTest, RefreshShowsTheReadFailureAndStaysStale) {
    start(disk(10, {}), 10);
    images_[0]->mark_unreadable(0);
    first_view = 1;
    // The failure message waits for a key, so the script needs one Enter even though no menu is
    // open.
    keys({KEY_ENTER});
    EXPECT_EQ(get_part_info(kScsi0), -1);
    // first_view stays 1 after the failure, so the next call tries the disk again rather than
    // taking the old table as current.
    EXPECT_EQ(first_view, 1);
    ASSERT_EQ(fe_.waits.size(), 1u);
    EXPECT_EQ(fe_.waits[0][24], std::string(10, ' ') + MsgPtr[9]);
    EXPECT_EQ(attr(24, 10), 0x70);
    EXPECT_EQ(bells(), 2u);
}

TEST_F(PartTest, RefreshReadsOnlyWhenStale) {
    start(disk(40, two_logicals()), 40);
    first_view = 0;
    // The fill serves as a marker: had the call read the disk, slot 0 would hold the primary with
    // id 1.
    std::memset(part_tbl, 0xFF, sizeof part_tbl);
    EXPECT_EQ(get_part_info(kScsi0), 0);
    EXPECT_EQ(part_tbl[0].id, 0xFF) << "a current copy is not read again";
    first_view = 1;
    // Three partitions give 4. The added one keeps a completed read apart from the 0 of a skipped
    // one and the -1 of a failed one.
    EXPECT_EQ(get_part_info(kScsi0), 4) << "total_part plus one";
    EXPECT_EQ(first_view, 0);
}

TEST_F(PartTest, ChainThatLinksBackStops) {
    const struct {
        const char* name;
        int back_to_cyl;
    } cases[] = {{"to itself", 20}, {"to the first EBR", 10}, {"to the MBR", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const std::string p = rig.dir_.file("loop.img");
        make_image(p, 40);
        for (const auto& [lba, s] : two_logicals()) write_sector(p, lba, s);
        // This replaces the last EBR of two_logicals() with one that has a link too. Cylinder 0,
        // head 0, sector 1 is LBA 0, so the third case leads back to the MBR.
        write_sector(p, lba_of(20, 0, 1),
                     table_sector({{0x01, 20, 1, 1, 29, 63, 32}, {0x05, c.back_to_cyl, 0, 1, 39, 63, 32}},
                                  lba_of(20, 0, 1), lba_of(10, 0, 1)));
        rig.install({{p, pc::Chs{40, kHeads, kSectors}}});
        const uint64_t reads = rig.images_[0]->reads();
        EXPECT_EQ(get_part_tbl(kScsi0), 3);
        // The three reads are the MBR and the EBRs at cylinders 10 and 20. The link back must be
        // recognised before its target is read a second time.
        EXPECT_EQ(rig.images_[0]->reads() - reads, 3u) << "each table sector is read once";
        // The link that is not followed still keeps its slot, the last 2, and so completes the
        // pair without a filler.
        EXPECT_EQ(kinds(), (std::vector<int>{1, 2, 3, 2, 3, 2, 0xFF}));
        EXPECT_EQ(tbl_state, TBL_CUT) << "a chain that comes back is not read whole";
        expect_sound_table();
    }
}

// MBR with primary and extended, then `n` EBRs at cylinders 1..n, each with a
// logical drive (or none) and a link to the next; the last links nowhere.
std::string long_chain(Rig& rig, int n, bool with_drives) {
    const std::string p = rig.dir_.file("long.img");
    // Cylinder 0 holds the MBR and the primary, 1 to n one EBR each, and n + 1 stays spare inside
    // the extended partition. The geometry a caller installs must therefore have n + 2 cylinders.
    make_image(p, n + 2);
    write_sector(p, 0, table_sector({{0x06, 0, 1, 1, 0, 63, 32}, {0x05, 1, 0, 1, n + 1, 63, 32}}));
    for (int c = 1; c <= n; ++c) {
        const Entry logical = with_drives ? Entry{0x01, c, 1, 1, c, 63, 32} : Entry{0, 0, 0, 0, 0, 0, 0};
        const Entry link = c < n ? Entry{0x05, c + 1, 0, 1, n + 1, 63, 32} : Entry{0, 0, 0, 0, 0, 0, 0};
        // The two LBAs differ from the second EBR on: the first is that of this EBR, the second
        // stays at the first EBR of the chain.
        write_sector(p, lba_of(c, 0, 1), table_sector({logical, link}, lba_of(c, 0, 1), lba_of(1, 0, 1)));
    }
    return p;
}

TEST(LongChain, StopsWhenTheRowsOrTheTableAreFull) {
    const struct {
        bool with_drives;
        int total, last_slot_kind;
        size_t end_slot;
    } cases[] = {
        // 24 rows: the primary and 23 logical drives; the 23rd's link is kept.
        {true, 24, SLOT_EXTENDED, 48},
        // Only links: placeholder and link pairs until the table has no room.
        {false, 1, SLOT_EXTENDED, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.with_drives);
        Rig rig;
        // Forty EBRs are more than either limit lets in, so both cases must stop before the chain
        // itself ends.
        const std::string p = long_chain(rig, 40, c.with_drives);
        rig.install({{p, pc::Chs{42, kHeads, kSectors}}});
        EXPECT_EQ(get_part_tbl(kScsi0), c.total);
        EXPECT_EQ(tbl_state, TBL_CUT) << "what the table cannot hold is not read";
        expect_sound_table();
        size_t end = 0;
        while (part_tbl[end].id != SLOT_END) ++end;
        EXPECT_EQ(end, c.end_slot);
        EXPECT_EQ(part_tbl[end - 1].id, c.last_slot_kind);
        if (c.with_drives) {
            // Row 0 is C, so row 23 is Z, the last letter there is. Logical drive k lies on
            // cylinder k, which puts the 23rd on cylinder 23.
            EXPECT_EQ(part[23].d_id, 'Z');
            EXPECT_EQ(part[23].s_cyn, 23);
        }
    }
}

TEST(Garbage, RandomTablesNeverLeaveTheTable) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        Rig rig;
        const std::string p = rig.dir_.file("garbage.img");
        make_image(p, 4);
        // The generator is seeded with the loop count, so a failing seed shown by the trace gives
        // the same disk again.
        std::mt19937 gen(seed);
        // Every table sector garbage, with the signature; types from a small
        // set so links (5) and lettered kinds turn up often.
        const uint8_t types[] = {0, 1, 4, 5, 6, 0x4A, 0x83, 0xFF};
        // The step is one track, which puts a table on the first sector of every track, where an
        // entry with start sector 1 can point.
        for (uint32_t lba = 0; lba < 4u * kHeads * kSectors; lba += kSectors) {
            Sector s;
            for (auto& b : s) b = static_cast<uint8_t>(gen());
            for (int e = 0; e < 4; ++e) {
                s[0x1BE + 16 * e + 4] = types[gen() % 8];
                // The low six bits are the sector; the two random top bits are bits 8 and 9 of the
                // cylinder. With 40h here and 2 in the next byte the cylinder is 258, so links can
                // also point past the 4-cylinder disk.
                s[0x1BE + 16 * e + 2] = static_cast<uint8_t>(1 | (gen() & 0xC0));  // sector 1
                s[0x1BE + 16 * e + 3] = static_cast<uint8_t>(gen() % 4);           // cylinder 0-3
            }
            // The signature goes in after the random fill, which would overwrite it. Without it
            // the MBR would read as an empty disk and the chain code would not run.
            s[510] = 0x55;
            s[511] = 0xAA;
            write_sector(p, lba, s);
        }
        rig.install({{p, pc::Chs{4, kHeads, kSectors}}});
        const int total = get_part_tbl(kScsi0);
        // The MBR is readable and signed, so -1 is not accepted, wherever the links lead.
        EXPECT_GE(total, 0);
        EXPECT_LE(total, ROW_COUNT);
        expect_sound_table();
    }
}

TEST_F(PartTest, SizeInMegabytesIsWholeMegabytesPlusOne) {
    drive.byte = 512;
    const struct {
        // At 512 bytes a sector, 2048 sectors make a megabyte: 20448 is 9 whole ones, plus one
        // gives 10. The last case is 2^31 bytes, one more than a signed 32-bit number holds, and
        // must still give 2048 + 1.
        uint32_t sectors;
        uint32_t mb;
    } cases[] = {{2048, 2}, {2047, 1}, {0, 1}, {20448, 10}, {4096 * 1024, 2049}};
    for (const auto& c : cases) {
        P slot{};
        le32_put(slot.totle_sect, c.sectors);
        get_cyn_size(&slot);
        EXPECT_EQ(capaty, c.mb) << c.sectors;
    }
}

TEST_F(PartTest, LettersContinueAcrossDrives) {
    // BIOS drive 80h with three lettered partitions, the SCSI disk 81h with two.
    const std::string bios = dir_.file("bios.img");
    make_image(bios, 40);
    for (const auto& [lba, s] : two_logicals()) write_sector(bios, lba, s);
    const std::string scsi = dir_.file("scsi.img");
    make_image(scsi, 20);
    write_sector(scsi, 0, table_sector({{0x06, 0, 1, 1, 9, 63, 32}, {0x05, 10, 0, 1, 19, 63, 32}}));
    write_sector(scsi, lba_of(10, 0, 1), table_sector({{0x06, 10, 1, 1, 19, 63, 32}}, lba_of(10, 0, 1)));
    // The SCSI disks are the first argument and the BIOS disks the second, although the BIOS disk
    // comes first in drive numbers and in letters.
    install({{scsi, pc::Chs{20, kHeads, kSectors}}}, {{bios, pc::Chs{40, kHeads, kSectors}}});
    // F5 opens View, Enter leaves it and F9 quits, so waits[0] and waits[2] show the main screen
    // and waits[1] the list.
    keys({KEY_F5, KEY_ENTER, KEY_F9});
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(fe_.waits.size(), 3u);
    // The BIOS disk uses up C, D and E. The list shows only the SCSI disk, and its first
    // partition, on row 8, goes on with F.
    EXPECT_EQ(fe_.waits[1][8].substr(20, 2), "F:");
    EXPECT_EQ(fe_.waits[1][9].substr(20, 2), "G:");
}

TEST_F(PartTest, ViewShowsTheList) {
    std::vector<std::pair<uint32_t, Sector>> t = two_logicals();
    // Offset 1BEh of the MBR is the boot flag of its first entry; 80h there is what puts Yes in
    // the Boot column.
    t[0].second[0x1BE] = 0x80;  // the primary is active
    start(disk(40, t), 40);
    keys({KEY_F5, KEY_ENTER, KEY_F9});
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(fe_.waits.size(), 3u);
    const std::vector<std::string>& s = fe_.waits[1];
    std::string title = std::string(6, ' ') + std::string(66, '\xCD');
    overlay(title, 32, "[ *** View *** ]");
    EXPECT_EQ(s[5], title) << "written over the main screen's rule";
    EXPECT_EQ(s[6], "");
    EXPECT_EQ(s[7], "Part. Start  End  Drive  Cap. Boot");
    EXPECT_EQ(s[8], "  1       0    9    C:    10   Yes");
    EXPECT_EQ(s[9], "  2      10   19    D:    10   No");
    // Cylinders 20-39 less one track are 40928 sectors, 19 whole megabytes, shown as 20.
    EXPECT_EQ(s[10], "  3      20   39    E:    20   No");
    for (int r = 11; r <= 20; ++r) EXPECT_EQ(s[static_cast<size_t>(r)], "") << r;
    EXPECT_EQ(s[24], rtrim(std::string(25, ' ') + MsgPtr[22]));
    EXPECT_EQ(attr(24, 25), 0x07) << "the main screen is back";
    EXPECT_EQ(fe_.waits[2][13], std::string(22, ' ') + " [F5]...............View Partition");
}

TEST_F(PartTest, ViewOfAnEmptyDiskSaysSo) {
    start(disk(10, {}), 10);
    keys({KEY_F5, KEY_ENTER, KEY_F9});
    // The empty disk still waits once inside View, so the same three keys are needed as with a
    // list.
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(fe_.waits.size(), 3u);
    EXPECT_EQ(fe_.waits[1][12], std::string(15, ' ') + MsgPtr[23]);
    EXPECT_EQ(fe_.waits[1][7], "") << "no list";
    EXPECT_EQ(bells(), 1u);
}

TEST(ViewList, ThirteenthPartitionStartsTheRightHalf) {
    Rig rig;
    // The primary and 12 logical drives make 13 partitions, one more than the left half holds on
    // rows 8 to 19.
    const std::string p = long_chain(rig, 12, true);
    rig.install({{p, pc::Chs{14, kHeads, kSectors}}});
    rig.keys({KEY_F5, KEY_ENTER, KEY_F9});
    EXPECT_EQ(rig.run(), 0);
    ASSERT_EQ(rig.fe_.waits.size(), 3u);
    const std::vector<std::string>& s = rig.fe_.waits[1];
    EXPECT_EQ(s[7], "Part. Start  End  Drive  Cap. Boot      Part. Start  End  Drive  Cap. Boot");
    // One cylinder less a track is 2016 sectors, under a megabyte, and shows as 1.
    EXPECT_EQ(s[19], " 12      11   11    N:     1   No");
    EXPECT_EQ(s[8].substr(40), " 13      12   12    O:     1   No");
    // The right half starts at column 40 and goes back to row 8, beside partition 1.
    EXPECT_EQ(s[9].size(), 33u) << "nothing on the right of the second line";
    EXPECT_EQ(s[20], "");
}

}  // namespace
