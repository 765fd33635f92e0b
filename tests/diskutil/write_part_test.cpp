/*
 * Each table test puts a partition table in the global part_tbl, selects a disk image through
 * active_drive, calls write_part and then looks at what reached the image. The table is taken two
 * slots at a time, and each pair becomes one table sector, the first pair at LBA 0 and later pairs
 * at their EBRs. Hand-made tables come from set_table, while the round trip lets get_part_tbl fill
 * part_tbl from an image. The images also count their writes, so a sector written in the wrong
 * place shows even when the expected sectors are right. write_boot is tried alone on a buffer in
 * memory.
 */
#include <fcntl.h>
#include <unistd.h>

#include "diskutil/boot_loader.h"
#include "tests/diskutil/write_part_fixture.h"

namespace {

using namespace wtest;

// A failed open or a short read fails the expectation but does not stop the test, and the caller
// then gets whatever was read over a sector of zeros. The cast comes before the multiplication
// because lba * 512 in 32 bits would wrap from LBA 8388608 on.
Sector read_lba(const std::string& path, uint32_t lba) {
    Sector s{};
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, s.data(), s.size(), static_cast<off_t>(lba) * 512), 512) << path;
    ::close(fd);
    return s;
}

// A table sector as the writer must leave it: the loader, two entries from
// the pair, two zero entries, the signature.
void expect_table_sector(const Sector& s, const P& first, const P& second) {
    EXPECT_EQ(std::memcmp(s.data(), boot_loader_image, BOOT_LOADER_BYTES), 0) << "loader";
    EXPECT_EQ(std::memcmp(s.data() + 0x1BE, &first, 16), 0) << "entry 1";
    EXPECT_EQ(std::memcmp(s.data() + 0x1CE, &second, 16), 0) << "entry 2";
    // Entries 3 and 4 fill bytes 478 to 509, right up to the signature. ASSERT leaves only this
    // helper at the first bad byte, so one fault does not print 32 failures.
    for (int i = 0x1DE; i < 0x1FE; ++i) ASSERT_EQ(s[static_cast<size_t>(i)], 0) << "entries 3 and 4, byte " << i;
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
}

// The expected entries are named by slot number, so the sector is compared with the very bytes
// that were put into part_tbl.
struct Written {
    uint32_t lba;
    int first, second;  // slots of part_tbl; -1 for an entry of zeros
};

struct Case {
    const char* name;
    std::vector<P> slots;
    std::vector<Written> sectors;
};

// With four_partitions, slots 0 and 1 go to LBA 0, slots 2 and 3 to cylinder 5 (5 * 64 * 32 = LBA
// 10240), and slot 4 with a zero entry to cylinder 12 (LBA 24576).
TEST(WritePart, WritesOneSectorPerPairWhereItsFirstSlotStarts) {
    const uint32_t ext = lba_of(5, 0, 1);
    std::vector<P> no_first_logical = four_partitions();
    no_first_logical[2] = empty_slot();
    const Case cases[] = {
        {"primary only", {slot(kPrimary, SLOT_PRIMARY), empty_slot()}, {{0, 0, -1}}},
        {"primary, extended, two logical drives",
         four_partitions(),
         {{0, 0, 1}, {ext, 2, 3}, {lba_of(12, 0, 1), 4, -1}}},
        {"first EBR holds no logical drive: it lies at the extended partition's start",
         no_first_logical,
         {{0, 0, 1}, {ext, -1, 3}, {lba_of(12, 0, 1), 4, -1}}},
        // A table read from another tool's disk may hold the extended
        // partition in the MBR's first slot; the MBR still goes to sector 1.
        {"MBR whose first slot is the extended partition",
         {slot(kExtended, SLOT_EXTENDED), empty_slot(), slot(kLogical1, SLOT_LOGICAL, ext), empty_slot()},
         {{0, 0, -1}, {ext, 2, -1}}},
        {"empty table", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case starts the write count at zero and the disk blank.
        dtest::Rig rig;
        const auto disks = rig.blank_disks({20});
        rig.install(disks);
        active_drive = 0x80;
        // The end slot follows the last slot of the case, so for the empty table it is slot 0 and
        // no write at all is expected.
        set_table(c.slots);
        const P zero{};
        write_part();
        EXPECT_EQ(rig.images_[0]->writes(), c.sectors.size());
        for (const Written& w : c.sectors) {
            SCOPED_TRACE(testing::Message() << "LBA " << w.lba);
            expect_table_sector(read_lba(disks[0].path, w.lba), w.first < 0 ? zero : c.slots[size_t(w.first)],
                                w.second < 0 ? zero : c.slots[size_t(w.second)]);
        }
    }
}

TEST(WritePart, WritesTheActiveDrive) {
    dtest::Rig rig;
    const auto disks = rig.blank_disks({10, 10});
    rig.install(disks);
    // Drive 0x81 is the second hard disk, images_[1]; the first must see no write.
    active_drive = 0x81;
    set_table({slot(kPrimary, SLOT_PRIMARY), empty_slot()});
    write_part();
    EXPECT_EQ(rig.images_[0]->writes(), 0u);
    EXPECT_EQ(rig.images_[1]->writes(), 1u);
}

TEST(WriteBoot, PutsTheLoaderAndTheSignatureAndNothingElse) {
    Sector s;
    // The filler differs from zero, so a write_boot that cleared the entry area between the loader
    // and the signature would be caught.
    s.fill(0xC3);
    write_boot(s.data());
    EXPECT_EQ(std::memcmp(s.data(), boot_loader_image, BOOT_LOADER_BYTES), 0);
    for (size_t i = BOOT_LOADER_BYTES; i < 510; ++i) ASSERT_EQ(s[i], 0xC3) << i;
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
    // The loader shows its texts from where the build put them.
    EXPECT_STREQ(reinterpret_cast<const char*>(s.data() + BOOT_MSG_INVALID), "Invalid partition table");
    EXPECT_STREQ(reinterpret_cast<const char*>(s.data() + BOOT_MSG_ERROR), "Error loading operation system");
    EXPECT_STREQ(reinterpret_cast<const char*>(s.data() + BOOT_MSG_MISSING), "Missing operating system");
}

}  // namespace

