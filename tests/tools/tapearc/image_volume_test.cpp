// Image volumes: a disk image's sectors on the tape, with the geometry the
// launcher would give the image, or a floppy's from its boot sector.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/tools/tapearc/tapearc_fixture.h"

namespace tapearc {
namespace {

namespace fs = std::filesystem;

// Returns just the listing's standard output and drops the status and standard error, so a listing
// that fails shows up in the caller as a text not found.
std::string volume_content(const std::string& tape, const std::string& name) {
    const Ran l = tapearc({"-t", "-f", tape, name});
    return l.out;
}

TEST(ImageVolumeTest, AFormattedFloppyGoesToTapeAndBackAndIsCompared) {
    TempDir d;
    const std::string img = d / "floppy.img", tape = d / "t.tap", back = d / "back.img";
    d.write("hello.txt", "hello");
    // The two tools run as one shell command joined by &&, so a missing mformat or a failed mcopy
    // gives a nonzero status and the test is skipped instead of failing.
    if (std::system(("mformat -C -f 1440 -i " + img + " :: >/dev/null 2>&1 && mcopy -i " + img + " " +
                     (d / "hello.txt") + " ::HELLO.TXT").c_str()) != 0)
        GTEST_SKIP() << "mtools is not installed";
    ASSERT_EQ(tapearc({"-c", "-f", tape, "-V", "disk", "--image", img}).status, 0);
    // 80 cylinders of 2 heads and 18 sectors make 2880 sectors, which at 512 bytes is the
    // 1,474,560 bytes of a 1.44M floppy. The volume was named "disk" and is looked up as DISK.
    EXPECT_NE(volume_content(tape, "DISK").find("Image 80,2,18\nimage 80,2,18, 2880 sectors\n"), std::string::npos)
        << volume_content(tape, "DISK");
    const Ran x = tapearc({"-x", "-f", tape, "--image", back, "DISK"});
    ASSERT_EQ(x.status, 0) << x.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole disk images.
    EXPECT_TRUE(read_file(back) == read_file(img));
    EXPECT_EQ(std::system(("mtype -i " + back + " ::HELLO.TXT >/dev/null").c_str()), 0);
    EXPECT_EQ(tapearc({"-d", "-f", tape, "--image", back, "DISK"}).status, 0);

    std::string changed = read_file(back);
    // Byte 51,207 is the eighth byte of sector 100, counted from 0 (bytes 51,200 to 51,711).
    // Flipping a bit changes it whatever it held, so exactly one sector differs.
    changed[100 * 512 + 7] ^= 1;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before -d reads it.
    std::ofstream(back, std::ios::binary | std::ios::trunc) << changed;
    const Ran d1 = tapearc({"-d", "-f", tape, "--image", back, "DISK"});
    EXPECT_EQ(d1.status, 1);
    EXPECT_EQ(d1.out, back + ": sector 100 differs\n" + back + ": 1 of 2880 sectors differ\n");

    // The kinds must match.
    EXPECT_NE(tapearc({"-x", "-f", tape, "-C", d.path.string(), "DISK"}).err.find("an image volume"),
              std::string::npos);
}

TEST(ImageVolumeTest, GeometryFromTheArgumentTheBootSectorOrTheSize) {
    // Builds a zeroed 1.44M image with just the boot sector fields that give a geometry: total
    // sectors at bytes 19 and 20, low byte first, sectors per track at 24 and heads at 26. A total
    // of 1440 is 05A0h, stored as A0 05. With 9 sectors and 2 heads it gives 1440 / 18 = 80
    // cylinders.
    const auto floppy = [](uint16_t total, uint16_t sectors, uint16_t heads) {
        std::string s(1474560, '\0');
        s[19] = static_cast<char>(total & 0xFF);
        s[20] = static_cast<char>(total >> 8);
        s[24] = static_cast<char>(sectors);
        s[26] = static_cast<char>(heads);
        return s;
    };
    // In the third case 2880 sectors over 1 x 2 give 1440 cylinders, which is out of range, so the
    // file's size decides. The hard disk's 3 MiB over 64 x 32 x 512 bytes, or 1 MiB a cylinder,
    // give 3 cylinders. The geometry 100,4,16 needs 3,276,800 bytes and is refused for a file of 1
    // MiB.
    const struct {
        const char* what;
        std::string bytes;
        // Appended to the file name on the command line; empty leaves the geometry to the boot
        // sector or the size.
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
        // No geometry given and none that the size gives fits: why, in words.
        {"a part of a sector", std::string(1000, '\0'), "", "!1000 bytes, not a whole number of 512-byte sectors"},
        {"less than any floppy", std::string(100 << 10, '\0'), "",
         "!102400 bytes, smaller than any floppy and than one cylinder of the default geometry (64 heads of 32 "
         "sectors, 1 MiB)"},
        {"an empty file", std::string(), "", "!0 bytes, smaller than any floppy"},
        {"between the floppy sizes", std::string(500 << 10, '\0'), "",
         "!512000 bytes, no floppy's size (160K, 180K, 320K, 360K, 720K, 1.2M, 1.44M or 2.88M) and less than one "
         "cylinder of the default geometry"},
    };
    for (const auto& c : cases) {
        TempDir d;
        const std::string img = d.write("disk.img", c.bytes), tape = d / "t.tap";
        const Ran r = tapearc({"-c", "-f", tape, "-V", "IMG", "--image", img + c.suffix});
        // A leading '!' marks a case that must be refused; the text behind it is looked for in the
        // message.
        if (c.geometry[0] == '!') {
            EXPECT_EQ(r.status, 2) << c.what;
            EXPECT_NE(r.err.find(c.geometry + 1), std::string::npos) << c.what << ": " << r.err;
            // With no geometry typed, the refusal has to say how to give one. It must not show
            // 0,64,32, which is what dividing a file of less than 1 MiB by the default cylinder
            // would yield.
            if (c.suffix[0] == '\0') {
                EXPECT_NE(r.err.find("give its geometry as FILE:C,H,S"), std::string::npos) << c.what << r.err;
                EXPECT_EQ(r.err.find("0,64,32"), std::string::npos) << c.what << r.err;
            }
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        // The newline in the searched text pins the end of the geometry, so a longer last number
        // does not match.
        EXPECT_NE(volume_content(tape, "IMG").find(std::string("Image ") + c.geometry + "\n"), std::string::npos)
            << c.what << ": " << volume_content(tape, "IMG");
    }
}

// -x --image leaves a regular file exactly the volume's bytes long, whatever
// it held before; -d --image compares the size of a regular file too.
TEST(ImageVolumeTest, AnImageExtractedOntoAFileLeavesItTheVolumesLength) {
    TempDir d;
    const std::string img = d.write("disk.img", pattern_bytes(3 << 20, 9)), tape = d / "t.tap";
    ASSERT_EQ(tapearc({"-c", "-f", tape, "-V", "HD", "--image", img}).status, 0);
    // The same volume stopped after 100 sectors, as a backup that ended early leaves it.
    const std::string short_tape = d / "short.tap";
    // A block takes 520 bytes on the tape: 512 of data between two 4-byte length words. The first
    // 101 blocks are the volume's header and 100 sectors, and the four zero bytes are a filemark
    // that closes the volume there.
    std::ofstream(short_tape, std::ios::binary) << read_file(tape).substr(0, 101 * 520) << std::string(4, '\0');
    const struct {
        const char* what;
        std::string tape;
        size_t before;  // bytes the file holds before -x
        size_t after;
    } cases[] = {
        {"onto a larger file", tape, 5 << 20, 3 << 20},
        {"onto a smaller file", tape, 1 << 20, 3 << 20},
        {"onto a file of the same size", tape, 3 << 20, 3 << 20},
        {"a short volume onto a larger file", short_tape, 3 << 20, 100 * 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The filler makes leftovers visible: bytes of the old file that -x did not overwrite or
        // cut off would fail the comparison below.
        const std::string back = d.write("back.img", std::string(c.before, '\x77'));
        const Ran x = tapearc({"-x", "-f", c.tape, "--image", back, "HD"});
        ASSERT_EQ(x.status, 0) << x.err;
        const std::string got = read_file(back);
        EXPECT_EQ(got.size(), c.after);
        EXPECT_TRUE(got == read_file(img).substr(0, c.after));
        // For the short volume too, -d finds no difference, since the file was cut to the 51,200
        // bytes the volume holds.
        EXPECT_EQ(tapearc({"-d", "-f", c.tape, "--image", back, "HD"}).status, 0);
    }
    // A file longer than the volume differs from it, though every sector matches.
    const std::string longer = d.write("longer.img", read_file(img) + std::string(512, '\0'));
    // 3 MiB is 3,145,728 bytes and the extra sector makes 3,146,240. The output is compared whole,
    // so no line about a differing sector may come with it.
    const Ran diff = tapearc({"-d", "-f", tape, "--image", longer, "HD"});
    EXPECT_EQ(diff.status, 1);
    EXPECT_EQ(diff.out, longer + ": 3146240 bytes, longer than the volume's 3145728\n");
}

}  // namespace
}  // namespace tapearc
