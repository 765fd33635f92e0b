// Image volumes of BIOS floppies made by mtools, back onto another floppy
// and compared byte for byte by the host's cmp.
#include <cstdlib>

#include "tests/tapeutil/archive/archive_fixture.h"
#include "tests/support/tap_reader.h"

namespace {

using namespace archivetest;
using namespace taptest;

// The newline ties the match to the end of a message, but its start is free: a match may begin in
// mid-line.
bool has(const std::string& all, const std::string& line) { return all.find(line + "\n") != std::string::npos; }

class ImageTest : public ArchiveTest {
protected:
    // Makes a 1,440 KB image, that is 2,880 sectors of 512 bytes. An ASSERT in this helper returns
    // from the helper only, so a caller goes on to its next line after a failure.
    void formatted(const fs::path& image, bool with_files) {
        const std::string i = image.string();
        ASSERT_EQ(std::system(("mformat -C -i '" + i + "' -f 1440 :: 2>/dev/null").c_str()), 0) << "mformat";
        if (with_files) {
            write_file(dir / "src.bin", pattern(300000, 5));
            ASSERT_EQ(std::system(("mcopy -i '" + i + "' '" + (dir / "src.bin").string() + "' ::SRC.BIN").c_str()), 0);
        }
    }
    // In image mode the first byte of the path holds the BIOS drive number itself, 0 or 1 for the
    // two floppies, not a letter.
    void image_mode(uint8_t drive_number) {
        settings.image_mode = 1;
        settings.path[0] = static_cast<char>(drive_number);
    }
};

TEST_F(ImageTest, FloppyImageBacksUpAndRestoresOntoAnotherFloppy) {
    if (std::system("command -v mformat >/dev/null") != 0) GTEST_SKIP() << "mtools missing";
    formatted(dir / "a.img", true);
    // Left without the file, so that the cmp below can succeed only if the restore really wrote
    // the sectors.
    formatted(dir / "b.img", false);
    floppy(0, dir / "a.img");
    floppy(1, dir / "b.img");
    start();
    image_mode(0);
    keys("Y\r");
    backup_image_cmd();
    EXPECT_EQ(messages().back(), "2880 Sectors backuped.");
    const auto t = read_tap(tape_path.string());
    ASSERT_EQ(t.size(), 2882u);  // header, one block a sector, filemark
    EXPECT_EQ(t[0].data[6], 1);
    // The geometry as the header keeps it, cylinders low byte first: 80 x 2 x 18 gives the 2,880
    // sectors.
    EXPECT_EQ(t[0].data[22] | t[0].data[23] << 8, 80);
    EXPECT_EQ(t[0].data[24], 2);
    EXPECT_EQ(t[0].data[26], 18);

    // From here on the second floppy is the drive in use: the restore writes it and the verify
    // reads it back against the tape.
    image_mode(1);
    keys("Y\r");
    restore_cmd();
    EXPECT_EQ(messages().back(), "2880 Sectors restored.");
    EXPECT_EQ(std::system(("cmp -s '" + (dir / "a.img").string() + "' '" + (dir / "b.img").string() + "'").c_str()), 0);

    verify_cmd();
    EXPECT_EQ(messages().back(), "2880 Sectors matched.");

    key_when("Any key to continue...", '\x1b');
    list_tape_cmd();
    const std::string s = all_messages();
    EXPECT_TRUE(has(s, "***** 0")) << s;
    EXPECT_NE(s.find("EB 3C 90"), std::string::npos) << s;  // the boot sector's jump
}

TEST_F(ImageTest, DifferingSectorAnsweredNoEndsTheVerifyThere) {
    if (std::system("command -v mformat >/dev/null") != 0) GTEST_SKIP() << "mtools missing";
    formatted(dir / "a.img", true);
    floppy(0, dir / "a.img");
    start();
    image_mode(0);
    keys("Y\r");
    backup_image_cmd();
    messages();
    {
        // Opened for reading as well as writing, since output alone would truncate the image. The
        // byte changed is number 7 of sector 100, at offset 51,207, and the tape keeps the sector
        // as it was at the backup.
        std::fstream f(dir / "a.img", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100 * 512 + 7);
        f.put('\x55');
    }
    // One answer is supplied for one question. A verify that went on and asked again would run out
    // of keys, and the exception is turned into a failure here.
    key_when("Sector mismatched. Continue? [Y/N]", 'N');
    try {
        verify_cmd();
    } catch (const pc::ScriptExhausted&) {
        ADD_FAILURE() << "asked again";
    }
    const std::string s = all_messages();
    EXPECT_TRUE(has(s, "1 Sectors mismatched.")) << s;
    // Sectors 0 to 99 come before the changed one; nothing after it is counted.
    EXPECT_TRUE(has(s, "100 Sectors matched.")) << s;
}

// A floppy of random bytes under a boot sector that gives 80 x 2 x 18.
std::vector<uint8_t> random_floppy(uint32_t seed) {
    std::vector<uint8_t> img(1474560);
    for (uint8_t& b : img) {
        // Unsigned arithmetic wraps at 32 bits, so a seed gives the same image on every run, and
        // different seeds tell the two floppies apart.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    // Pairs of offset and value: total sectors, sectors per track, heads. 2880 / (18 x 2) gives
    // the 80 cylinders.
    const uint16_t fields[][2] = {{19, 2880}, {24, 18}, {26, 2}};
    for (const auto& [at, v] : fields) img[at] = static_cast<uint8_t>(v), img[at + 1u] = static_cast<uint8_t>(v >> 8);
    return img;
}

// An image volume cut without its filemark, 1810 sectors in: the append
// closes it behind its last sector block, and the image still reads there
// (up to its last whole track, as a restore and a verify read it).
TEST_F(ImageTest, AppendClosesAnImageVolumeCutWithoutItsFilemark) {
    const std::vector<uint8_t> a = random_floppy(1), b = random_floppy(2);
    write_file(dir / "a.img", a);
    write_file(dir / "b.img", b);
    // 100 whole tracks of 18 sectors are 1,800; the 10 sectors left over belong to a track that
    // was cut.
    constexpr size_t kept = 1810;
    TapWriter tape;
    std::vector<uint8_t> header = header_block("IMG", 4, 1);
    header[22] = 80, header[24] = 2, header[26] = 18;
    tape.block(header);
    for (size_t i = 0; i < kept; ++i) tape.block(std::vector<uint8_t>(a.begin() + i * 512, a.begin() + (i + 1) * 512));
    tape.save(tape_path.string());
    floppy(0, dir / "a.img");
    floppy(1, dir / "b.img");
    start();

    settings.append = 1;
    set_volume("NEW");
    write_file(dir / "c" / "N.TXT", pattern(3, 3));
    backup_files_cmd();
    EXPECT_EQ(messages().back(), "1 File(s) backuped.");
    const auto t = read_tap(tape_path.string());
    // The cut volume's header, its 1,810 sectors and the new filemark, then four for the appended
    // volume: header, file record, one data block for the 3 bytes, filemark.
    ASSERT_EQ(t.size(), 1 + kept + 1 + 4);
    EXPECT_TRUE(t[1 + kept].filemark) << "closed behind the last sector block";
    EXPECT_EQ(t[kept].data, std::vector<uint8_t>(a.begin() + (kept - 1) * 512, a.begin() + kept * 512));
    EXPECT_EQ(t[2 + kept].data[4], 5) << "id after the cut volume's";

    set_volume("IMG");
    image_mode(0);
    verify_cmd();
    EXPECT_EQ(messages().back(), "1800 Sectors matched.");
    image_mode(1);
    keys("Y\r");
    restore_cmd();
    EXPECT_EQ(messages().back(), "1800 Sectors restored.");
    const std::vector<uint8_t> out = read_file(dir / "b.img");
    ASSERT_EQ(out.size(), a.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1800 * 512, a.begin())) << "the image's sectors";
    EXPECT_TRUE(std::equal(out.begin() + 1800 * 512, out.end(), b.begin() + 1800 * 512)) << "the rest untouched";
}

TEST_F(ImageTest, DriveWithoutGeometryIsRefusedBeforeAnythingIsWritten) {
    start();
    // No floppy is attached in this test, so even number 0, valid elsewhere, has no drive behind
    // it.
    for (uint8_t d : {uint8_t{0x02}, uint8_t{0x00}, uint8_t{0x85}}) {  // no such drive
        SCOPED_TRACE(d);
        image_mode(d);
        keys("Y\r");
        backup_image_cmd();
        EXPECT_EQ(messages().back(), "Illegal request.");
    }
    // Not even a volume header may reach the tape: the geometry has to be known first.
    EXPECT_TRUE(read_tap(tape_path.string()).empty());
}

TEST_F(ImageTest, ParameterBlocksThatGiveNoGeometry) {
    const struct {
        uint16_t total, sectors, heads;
    } cases[] = {{2880, 0, 2}, {65535, 1, 1}};
    // In the first case the sectors per cylinder come to 0, which cannot be divided by; in the
    // second 65535 / (1 x 1) gives far more cylinders than a BIOS disk call can address.
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::vector<uint8_t> img(1474560, 0);
        auto put16 = [&](size_t at, uint16_t v) { img[at] = static_cast<uint8_t>(v), img[at + 1] = static_cast<uint8_t>(v >> 8); };
        put16(19, cases[i].total);
        put16(24, cases[i].sectors);
        put16(26, cases[i].heads);
        write_file(dir / ("f" + std::to_string(i) + ".img"), img);
    }
    floppy(0, dir / "f0.img");
    floppy(1, dir / "f1.img");
    start();
    DiskGeometry g{};
    EXPECT_EQ(get_disk_geometry(0, g), -1) << "0 sectors";
    EXPECT_EQ(get_disk_geometry(1, g), -1) << "65,535 cylinders";
}

}  // namespace
