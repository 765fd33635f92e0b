// A host file with more than one link is never changed through DOS: the name
// DOS changes gets a file of its own first, and what the other names reach
// keeps its bytes, times, mode and attribute.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "dos_fixture.h"

namespace {

using dostest::DosBothWays;
namespace fs = std::filesystem;

constexpr time_t k1994 = 763045520;  // 1994-03-07 13:05:20 UTC
// A DOS time word: hours from bit 11, minutes from bit 5, seconds in steps of two. Here 26624 +
// 160 + 10 = 26794.
constexpr uint16_t kTime130520 = 13 << 11 | 5 << 5 | 20 / 2;
// A DOS date word: years since 1980 from bit 9, month from bit 5, then the day. Here 7168 + 96 + 7
// = 7271.
constexpr uint16_t kDate19940307 = (1994 - 1980) << 9 | 3 << 5 | 7;

// What a host file holds that a change through a link would show.
struct HostFile {
    std::string bytes;
    // Two names are one host file when this number is the same for both.
    ino_t ino = 0;
    nlink_t links = 0;
    mode_t mode = 0;
    struct timespec atime{}, mtime{};
    std::string attrib;  // user.dos.attrib, "" when absent
};

HostFile host_file(const fs::path& p) {
    HostFile f;
    // The bytes are read before stat, because reading may itself move the access time. Taken the
    // other way round, the first snapshot would hold the old time and a later one the moved time.
    std::ifstream in(p, std::ios::binary);
    f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    struct stat st;
    // A file that is not there gives zero for inode and link count.
    if (stat(p.c_str(), &st) != 0) return f;
    f.ino = st.st_ino;
    f.links = st.st_nlink;
    // Keeps the permission bits and drops the file type.
    f.mode = st.st_mode & 07777;
    f.atime = st.st_atim;
    f.mtime = st.st_mtim;
    char text[16];
    const ssize_t n = getxattr(p.c_str(), "user.dos.attrib", text, sizeof text);
    // The value has no closing NUL, so its length comes from getxattr. An absent attribute gives
    // -1 and leaves the string empty.
    if (n > 0) f.attrib.assign(text, static_cast<size_t>(n));
    return f;
}

// Reads the host folder directly, so it also shows a leftover whose name DOS would not list.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class DosLinks : public DosBothWays {
protected:
    // outside/shared.txt and c/SHARED.TXT are one file: mode 0640, hidden
    // where attributes are kept, stamped 1994.
    void SetUp() override {
        DosBothWays::SetUp();
        // Must be known before make_linked, which sets the attribute only where it is kept.
        xattrs_ = has_xattrs();
        make_linked("outside/shared.txt", "c/SHARED.TXT", "shared bytes");
        install();
    }
    void make_linked(const std::string& outside, const std::string& inside, const std::string& bytes) {
        write_host(outside, bytes);
        ASSERT_EQ(chmod(host(outside).c_str(), 0640), 0);
        if (xattrs_) {
            ASSERT_EQ(setxattr(host(outside).c_str(), "user.dos.attrib", "0x22", 4, 0), 0);
        }
        // Stamped after the write, which would move the time. The link made last shares the inode,
        // so it needs no setting up of its own.
        const struct timespec ts[2] = {{k1994, 0}, {k1994, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, host(outside).c_str(), ts, 0), 0);
        ASSERT_EQ(link(host(outside).c_str(), host(inside).c_str()), 0);
    }
    bool xattrs_ = false;
};