namespace {

using dtest::table_sector;

std::vector<uint8_t> whole_image(const std::string& path) {
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return bytes;
}

// A table sector whose first entry is unused and whose second links on.
Sector link_only(const Entry& link) {
    // Entry 0 stays zero, so this sector has a link but no drive that could show where the sector
    // itself lies.
    Sector s = table_sector({});
    dtest::put_entry(s, 1, link);
    return s;
}

// A table read and written back unchanged leaves every entry and every other
// sector as it was; only the loader area of the table sectors changes.
TEST(WritePart, TableReadAndWrittenBackKeepsTheDisk) {
    const Entry ext{0x05, 2, 0, 1, 9, 63, 32};
    // In the last case the EBR at cylinder 5 has an empty first slot. Neither that slot nor the
    // start of the extended partition, cylinder 2, gives its place, so a writer that fell back on
    // the latter would overwrite the first EBR.
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, Sector>> sectors;
    } cases[] = {
        {"the program's own layout",
         {{0, table_sector({{0x06, 0, 1, 1, 1, 63, 32}, ext})},
          {lba_of(2, 0, 1), table_sector({{0x04, 2, 1, 1, 4, 63, 32}, {0x05, 5, 0, 1, 9, 63, 32}})},
          {lba_of(5, 0, 1), table_sector({{0x01, 5, 1, 1, 9, 63, 32}})}}},
        {"last logical drive of another type",
         {{0, table_sector({{0x06, 0, 1, 1, 1, 63, 32}, ext})},
          {lba_of(2, 0, 1), table_sector({{0x83, 2, 1, 1, 9, 63, 32}})}}},
        {"two primaries", {{0, table_sector({{0x06, 0, 1, 1, 4, 63, 32}, {0x01, 5, 0, 1, 9, 63, 32}})}}},
        {"an EBR past the first that holds no logical drive",
         {{0, table_sector({{0x06, 0, 1, 1, 1, 63, 32}, ext})},
          {lba_of(2, 0, 1), table_sector({{0x04, 2, 1, 1, 4, 63, 32}, {0x05, 5, 0, 1, 9, 63, 32}})},
          {lba_of(5, 0, 1), link_only({0x05, 7, 0, 1, 9, 63, 32})},
          {lba_of(7, 0, 1), table_sector({{0x06, 7, 1, 1, 9, 63, 32}})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dtest::Rig rig;
        const std::string p = rig.dir_.file("round.img");
        dtest::make_image(p, 10);
        for (const auto& [lba, sec] : c.sectors) dtest::write_sector(p, lba, sec);
        const std::vector<uint8_t> before = whole_image(p);
        rig.install({{p, pc::Chs{10, dtest::kHeads, dtest::kSectors}}});
        active_drive = 0x80;
        get_part_tbl(0x80);
        write_part();
        EXPECT_EQ(rig.images_[0]->writes(), c.sectors.size());
        const std::vector<uint8_t> after = whole_image(p);
        std::vector<bool> table(before.size() / 512);
        for (const auto& [lba, sec] : c.sectors) table[lba] = true;
        for (size_t i = 0; i < before.size(); ++i) {
            // Only bytes below PART_ENTRY_OFFSET in a table sector may differ; its entries and
            // signature are still compared, as is every byte of the other sectors.
            if (table[i / 512] && i % 512 < PART_ENTRY_OFFSET) continue;
            ASSERT_EQ(after[i], before[i]) << "sector " << i / 512 << ", byte " << i % 512;
        }
    }
}

}  // namespace
