// Tables that fdisk and sfdisk laid out, and chains cut short: only a table
// read whole and laid out the way this program lays them out is changed;
// the others are shown with a message (90: another layout, 91: not read
// whole), refused with it by Create and Delete, and wiped only by the quick
// format, at the sectors read.
#include "tests/diskutil/ops_fixture.h"

using namespace otest;

namespace {

constexpr int kCylinders = 20;
constexpr uint32_t kCyl = kHeads * kSectors;

// Runs a partitioning tool on the image with `input` on its standard input.
void tool(const std::string& cmd, const std::string& input) {
    int status = -1;
    const std::string out = run_cmd("printf '" + input + "' | " + cmd, &status);
    ASSERT_EQ(status, 0) << cmd << "\n" << out;
}

constexpr int kMapsMessage = 0;  // the program's own layout, read whole: no message
constexpr int kForeign = 90;
constexpr int kCut = 91;

struct Disk {
    const char* name;
    const char* needs;
    std::function<void(const std::string&)> make;
    int message;                       // kMapsMessage, kForeign or kCut
    std::set<uint32_t> table_sectors;  // what the program reads as its table
    std::set<uint32_t> unreadable = {};
};

// The program's own layout: a primary on cylinders 0-4, the extended
// partition over 5-19, logical drives on 5-8 and 9-19, the second EBR as
// `second` makes it.
void own_layout(const std::string& img, const std::function<Sector()>& second) {
    write_sector(img, 0, table_sector({{0x06, 0, 1, 1, 4, 63, 32}, {0x05, 5, 0, 1, 19, 63, 32}}));
    write_sector(img, 5 * kCyl, table_sector({{0x01, 5, 1, 1, 8, 63, 32}, {0x05, 9, 0, 1, 19, 63, 32}}, 5 * kCyl, 5 * kCyl));
    write_sector(img, 9 * kCyl, second());
}

Sector own_second_ebr() { return table_sector({{0x04, 9, 1, 1, 19, 63, 32}}, 9 * kCyl); }

void wipe_signature(const std::string& img, uint32_t lba) {
    Sector s{};
    const int fd = ::open(img.c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, s.data(), 512, off_t{lba} * 512), 512);
    ::close(fd);
    s[510] = s[511] = 0;
    write_sector(img, lba, s);
}

const std::string kFdisk = "fdisk -H 64 -S 32 ";
const std::string kSfdisk = "sfdisk --no-reread --no-tell-kernel -q ";

