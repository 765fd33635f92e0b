// Other tools judge the disks the program partitions: util-linux reads the
// tables Create and Delete leave, mtools formats and fills a logical drive,
// and the quick format leaves a disk they take for unpartitioned.
#include <sstream>

#include "tests/diskutil/ops_fixture.h"

using namespace otest;

namespace {

constexpr uint32_t kCyl = kHeads * kSectors;
constexpr int kCylinders = 100;

// Create on a blank disk of 100 cylinders: a primary of 20 MB, logical
// drives of 40 and 15 MB, then the offered rest, until no room is left.
void create_disk(OpsRig& rig) {
    rig.start();
    rig.keys({KEY_F3});
    for (int mb : {20, 40, 15}) {
        type_number(rig, mb);
        rig.keys({KEY_ENTER});
    }
    rig.keys({KEY_ENTER, KEY_ENTER, KEY_F9, KEY_ALT_F10});
    ASSERT_EQ(rig.run(), 0);
}

const uint32_t kEbr[] = {20 * kCyl, 60 * kCyl, 75 * kCyl};
const std::map<int, Part> kCreated = {
    {1, {32, 20 * kCyl - 32, "4"}},
    {2, {20 * kCyl, 80 * kCyl, "5"}},
    {5, {kEbr[0] + 32, 40 * kCyl - 32, "6"}},
    {6, {kEbr[1] + 32, 15 * kCyl - 32, "1"}},
    {7, {kEbr[2] + 32, 25 * kCyl - 32, "4"}},
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

TEST(Tools, SfdiskAndFdiskListWhatCreateMade) {
    if (!have("sfdisk") || !have("fdisk")) GTEST_SKIP() << "fdisk or sfdisk is not installed";
    OpsRig rig(kCylinders, false);
    create_disk(rig);
    std::string raw;
    EXPECT_EQ(sfdisk_parts(rig.path, &raw), kCreated) << raw;

    const std::string out = run_cmd("fdisk -l " + rig.path);
    for (const auto& [n, p] : kCreated) {
        SCOPED_TRACE(n);
        std::string line;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l.rfind(rig.path + std::to_string(n) + " ", 0) == 0) line = l;
        const auto w = words(line);  // Device Start End Sectors Size Id Type: no boot mark
        ASSERT_GE(w.size(), 6u) << out;
        EXPECT_EQ(w[1], std::to_string(p.start));
        EXPECT_EQ(w[2], std::to_string(p.start + p.size - 1));
        EXPECT_EQ(w[3], std::to_string(p.size));
        EXPECT_EQ(w[5], p.type);
    }

    // The EBRs at head 0 of each logical drive's cylinder, the chain in order.
    const std::vector<uint8_t> img = image(rig.path);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Sector s = sector_of(img, kEbr[i]);
        EXPECT_EQ(s[510], 0x55);
        EXPECT_EQ(s[511], 0xAA);
        EXPECT_EQ(le32_get(s.data() + 0x1BE + 8), 32u) << "the drive starts a track after its EBR";
        const uint32_t link = le32_get(s.data() + 0x1CE + 8);
        EXPECT_EQ(link, i < 2 ? kEbr[i + 1] - kEbr[0] : 0u) << "links count from the extended partition";
    }
}

TEST(Tools, MtoolsFormatsALogicalDriveAndCopiesAFileInAndOut) {
    if (!have("mformat") || !have("mcopy") || !have("sfdisk")) GTEST_SKIP() << "mtools or sfdisk is not installed";
    OpsRig rig(kCylinders, false);
    create_disk(rig);
    const Part& d = kCreated.at(6);
    const std::string drive = rig.path + "@@" + std::to_string(uint64_t{d.start} * 512);
    const std::vector<uint8_t> before = rig.snapshot();
    int status = -1;
    std::string out = run_cmd("mformat -i " + drive + " -T " + std::to_string(d.size) + " -h 64 -s 32 -H 32 ::", &status);
    ASSERT_EQ(status, 0) << out;
    for (uint32_t lba : changed(before, rig.snapshot()))
        EXPECT_TRUE(lba >= d.start && lba < d.start + d.size) << "mformat wrote outside the drive at " << lba;

    const std::string in = rig.dir_.file("in.txt"), back = rig.dir_.file("back.txt");
    std::ofstream(in) << "a file on a logical drive that diskutil made\n";
    out = run_cmd("mcopy -i " + drive + " " + in + " ::NOTE.TXT", &status);
    ASSERT_EQ(status, 0) << out;
    out = run_cmd("mcopy -n -i " + drive + " ::NOTE.TXT " + back, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(image(back), image(in));
    EXPECT_EQ(sfdisk_parts(rig.path), kCreated) << "the table is as it was";
}

TEST(Tools, DeleteOfTheMiddleDriveAndTheQuickFormat) {
    if (!have("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
    OpsRig rig(kCylinders, false);
    create_disk(rig);
    // D:, E:, F: are the logical drives; E: goes.
    rig.fe_.waits.clear();
    rig.keys({KEY_F4, ch('e'), KEY_ENTER, KEY_F9, KEY_ENTER, KEY_F9, KEY_ALT_F10});
    ASSERT_EQ(rig.run(), 0);
    std::map<int, Part> expected = kCreated;
    expected[6] = kCreated.at(7);
    expected.erase(7);
    std::string raw;
    EXPECT_EQ(sfdisk_parts(rig.path, &raw), expected) << raw;
    const Sector ebr1 = sector_of(image(rig.path), kEbr[0]);
    EXPECT_EQ(le32_get(ebr1.data() + 0x1CE + 8), kEbr[2] - kEbr[0]) << "the first EBR links past the removed drive";

    rig.keys({KEY_ALT_F10, 0x1559, KEY_F9, KEY_ALT_F10});
    ASSERT_EQ(rig.run(), 0);
    EXPECT_TRUE(sfdisk_parts(rig.path, &raw).empty()) << raw;
    EXPECT_NE(run_cmd("sfdisk --dump " + rig.path).find("does not contain a recognized partition table"),
              std::string::npos);
}

}  // namespace
