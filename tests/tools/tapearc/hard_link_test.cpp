// A tape or an image that tapearc writes where it lies is refused when it
// has a second name (a hard link), which the write would change too; the
// file stays as it was.
#include <unistd.h>

#include "formats/hard_links.h"
#include "tests/tools/tapearc/tapearc_fixture.h"

namespace tapearc {
namespace {

namespace fs = std::filesystem;

TEST(HardLinkTest, ATapeOrImageWithASecondNameIsNotWritten) {
    TempDir d;
    const fs::path src = d.path / "src";
    put_file(src / "A.TXT", "abc");
    const std::string tape = d / "t.tap", floppy = d.write("f.img", std::string(160 * 1024, 'f'));
    ASSERT_EQ(tapearc({"-c", "-f", tape, "-V", "FILES", "-C", src.string()}).status, 0);
    ASSERT_EQ(tapearc({"-r", "-f", tape, "-V", "DISK", "--image", floppy}).status, 0);
    const std::string image = d.write("out.img", "old");
    fs::create_hard_link(tape, d / "snapshot.tap");
    fs::create_hard_link(image, d / "snapshot.img");
    const std::string tape_before = read_file(tape);
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string file;
    } cases[] = {
        {"-c", {"-c", "-f", tape, "-V", "NEW", "-C", src.string()}, tape},
        {"-r", {"-r", "-f", tape, "-V", "MORE", "-C", src.string()}, tape},
        {"-x --image", {"-x", "-f", tape, "--image", image, "DISK"}, image},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran r = tapearc(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tapearc: " + formats::hard_link_refusal(c.file, 2) + "\n");
        EXPECT_TRUE(read_file(tape) == tape_before);
        EXPECT_EQ(read_file(image), "old");
    }
    // Read, they are used as they stand.
    EXPECT_EQ(tapearc({"-t", "-f", tape}).status, 0);
    EXPECT_EQ(tapearc({"-d", "-f", tape, "-C", src.string(), "FILES"}).status, 0);
}

}  // namespace
}  // namespace tapearc