const Disk kDisks[] = {
    {"fdisk: two primaries, an extended partition and a logical drive", "fdisk",
     [](const std::string& img) {
         tool(kFdisk + img, "n\\np\\n1\\n\\n+4M\\nn\\np\\n2\\n\\n+4M\\nn\\ne\\n3\\n\\n\\nn\\n\\n+4M\\nw\\n");
     },
     kForeign, {0, 18432}},
    {"an MBR of 83h, 4Ah, FFh and 07h", "sfdisk",
     [](const std::string& img) {
         tool(kSfdisk + img, "2048,4096,83\\n6144,4096,4a\\n10240,4096,ff\\n14336,4096,7\\n");
     },
     kForeign, {0}},
    {"fdisk in sectors with this geometry: the EBR a cylinder before its drive", "fdisk",
     [](const std::string& img) {
         tool("fdisk -u=sectors -H 64 -S 32 " + img,
              "n\\np\\n1\\n2048\\n10239\\nt\\n6\\nn\\ne\\n2\\n10240\\n\\nn\\n12288\\n20479\\nt\\n5\\n6\\nw\\n");
     },
     kMapsMessage, {0, 10240}},
    {"an MBR holding only an extended partition", "fdisk",
     [](const std::string& img) { tool(kFdisk + img, "n\\ne\\n1\\n\\n\\nn\\n\\n+4M\\nt\\n5\\n6\\nw\\n"); }, kForeign,
     {0, 2048}},
    // Its link names sector 35 of a track, which this drive does not have:
    // the chain cannot be followed past the MBR.
    {"sfdisk's own layout: corners for 255 heads of 63 sectors", "sfdisk",
     [](const std::string& img) { tool(kSfdisk + img, "2048,8192,6\\n10240,,5\\n12288,8192,6\\n"); }, kCut, {0}},
    // Laid out by hand with this geometry's corners, EBRs at head 0 as this
    // program puts them, but where Create would see room that a drive holds.
    {"a chain out of disk order: the second logical drive lies before the first", "sh",
     [](const std::string& img) {
         write_sector(img, 0, table_sector({{0x06, 0, 1, 1, 4, 63, 32}, {0x05, 5, 0, 1, 19, 63, 32}}));
         write_sector(img, 10240,
                      table_sector({{0x06, 12, 1, 1, 19, 63, 32}, {0x05, 6, 0, 1, 8, 63, 32}}, 10240, 10240));
         write_sector(img, 12288, table_sector({{0x01, 6, 1, 1, 8, 63, 32}}, 12288, 10240));
     },
     kForeign, {0, 10240, 12288}},
    {"a primary partition that runs into the extended partition", "sh",
     [](const std::string& img) {
         write_sector(img, 0, table_sector({{0x06, 0, 1, 1, 9, 63, 32}, {0x05, 5, 0, 1, 19, 63, 32}}));
     },
     kForeign, {0}},
    {"an extended partition that runs past the end of the disk", "sh",
     [](const std::string& img) {
         write_sector(img, 0, table_sector({{0x06, 0, 1, 1, 4, 63, 32}, {0x05, 5, 0, 1, 39, 63, 32}}));
     },
     kForeign, {0}},
    // Chains that could not be read whole: what was read is shown, with 91.
    {"the program's own layout, its second EBR unreadable", "sh",
     [](const std::string& img) { own_layout(img, own_second_ebr); }, kCut, {0, 5 * kCyl}, {9 * kCyl}},
    {"the program's own layout, its first EBR unreadable", "sh",
     [](const std::string& img) { own_layout(img, own_second_ebr); }, kCut, {0}, {5 * kCyl}},
    {"the program's own layout, its second EBR without 55h AAh", "sh",
     [](const std::string& img) {
         own_layout(img, own_second_ebr);
         wipe_signature(img, 9 * kCyl);
     },
     kCut, {0, 5 * kCyl}},
    {"the program's own layout, its second EBR linking back to the first", "sh",
     [](const std::string& img) {
         own_layout(img, [] {
             return table_sector({{0x04, 9, 1, 1, 15, 63, 32}, {0x05, 5, 0, 1, 19, 63, 32}}, 9 * kCyl, 5 * kCyl);
         });
     },
     kCut, {0, 5 * kCyl, 9 * kCyl}},
    {"fdisk: two logical drives, the second's EBR without 55h AAh", "fdisk",
     [](const std::string& img) {
         tool(kFdisk + img, "n\\np\\n1\\n\\n+4M\\nn\\np\\n2\\n\\n+4M\\nn\\ne\\n3\\n\\n\\nn\\n\\n+4M\\nn\\n\\n+4M\\nw\\n");
         wipe_signature(img, 28672);
     },
     kCut, {0, 18432}},
    // No such case: an extended partition whose first EBR the program has not
    // written yet (it holds no logical drive).
    {"the program's own layout, an extended partition holding nothing yet", "sh",
     [](const std::string& img) {
         write_sector(img, 0, table_sector({{0x06, 0, 1, 1, 4, 63, 32}, {0x05, 5, 0, 1, 19, 63, 32}}));
     },
     kMapsMessage, {0}},
};

struct Op {
    const char* name;
    uint16_t key;  // on the main menu
};

class ForeignRig : public OpsRig {
public:
    explicit ForeignRig(const Disk& d) : OpsRig(kCylinders), disk_(d) { d.make(path); }
    void start() {
        OpsRig::start();
        for (uint32_t lba : disk_.unreadable) images_[0]->mark_unreadable(lba);
    }

    // Whether row 24 shows `msg` as the prompt and status line does, while
    // the program waits: from column 1 in 70h, with nothing else on the row.
    void expect_status_line(int msg) {
        EXPECT_EQ(row(24), std::string(" ") + MsgPtr[msg]);
        for (size_t i = 0; i < std::strlen(MsgPtr[msg]); ++i)
            EXPECT_EQ(attr(24, 1 + static_cast<int>(i)), ATR_REVERSE) << "column " << 1 + i;
    }

private:
    const Disk& disk_;
};

