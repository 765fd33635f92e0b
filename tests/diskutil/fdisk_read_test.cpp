// Tables written by util-linux fdisk in its DOS-compatible cylinder mode are
// read with the right slots, letters, cylinders and sizes.
#include <cstdio>
#include <cstdlib>

#include "tests/diskutil/diskutil_fixture.h"

using namespace dtest;

namespace {

// The shell exits non-zero when it can't find the tool, so a missing fdisk gives false.
bool have_fdisk() { return std::system("fdisk --version >/dev/null 2>&1") == 0; }

// Runs fdisk on `image` with the commands on its standard input.
bool fdisk(const std::string& image, const std::string& commands) {
    // The heads and sectors must match the geometry that install() gives the driver, or the
    // cylinder numbers checked below would not agree.
    const std::string cmd = "fdisk -c=dos -u=cylinders -H 64 -S 32 '" + image + "' >/dev/null 2>&1";
    FILE* p = ::popen(cmd.c_str(), "w");
    if (!p) return false;
    std::fputs(commands.c_str(), p);
    // pclose waits for fdisk to exit, so the table is in the image before the driver opens it.
    return ::pclose(p) == 0;
}

class FdiskReadTest : public DiskutilTest {
protected:
    void SetUp() override {
        if (!have_fdisk()) GTEST_SKIP() << "fdisk is not installed";
        image_ = dir_.file("fdisk.img");
        make_image(image_, 40);
        // fdisk counts cylinders from 1: primary 1-10, extended over the rest,
        // logical drives 11-20, 21-30, 31-40; then the types 6, 4, 1, 4Ah.
        ASSERT_TRUE(fdisk(image_,
                          "n\np\n1\n\n10\n"
                          "n\ne\n2\n\n\n"
                          "n\nl\n\n20\n"
                          "n\nl\n\n30\n"
                          "n\nl\n\n\n"
                          "t\n1\n6\nt\n5\n4\nt\n6\n1\nt\n7\n4a\n"
                          "w\n"));
        install({{image_, pc::Chs{40, kHeads, kSectors}}});
    }
    std::string image_;
};

TEST_F(FdiskReadTest, SlotsLettersCylindersAndSizes) {
    // The table reader is called directly here, not through run(), so the drive globals are filled
    // in by hand.
    active_drive = 0x80;
    drive = scsi_drive{kHeads, 0x80, kSectors, 512, 40, 0};
    EXPECT_EQ(get_part_tbl(0x80), 4);
    EXPECT_EQ(pri_no[0], 1);
    EXPECT_EQ(dos_p[0], 2);
    EXPECT_EQ(j_p[0], 1);
    // Cylinders count from 0 here, so fdisk's 1-10 becomes 0-9. A cylinder is 2048 sectors, and
    // the sizes fit whole megabytes plus one: a drive of 10 cylinders less its first 32 sectors
    // has 20448 sectors, 9 + 1 = 10, while a link over all 20480 gives 11 and an empty slot 1.
    const struct {
        int slot, kind;
        uint8_t type, letter;
        uint16_t start, end;
        uint32_t mb;
    } cases[] = {
        {0, SLOT_PRIMARY, 0x06, 'C', 0, 9, 10},   {1, SLOT_EXTENDED, 0x05, 0, 10, 39, 31},
        {2, SLOT_LOGICAL, 0x04, 'D', 10, 19, 10}, {3, SLOT_EXTENDED, 0x05, 0, 20, 29, 11},
        {4, SLOT_LOGICAL, 0x01, 'E', 20, 29, 10}, {5, SLOT_EXTENDED, 0x05, 0, 30, 39, 11},
        {6, SLOT_4A, 0x4A, 'F', 30, 39, 10},      {7, SLOT_EMPTY, 0x00, 0, 0, 0, 1},
        {8, SLOT_END, 0xFF, 0, 1023, 1023, 0},
    };
    // Advances only for lettered slots: slots 0, 2, 4 and 6 are rows 0 to 3 of part.
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot);
        const P& s = part_tbl[c.slot];
        EXPECT_EQ(s.id, c.kind);
        EXPECT_EQ(s.type, c.type);
        if (c.kind == SLOT_END) continue;
        get_cyn_size(&s);
        EXPECT_EQ(start_cyn, c.start);
        EXPECT_EQ(end_cyn, c.end);
        EXPECT_EQ(capaty, c.mb);
        if (c.letter) {
            EXPECT_EQ(part[row].d_id, c.letter);
            EXPECT_EQ(part[row].s_cyn, c.start);
            EXPECT_EQ(part[row].e_cyn, c.end);
            ++row;
        }
    }
}

TEST_F(FdiskReadTest, ViewScreen) {
    // A screen is saved before its key is delivered, so waits[1] is what F5 brought up.
    keys({KEY_F5, KEY_ENTER, KEY_F9});
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(fe_.waits.size(), 3u);
    const std::vector<std::string> expect = {
        "Part. Start  End  Drive  Cap. Boot",
        "  1       0    9    C:    10   No",
        "  2      10   19    D:    10   No",
        "  3      20   29    E:    10   No",
        "  4      30   39    F:    10   No",
    };
    for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(fe_.waits[1][7 + i], expect[i]) << "row " << 7 + i;
    // The row below the fourth drive is blank, so the extended partitions get no line.
    EXPECT_EQ(fe_.waits[1][12], "");
}

}  // namespace
