// Image volumes: a disk image's sectors on the tape, with the geometry the
// launcher would give the image, or a floppy's from its boot sector.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/tools/tapearc/tapearc_fixture.h"

namespace tapearc {
namespace {

namespace fs = std::filesystem;

// Gives the listing of one volume. The status is not checked: if the listing fails, the caller's
// search for its text fails and shows what came out.
std::string volume_content(const std::string& tape, const std::string& name) {
    const Ran l = tapearc({"-t", "-f", tape, name});
    return l.out;
}

// Takes a real FAT floppy through -c, -x and -d, then changes one bit of the copy to see that -d
// names the right sector.
TEST(ImageVolumeTest, AFormattedFloppyGoesToTapeAndBackAndIsCompared) {
    TempDir d;
    const std::string img = d / "floppy.img", tape = d / "t.tap", back = d / "back.img";
    d.write("hello.txt", "hello");
    // The shell gives a non-zero status when either tool is missing or fails, and the test is then
    // skipped.
    if (std::system(("mformat -C -f 1440 -i " + img + " :: >/dev/null 2>&1 && mcopy -i " + img + " " +
                     (d / "hello.txt") + " ::HELLO.TXT").c_str()) != 0)
        GTEST_SKIP() << "mtools is not installed";
    ASSERT_EQ(tapearc({"-c", "-f", tape, "-V", "disk", "--image", img}).status, 0);
    // 80 cylinders * 2 heads * 18 sectors = 2880 sectors. The volume was named "disk" and is found
    // as DISK.
    EXPECT_NE(volume_content(tape, "DISK").find("Image 80,2,18\nimage 80,2,18, 2880 sectors\n"), std::string::npos)
        << volume_content(tape, "DISK");
    const Ran x = tapearc({"-x", "-f", tape, "--image", back, "DISK"});
    ASSERT_EQ(x.status, 0) << x.err;
    // EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both images of 1,474,560 bytes.
    EXPECT_TRUE(read_file(back) == read_file(img));
    EXPECT_EQ(std::system(("mtype -i " + back + " ::HELLO.TXT >/dev/null").c_str()), 0);
    EXPECT_EQ(tapearc({"-d", "-f", tape, "--image", back, "DISK"}).status, 0);

    std::string changed = read_file(back);
    // Byte 51,207 lies in sector 100, counted from 0. Flipping a bit changes the byte whatever its
    // value was.
    changed[100 * 512 + 7] ^= 1;
    std::ofstream(back, std::ios::binary | std::ios::trunc) << changed;
    const Ran d1 = tapearc({"-d", "-f", tape, "--image", back, "DISK"});
    EXPECT_EQ(d1.status, 1);
    EXPECT_EQ(d1.out, back + ": sector 100 differs\n" + back + ": 1 of 2880 sectors differ\n");

    // The kinds must match.
    EXPECT_NE(tapearc({"-x", "-f", tape, "-C", d.path.string(), "DISK"}).err.find("an image volume"),
              std::string::npos);
}

TEST(ImageVolumeTest, GeometryFromTheArgumentTheBootSectorOrTheSize) {
    // Fills in the boot sector's total sectors, sectors per track and heads, low byte first, in an
    // image of 2880 * 512 bytes. The high bytes of the last two stay 0, so they must be below 256.
    const auto floppy = [](uint16_t total, uint16_t sectors, uint16_t heads) {
        std::string s(1474560, '\0');
        s[19] = static_cast<char>(total & 0xFF);
        s[20] = static_cast<char>(total >> 8);
        s[24] = static_cast<char>(sectors);
        s[26] = static_cast<char>(heads);
        return s;
    };
    // 1440 sectors / (9 * 2) give 80 cylinders. 2880 / (1 * 2) would give 1440, beyond 255, so the
    // size decides. At 64 heads and 32 sectors a cylinder is 1 MiB, so 3 MiB give 3. 100,4,16
    // needs 3,276,800 bytes, more than the 1 MiB there.
    const struct {
        const char* what;
        std::string bytes;
        const char* suffix;
        const char* geometry;  // or the refusal's text, starting with '!'
    } cases[] = {
        {"boot sector", floppy(1440, 9, 2), "", "80,2,9"},
        {"no boot sector: the size's format", floppy(0, 0, 0), "", "80,2,18"},
        {"cylinders beyond 255 in the boot sector", floppy(2880, 1, 2), "", "80,2,18"},
        {"geometry given", floppy(1440, 9, 2), ":10,4,16", "10,4,16"},
        {"hard disk by size", std::string(3 << 20, '\0'), "", "3,64,32"},
        {"geometry larger than the file", std::string(1 << 20, '\0'), ":100,4,16", "!less than its geometry"},
        {"a geometry with a 0", std::string(1 << 20, '\0'), ":0,4,16", "!--image "},
    };
    for (const auto& c : cases) {
        TempDir d;
        const std::string img = d.write("disk.img", c.bytes), tape = d / "t.tap";
        const Ran r = tapearc({"-c", "-f", tape, "-V", "IMG", "--image", img + c.suffix});
        if (c.geometry[0] == '!') {
            EXPECT_EQ(r.status, 2) << c.what;
            // The + 1 steps over the '!' mark, which is not part of the message.
            EXPECT_NE(r.err.find(c.geometry + 1), std::string::npos) << c.what << ": " << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        // The newline closes the match; without it 10,4,16 would also be found in 10,4,160.
        EXPECT_NE(volume_content(tape, "IMG").find(std::string("Image ") + c.geometry + "\n"), std::string::npos)
            << c.what << ": " << volume_content(tape, "IMG");
    }
}

}  // namespace
}  // namespace tapearc