// View shows every table as read; when it cannot be changed it says why on
// row 24, then blanks the row for "Strike any key to continue.".
TEST(ForeignTables, ViewShowsEveryTableAndSaysWhyItCannotBeChanged) {
    for (const Disk& d : kDisks) {
        SCOPED_TRACE(d.name);
        if (!have(d.needs)) GTEST_SKIP() << d.needs << " is not installed";
        ForeignRig rig(d);
        rig.start();
        uint64_t bells = 0;
        rig.fe_.script.push_back({KEY_F5, [&] { bells = rig.bells(); }});
        if (d.message != kMapsMessage) {
            rig.fe_.script.push_back({KEY_ENTER, [&] {
                                          rig.expect_status_line(d.message);
                                          EXPECT_EQ(rig.bells(), bells + 1) << "one beep with the message";
                                      }});
        }
        rig.keys({KEY_ENTER, KEY_F9});
        EXPECT_EQ(rig.run(), 0);
        const auto& w = rig.fe_.waits;
        ASSERT_EQ(w.size(), d.message == kMapsMessage ? 3u : 4u);
        EXPECT_EQ(w[1][8].substr(0, 3), "  1") << "the list is drawn";
        EXPECT_EQ(w[1][22], w[0][22]) << "the drive box stays as it was";
        const std::vector<std::string>& last = w[w.size() - 2];
        EXPECT_EQ(last[24], std::string(25, ' ') + rtrim(MsgPtr[22])) << "row 24 holds nothing else";
        if (d.message != kMapsMessage) {
            EXPECT_EQ(w[1][24], std::string(" ") + MsgPtr[d.message]);
            EXPECT_EQ(w[2][8], w[1][8]) << "the list stays";
        }
        std::set<uint32_t> read(tbl_sect, tbl_sect + tbl_sect_no);
        std::set<uint32_t> read_lba;
        for (uint16_t cs : read) read_lba.insert(lba_of((cs & 0xC0) << 2 | cs >> 8, 0, cs & 0x3F));
        EXPECT_EQ(read_lba, d.table_sectors);
    }
}

// Create and Delete refuse a table they cannot change with the reason, and
// write nothing.
TEST(ForeignTables, CreateAndDeleteRefuseWhatTheyCannotChange) {
    const Op ops[] = {{"Create", KEY_F3}, {"Delete", KEY_F4}};
    for (const Disk& d : kDisks) {
        if (d.message == kMapsMessage) continue;
        if (!have(d.needs)) GTEST_SKIP() << d.needs << " is not installed";
        for (const Op& op : ops) {
            SCOPED_TRACE(testing::Message() << d.name << ": " << op.name);
            ForeignRig rig(d);
            rig.start();
            const std::vector<uint8_t> before = rig.snapshot();
            rig.keys({op.key});
            rig.fe_.script.push_back({KEY_ENTER, [&] { rig.expect_status_line(d.message); }});
            rig.keys({KEY_F9});
            EXPECT_EQ(rig.run(), 0);
            EXPECT_TRUE(changed(before, rig.snapshot()).empty());
            EXPECT_EQ(reboot, 0);
        }
    }
}

// An unpartitioned disk (an MBR without 55h AAh) is no such case: View says
// there is no partition, Create offers the disk.
TEST(ForeignTables, AnUnpartitionedDiskGetsNoMessage) {
    OpsRig rig(kCylinders);  // every sector a pattern, none signed
    rig.start();
    rig.keys({KEY_F5, KEY_ENTER, KEY_F3});
    EXPECT_EQ(rig.run(), kStillWaiting);
    const auto& w = rig.fe_.waits;
    ASSERT_EQ(w.size(), 4u);  // the menu, View, the menu, Create's size field
    EXPECT_EQ(w[1][12], std::string(15, ' ') + MsgPtr[23]);
    EXPECT_EQ(w[3][20].substr(17, 11), "Available :") << "Create offers the disk";
    for (const auto& screen : w) {
        EXPECT_EQ(screen[24].find(MsgPtr[90]), std::string::npos);
        EXPECT_EQ(screen[24].find(MsgPtr[91]), std::string::npos);
    }
}