// Inode and link count are not compared here: the count rightly falls from 2 to 1 when the inside
// name gets its own file.
void expect_same(const HostFile& now, const HostFile& before) {
    EXPECT_EQ(now.bytes, before.bytes);
    EXPECT_EQ(now.mode, before.mode);
    EXPECT_EQ(now.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(now.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_EQ(now.atime.tv_sec, before.atime.tv_sec) << "read for the copy without touching its access time";
    EXPECT_EQ(now.attrib, before.attrib);
}

TEST_P(DosLinks, EveryChangeThroughDosLeavesTheOtherNameAlone) {
    // Catches a DOS that opens the linked file and rewrites it in place.
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* inside_bytes;  // what DOS then reads from SHARED.TXT
        bool keeps_mode_and_stamp;  // the new file shows what the old one showed
    } cases[] = {
        {"open for writing, nothing written",
         [&] {
             uint16_t h = 0;
             // Opening for writing is enough to part the two names, even when no byte follows.
             ASSERT_EQ(pc::dos_open(dos(), "SHARED.TXT", 1, &h), pc::kDosOk);
             pc::dos_close(dos(), h);
         },
         "shared bytes", true},
        {"open for writing and write",
         [&] {
             uint16_t h = 0;
             ASSERT_EQ(pc::dos_open(dos(), "SHARED.TXT", 1, &h), pc::kDosOk);
             // Overwrites two of the twelve bytes. The other ten can only come from the copy,
             // which gives "SHared bytes".
             write(h, "SH");
             pc::dos_close(dos(), h);
         },
         "SHared bytes", false},
        {"what a restore does: open read-write, write, cut, stamp, close",
         [&] {
             uint16_t h = 0;
             ASSERT_EQ(pc::dos_open(dos(), "SHARED.TXT", 2, &h), pc::kDosOk);
             write(h, "tape");
             // In DOS a write of no bytes cuts the file at the current position. That is 4 here,
             // so only "tape" is left.
             write(h, "");
             // One more in the time word is two seconds: 13:05:22.
             ASSERT_EQ(pc::dos_set_file_time(dos(), h, kTime130520 + 1, kDate19940307), pc::kDosOk);
             pc::dos_close(dos(), h);
         },
         "tape", false},
        {"create over it",
         [&] {
             uint16_t h = 0;
             // The lower-case spelling must reach the same entry; a second file named shared.txt
             // would show up in the comparison of the folder's entries.
             ASSERT_EQ(pc::dos_create(dos(), "shared.txt", 0, &h), pc::kDosOk);
             write(h, "new");
             pc::dos_close(dos(), h);
         },
         "new", false},
        {"make it read-only",
         [&] { ASSERT_EQ(pc::dos_set_attributes(dos(), "SHARED.TXT", pc::kDosAttrReadOnly), pc::kDosOk); },
         "shared bytes", false},
        {"make it a system file",
         [&] { ASSERT_EQ(pc::dos_set_attributes(dos(), "SHARED.TXT", pc::kDosAttrSystem), pc::kDosOk); },
         "shared bytes", false},
        {"set its time through a handle opened for reading",
         [&] {
             uint16_t h = 0;
             ASSERT_EQ(pc::dos_open(dos(), "SHARED.TXT", 0, &h), pc::kDosOk);
             ASSERT_EQ(pc::dos_set_file_time(dos(), h, kTime130520, kDate19940307 + 1), pc::kDosOk);
             // Stamping gave the name a new file while this handle was open on the old one.
             // Nothing had been read yet, so the read starts at position 0.
             EXPECT_EQ(read(h, 6), "shared") << "the handle goes on in the new file";
             pc::dos_close(dos(), h);
         },
         "shared bytes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before has parted the names, so both are removed and linked anew.
        fs::remove(host("c/SHARED.TXT"));
        fs::remove(host("outside/shared.txt"));
        make_linked("outside/shared.txt", "c/SHARED.TXT", "shared bytes");
        const HostFile outside = host_file(host("outside/shared.txt"));
        // Without two links to begin with, the checks below would prove nothing.
        ASSERT_EQ(outside.links, 2u);
        const std::set<std::string> before = entries(host("c"));

        c.change();

        expect_same(host_file(host("outside/shared.txt")), outside);
        const HostFile inside = host_file(host("c/SHARED.TXT"));
        // Another inode and a count of 1 on each side show that the names were parted, not merely
        // that the bytes look right.
        EXPECT_NE(inside.ino, outside.ino);
        EXPECT_EQ(inside.links, 1u);
        EXPECT_EQ(host_file(host("outside/shared.txt")).links, 1u);
        EXPECT_EQ(inside.bytes, c.inside_bytes);
        EXPECT_EQ(entries(host("c")), before) << "no temporary file left behind";
        if (c.keeps_mode_and_stamp) {
            EXPECT_EQ(inside.mode, outside.mode);
            EXPECT_EQ(inside.mtime.tv_sec, outside.mtime.tv_sec);
            EXPECT_EQ(inside.attrib, outside.attrib);
        }
    }
}

TEST_P(DosLinks, TwoHandlesOnOneNameStayOneFile) {
    uint16_t r = 0, w = 0;
    ASSERT_EQ(pc::dos_open(dos(), "SHARED.TXT", 0, &r), pc::kDosOk);
    EXPECT_EQ(read(r, 7), "shared ");
    ASSERT_EQ(pc::dos_open(dos(), "SHARED.TXT", 1, &w), pc::kDosOk);
    write(w, "SHARED BYTES");
    // Seven bytes were read before the copy was made, so this read starts at position 7 of "SHARED
    // BYTES".
    EXPECT_EQ(read(r, 5), "BYTES") << "the reading handle follows the name to the new file, at its position";
    pc::dos_close(dos(), w);
    pc::dos_close(dos(), r);
    EXPECT_EQ(read_host("outside/shared.txt"), "shared bytes");
}

TEST_P(DosLinks, TwoDosNamesOfOneHostFileAreTwoFiles) {
    // Two names DOS sees, one host file: writing one leaves the other, and a
    // handle open on the other stays where it was.
    ASSERT_EQ(link(host("c/SHARED.TXT").c_str(), host("c/TWIN.TXT").c_str()), 0);
    uint16_t r = 0, w = 0;
    ASSERT_EQ(pc::dos_open(dos(), "TWIN.TXT", 0, &r), pc::kDosOk);
    ASSERT_EQ(pc::dos_open(dos(), "SHARED.TXT", 2, &w), pc::kDosOk);
    write(w, "SHARED");
    // A handle belongs to the name it was opened by. TWIN.TXT was not written, so its handle must
    // not move to the new file of SHARED.TXT.
    EXPECT_EQ(read(r, 6), "shared");
    pc::dos_close(dos(), w);
    pc::dos_close(dos(), r);
    EXPECT_EQ(read_host("c/TWIN.TXT"), "shared bytes");
    EXPECT_EQ(read_host("c/SHARED.TXT"), "SHARED bytes");
}

TEST_P(DosLinks, ANameThatIsASymbolicLinkCopiesTheFileItLeadsTo) {
    fs::create_directories(host("c/SUB"));
    // Resolves from c/SUB to c/SHARED.TXT, which is itself one of the two hard links.
    fs::create_symlink("../SHARED.TXT", host("c/SUB/VIA.TXT"));
    uint16_t h = 0;
    ASSERT_EQ(pc::dos_open(dos(), "SUB\\VIA.TXT", 1, &h), pc::kDosOk);
    write(h, "VIA");
    pc::dos_close(dos(), h);
    EXPECT_TRUE(fs::is_symlink(host("c/SUB/VIA.TXT"))) << "the link stays a link";
    // The copy is made where the link leads: three of the twelve bytes are overwritten, and the
    // rest are kept.
    EXPECT_EQ(read_host("c/SHARED.TXT"), "VIAred bytes");
    EXPECT_EQ(read_host("outside/shared.txt"), "shared bytes");
}

TEST_P(DosLinks, ACopyThatCannotBeMadeFailsTheCallAndLeavesNothing) {
    // Room for 3 of the 12 bytes: opening for writing, stamping and changing
    // an attribute fail as a write does; a create copies nothing and works.
    const HostFile outside = host_file(host("outside/shared.txt"));
    const std::set<std::string> before = entries(host("c"));
    pc::dos_faults(dos()).disk_free_bytes = 3;
    uint16_t h = 0;
    EXPECT_EQ(pc::dos_open(dos(), "SHARED.TXT", 1, &h), pc::kDosWriteFault);
    EXPECT_EQ(pc::dos_set_attributes(dos(), "SHARED.TXT", pc::kDosAttrReadOnly), pc::kDosWriteFault);
    ASSERT_EQ(pc::dos_open(dos(), "SHARED.TXT", 0, &h), pc::kDosOk);
    EXPECT_EQ(pc::dos_set_file_time(dos(), h, kTime130520, kDate19940307), pc::kDosWriteFault);
    // The failed stamp must leave the open handle usable, still on the old file and at position 0.
    EXPECT_EQ(read(h, 6), "shared");
    pc::dos_close(dos(), h);
    EXPECT_EQ(entries(host("c")), before);
    EXPECT_EQ(host_file(host("c/SHARED.TXT")).ino, outside.ino) << "still the one file";
    expect_same(host_file(host("outside/shared.txt")), outside);

    // Creating empties the file, so no old byte needs room and 3 free bytes are enough.
    ASSERT_EQ(pc::dos_create(dos(), "SHARED.TXT", 0, &h), pc::kDosOk);
    pc::dos_close(dos(), h);
    EXPECT_EQ(read_host("c/SHARED.TXT"), "");
    expect_same(host_file(host("outside/shared.txt")), outside);
}

// The same on a file system that really is full: a small tmpfs (mounting
// needs root; elsewhere the injected full disk above stands for it).
class DosLinksOnAFullDisk : public DosBothWays {
protected:
    void TearDown() override {
        // Runs before the fixture's destructor deletes the scratch folders, which could not remove
        // a mount point. MNT_DETACH works even while files on it are still open.
        if (mounted_) umount2(host("c").c_str(), MNT_DETACH);
    }
    // Set only after a successful mount, so a skipped test unmounts nothing.
    bool mounted_ = false;
};

TEST_P(DosLinksOnAFullDisk, TheCopyFailsAndItsTemporaryIsRemoved) {
    if (mount("tmpfs", host("c").c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = true;
    // The other name must be on the same file system: one DOS cannot see.
    write_host("c/the other name.bin", std::string(300 * 1024, 'o'));
    ASSERT_EQ(link(host("c/the other name.bin").c_str(), host("c/BIG.BIN").c_str()), 0);
    // Installed after the mount, so that drive C: is the small file system from the start.
    install();
    const std::set<std::string> before = entries(host("c"));
    uint16_t h = 0;
    EXPECT_EQ(pc::dos_open(dos(), "BIG.BIN", 2, &h), pc::kDosWriteFault);
    EXPECT_EQ(entries(host("c")), before);
    EXPECT_EQ(read_host("c/the other name.bin"), std::string(300 * 1024, 'o'));
    // Both names still share one file, so the failed open parted nothing.
    EXPECT_EQ(host_file(host("c/BIG.BIN")).links, 2u);
}

INSTANTIATE_TEST_SUITE_P(FolderIndex, DosLinks, ::testing::Bool(), dostest::index_name);
INSTANTIATE_TEST_SUITE_P(FolderIndex, DosLinksOnAFullDisk, ::testing::Bool(), dostest::index_name);

}  // namespace
