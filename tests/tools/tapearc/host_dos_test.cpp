/*
 * Checks path opening and DOS attribute storage against real files in a temporary folder. Both
 * tests first probe what the kernel or file system offers and pick the expected results from that,
 * so they also hold where openat2 or user extended attributes are missing.
 */
#include "tools/tapearc/host_dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "tapeutil/format/tape_format.h"
#include "tests/tools/tapearc/tapearc_fixture.h"

namespace tapearc {
namespace {

namespace fs = std::filesystem;

// Which paths each way of opening lets through: a link may be followed only
// while it stays inside the folder, and the fallback follows none.
TEST(HostDosTest, OpensStayBeneathTheFolder) {
    TempDir d;
    const fs::path root = d.path / "root";
    put_file(root / "A/F.TXT", "f");
    put_file(d.path / "OUTSIDE/X", "x");
    fs::create_directory_symlink("A", root / "IN");
    fs::create_directory_symlink("../OUTSIDE", root / "OUT");
    fs::create_directory_symlink(d.path / "OUTSIDE", root / "ABS");
    fs::create_symlink("A/F.TXT", root / "FLINK");
    const int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root_fd, 0);
    // Whether this kernel (or sandbox) has openat2; without it both columns are the fallback's.
    const int probe = open_beneath(root_fd, "IN/F.TXT", O_RDONLY);
    // IN is a link, which the fallback refuses, so only a working openat2 can have opened this
    // path.
    const bool beneath = probe >= 0;
    if (probe >= 0) close(probe);
    const struct {
        const char* rel;
        bool beneath, fallback;
    } cases[] = {
        {"A/F.TXT", true, true},   {"", true, true},           {"IN/F.TXT", true, false},
        {"FLINK", true, false},    {"OUT/X", false, false},    {"../OUTSIDE/X", false, false},
        {"ABS/X", false, false},   {"A/../../OUTSIDE/X", false, false},
    };
    for (const auto& c : cases) {
        const int a = open_beneath(root_fd, c.rel, O_RDONLY);
        EXPECT_EQ(a >= 0, beneath ? c.beneath : c.fallback) << c.rel;
        if (a >= 0) close(a);
        // The fallback is also called directly, so its column is checked on kernels where
        // open_beneath does not need it.
        const int b = open_without_links(root_fd, c.rel, O_RDONLY);
        EXPECT_EQ(b >= 0, c.fallback) << c.rel;
        if (b >= 0) close(b);
    }
    close(root_fd);
}

TEST(HostDosTest, AttributesGoToTheWriteBitAndTheExtendedAttribute) {
    TempDir d;
    const uint8_t cases[] = {DOS_ATTR_ARCHIVE, 0, DOS_ATTR_READ_ONLY | DOS_ATTR_ARCHIVE, DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM,
                             DOS_ATTR_READ_ONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE};
    const int dir = open(d.path.c_str(), O_RDONLY | O_DIRECTORY);
    // Tries the attribute on a scratch file, as some file systems refuse user attributes.
    const bool xattrs = setxattr(d.write("PROBE", "").c_str(), "user.dos.attrib", "0x02", 4, 0) == 0;
    for (const uint8_t a : cases) {
        const std::string name = "F" + std::to_string(a);
        const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT, 0644);
        set_host_attributes(fd, a);
        close(fd);
        struct stat st;
        ASSERT_EQ(fstatat(dir, name.c_str(), &st, 0), 0);
        // Read-only must clear the write bits of owner, group and others alike; the file was
        // created with 0644.
        EXPECT_EQ((st.st_mode & 0222) == 0, (a & DOS_ATTR_READ_ONLY) != 0) << int(a);
        const uint8_t back = host_attributes(dir, name.c_str(), st);
        if (xattrs) {
            EXPECT_EQ(back, a) << int(a);
        } else {
            // Only the write bit survives here, and archive is reported regardless: hidden plus
            // system (6) reads back as archive alone (0x20).
            EXPECT_EQ(back, (a & DOS_ATTR_READ_ONLY) | DOS_ATTR_ARCHIVE) << int(a) << ": no user attributes here";
        }
    }
    close(dir);
}

}  // namespace
}  // namespace tapearc