// The quick format zeroes exactly the table sectors that were read.
TEST(ForeignTables, QuickFormatZeroesTheTableSectorsRead) {
    if (!have("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
    for (const Disk& d : kDisks) {
        SCOPED_TRACE(d.name);
        if (!have(d.needs)) GTEST_SKIP() << d.needs << " is not installed";
        ForeignRig rig(d);
        rig.start();
        const std::vector<uint8_t> before = rig.snapshot();
        rig.keys({KEY_ALT_F10, 0x1579, KEY_F9, KEY_ALT_F10});  // y
        EXPECT_EQ(rig.run(), 0);
        const std::vector<uint8_t> after = rig.snapshot();
        EXPECT_EQ(changed(before, after), d.table_sectors);
        for (uint32_t lba : d.table_sectors) EXPECT_EQ(sector_of(after, lba), Sector{}) << lba;
        std::string raw;
        EXPECT_TRUE(sfdisk_parts(rig.path, &raw).empty()) << raw;
    }
}

// The disk whose table maps although another tool made it: its EBR sits a
// cylinder before its logical drive, and goes back where it was read from.
class FdiskSectorMode : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("fdisk") || !have("sfdisk")) GTEST_SKIP() << "fdisk or sfdisk is not installed";
    }
    const Disk& disk = kDisks[2];  // "fdisk in sectors with this geometry"
};

TEST_F(FdiskSectorMode, CreateAddsALogicalDriveBehindTheOne) {
    ForeignRig rig(disk);
    rig.start();
    const std::vector<uint8_t> before = rig.snapshot();
    // The rest of the disk offered and taken, then "All capacity allocated."
    rig.keys({KEY_F3, KEY_ENTER, KEY_ENTER, KEY_F9, KEY_ALT_F10});
    EXPECT_EQ(rig.run(), 0);
    const std::vector<uint8_t> after = rig.snapshot();
    const uint32_t new_ebr = 10 * kCyl, new_drive = new_ebr + 32, new_size = 10 * kCyl - 32;
    std::set<uint32_t> allowed = {0, 10240, new_ebr};
    const std::set<uint32_t> fill = fill_of(new_drive, new_size);
    allowed.insert(fill.begin(), fill.end());
    for (uint32_t lba : changed(before, after)) EXPECT_TRUE(allowed.count(lba)) << "stray write at " << lba;
    for (uint32_t lba : fill) EXPECT_TRUE(all_f6(after, lba)) << lba;
    EXPECT_EQ(std::memcmp(after.data() + 10240 * 512 + 253, before.data() + 10240 * 512 + 253, 193), 0);
    const std::map<int, Part> expected = {{1, {2048, 8192, "6"}},
                                          {2, {10240, 30720, "5"}},
                                          {5, {12288, 8192, "6"}},
                                          {6, {new_drive, new_size, "1"}}};
    EXPECT_EQ(sfdisk_parts(rig.path), expected);
}

TEST_F(FdiskSectorMode, DeleteEmptiesTheEbrWhereItWasRead) {
    ForeignRig rig(disk);
    rig.start();
    const std::vector<uint8_t> before = rig.snapshot();
    rig.keys({KEY_F4, ch('d'), KEY_ENTER, KEY_F9, KEY_ENTER, KEY_F9, KEY_ALT_F10});
    EXPECT_EQ(rig.run(), 0);
    const std::vector<uint8_t> after = rig.snapshot();
    EXPECT_EQ(changed(before, after), (std::set<uint32_t>{0, 10240}));
    const std::map<int, Part> expected = {{1, {2048, 8192, "6"}}, {2, {10240, 30720, "5"}}};
    EXPECT_EQ(sfdisk_parts(rig.path), expected);
    // The logical drive's first sector, a cylinder on, is as it was.
    EXPECT_EQ(sector_of(after, 12288), sector_of(before, 12288));
}

}  // namespace
