// Find first / find next: order, patterns, the attribute mask and the record.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "dos_fixture.h"

namespace {

using dostest::DosBothWays;
namespace fs = std::filesystem;
using pc::Regs;

// Builds one small tree on the host before DOS is installed. It mixes upper and lower case and
// holds one name that does not fit 8.3, which must not turn up in a listing. EMPTY is made
// separately because it has no file in it.
class DosFind : public DosBothWays {
protected:
    void SetUp() override {
        DosBothWays::SetUp();
        for (const char* f : {"c/B.TXT", "c/a.txt", "c/C.DOC", "c/NOEXT", "c/H.TXT", "c/S.SYS",
                              "c/SUB/X.TXT", "c/not an 8.3 name.txt"})
            write_host(f, "12345");
        fs::create_directories(host("c/EMPTY"));
        install();
    }
    // Runs a whole search and joins the names with single spaces, in the order they are found, so
    // a test can check order and content in one comparison. The loop ends on whatever error comes
    // first, so a bad path also gives an empty string; tests that care about the error code call
    // the functions directly.
    std::string names(const char* pattern, uint16_t mask) {
        uint8_t rec[pc::kFindRecordSize];
        std::string out;
        for (uint16_t err = pc::dos_find_first(dos(), pattern, mask, rec); err == pc::kDosOk;
             err = pc::dos_find_next(dos(), rec)) {
            out += (out.empty() ? "" : " ");
            out += reinterpret_cast<const char*>(rec + pc::kFindNameOffset);
        }
        return out;
    }
};

TEST_P(DosFind, PatternsAndTheAttributeMask) {
    const bool xattrs = has_xattrs();
    // Hidden and system can be stored only where the host file system has extended attributes.
    // Without them the rows whose mask has bit 02h or 04h set are skipped below, since H.TXT and
    // S.SYS would be listed as ordinary files.
    if (xattrs) {
        ASSERT_EQ(pc::dos_set_attributes(dos(), "H.TXT", pc::kDosAttrHidden), pc::kDosOk);
        ASSERT_EQ(pc::dos_set_attributes(dos(), "S.SYS", pc::kDosAttrSystem), pc::kDosOk);
    }
    // Each row gives the pattern, the attribute mask and the expected names in sorted order. The
    // mask adds to the ordinary files rather than selecting: 10h lists directories along with
    // them. A plain * matches names without an extension, and the dot entries appear in a
    // subdirectory but not in the root.
    struct Case {
        const char* pattern;
        uint16_t mask;
        const char* names;
    } cases[] = {
        {"*.*", 0x00, "A.TXT B.TXT C.DOC NOEXT"},
        {"*.*", 0x02, "A.TXT B.TXT C.DOC H.TXT NOEXT"},
        {"*.*", 0x06, "A.TXT B.TXT C.DOC H.TXT NOEXT S.SYS"},
        {"*.*", 0x10, "A.TXT B.TXT C.DOC EMPTY NOEXT SUB"},
        {"*", 0x10, "EMPTY NOEXT SUB"},
        {"*.TXT", 0x00, "A.TXT B.TXT"},
        {"?.TXT", 0x07, "A.TXT B.TXT H.TXT"},
        {"b.txt", 0x00, "B.TXT"},
        {"*.*", 0x08, ""},  // no volume label
        {"SUB\\*.*", 0x10, ". .. X.TXT"},
        {"C:\\SUB\\*.*", 0x00, "X.TXT"},
        {"EMPTY\\*.*", 0x10, ". .."},
        {"EMPTY\\*.*", 0x00, ""},
        {"NOSUCH.*", 0x16, ""},
        {"CON", 0x00, ""},
    };
    for (const Case& c : cases) {
        if (!xattrs && (c.mask & 0x06)) continue;
        EXPECT_EQ(names(c.pattern, c.mask), c.names) << c.pattern << " mask " << c.mask;
    }
}

TEST_P(DosFind, ErrorsAtTheEndAndForBadPaths) {
    uint8_t rec[pc::kFindRecordSize];
    EXPECT_EQ(pc::dos_find_first(dos(), "NOSUCH.*", 0, rec), pc::kDosNoMoreFiles);
    EXPECT_EQ(pc::dos_find_first(dos(), "NODIR\\*.*", 0, rec), pc::kDosPathNotFound);
    EXPECT_EQ(pc::dos_find_first(dos(), "Q:\\*.*", 0, rec), pc::kDosPathNotFound);
    ASSERT_EQ(pc::dos_find_first(dos(), "C.DOC", 0, rec), pc::kDosOk);
    // The pattern has no wildcard, so its single match has already been returned by the first
    // call.
    EXPECT_EQ(pc::dos_find_next(dos(), rec), pc::kDosNoMoreFiles);
    EXPECT_EQ(pc::dos_find_next(dos(), rec), pc::kDosNoMoreFiles);  // and stays there
    uint8_t junk[pc::kFindRecordSize] = {};
    // Fills the part of the record that holds the search state with bytes that belong to no
    // search; it must be rejected, not followed.
    std::memset(junk, 0xEE, pc::kFindReservedSize);
    EXPECT_EQ(pc::dos_find_next(dos(), junk), pc::kDosNoMoreFiles);  // a record DOS never filled
}

TEST_P(DosFind, TheRecordLayout) {
    // UTIME_OMIT leaves the access time as it is; only the modification time is set, as that is
    // what the record reports.
    struct timespec ts[2] = {{0, UTIME_OMIT}, {763045520, 0}};  // 1994-03-07 13:05:20 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, host("c/C.DOC").c_str(), ts, 0), 0);
    write_host("c/BIG.BIN", std::string(70000, 'x'));
    // One byte more than a record, filled with AAh, so that a write past the end can be seen.
    uint8_t rec[pc::kFindRecordSize + 1];
    std::memset(rec, 0xAA, sizeof rec);
    ASSERT_EQ(pc::dos_find_first(dos(), "C.DOC", 0, rec), pc::kDosOk);
    EXPECT_EQ(rec[0x15], pc::kDosAttrArchive);
    // The fields are little-endian and are put together byte by byte, since they need not be
    // aligned. The seconds are stored halved, so 20 appears as 10.
    EXPECT_EQ(rec[0x16] | rec[0x17] << 8, 13 << 11 | 5 << 5 | 10);
    EXPECT_EQ(rec[0x18] | rec[0x19] << 8, 14 << 9 | 3 << 5 | 7);
    EXPECT_EQ(rec[0x1A] | rec[0x1B] << 8 | rec[0x1C] << 16 | rec[0x1D] << 24, 5);
    // Compares all 13 bytes of the name field: five characters and eight zeros, so what was in the
    // buffer before must not remain after the name.
    EXPECT_EQ(std::memcmp(rec + 0x1E, "C.DOC\0\0\0\0\0\0\0\0", 13), 0);
    EXPECT_EQ(rec[pc::kFindRecordSize], 0xAA);  // nothing written past the 43 bytes
    ASSERT_EQ(pc::dos_find_first(dos(), "BIG.BIN", 0, rec), pc::kDosOk);
    // 70000 is 0x11170, so the third byte is 1 and a size cut to 16 bits would be noticed.
    EXPECT_EQ(rec[0x1A] | rec[0x1B] << 8 | rec[0x1C] << 16 | rec[0x1D] << 24, 70000);
    ASSERT_EQ(pc::dos_find_first(dos(), "SUB", 0x10, rec), pc::kDosOk);
    EXPECT_EQ(rec[0x15], pc::kDosAttrDirectory);
}

TEST_P(DosFind, TheSearchStateTravelsWithTheRecord) {
    // Two searches interleaved, in two directories, each from its own record;
    // a copy of a record goes on from where the copy was taken.
    uint8_t root[pc::kFindRecordSize], sub[pc::kFindRecordSize], copy[pc::kFindRecordSize];
    ASSERT_EQ(pc::dos_find_first(dos(), "*.*", 0, root), pc::kDosOk);
    ASSERT_EQ(pc::dos_find_first(dos(), "SUB\\*.*", 0x10, sub), pc::kDosOk);
    // Taken while root stands on A.TXT, so both records have B.TXT next, and moving one on does
    // not move the other.
    std::memcpy(copy, root, sizeof root);
    ASSERT_EQ(pc::dos_find_next(dos(), root), pc::kDosOk);
    EXPECT_STREQ(reinterpret_cast<char*>(root + 0x1E), "B.TXT");
    ASSERT_EQ(pc::dos_find_next(dos(), sub), pc::kDosOk);
    // The first call on SUB returned the single dot, as its mask includes directories.
    EXPECT_STREQ(reinterpret_cast<char*>(sub + 0x1E), "..");
    ASSERT_EQ(pc::dos_find_next(dos(), copy), pc::kDosOk);
    EXPECT_STREQ(reinterpret_cast<char*>(copy + 0x1E), "B.TXT");
    ASSERT_EQ(pc::dos_find_next(dos(), root), pc::kDosOk);
    EXPECT_STREQ(reinterpret_cast<char*>(root + 0x1E), "C.DOC");

    // Through INT 21h: 4Eh/4Fh fill the DTA set with 1Ah, 2Fh hands it back.
    uint8_t dta[pc::kFindRecordSize];
    Regs s;
    s.h.ah = 0x1A;
    // The transfer address has to be set before 4Eh, which takes no buffer of its own; 4Fh then
    // finds both the search state and the place for its result there.
    s.ds_dx = dta;
    dostest::int21(m, s);
    Regs g;
    g.h.ah = 0x2F;
    EXPECT_EQ(dostest::int21(m, g).far_result, dta);
    Regs f;
    f.h.ah = 0x4E;
    f.x.cx = 0;
    f.ds_dx = const_cast<char*>("SUB\\*.TXT");
    EXPECT_FALSE(dostest::int21(m, f).carry());
    EXPECT_STREQ(reinterpret_cast<char*>(dta + 0x1E), "X.TXT");
    Regs n;
    n.h.ah = 0x4F;
    n = dostest::int21(m, n);
    EXPECT_TRUE(n.carry());
    EXPECT_EQ(n.x.ax, pc::kDosNoMoreFiles);
}

TEST_P(DosFind, ASearchStartedAgainSeesWhatChanged) {
    EXPECT_EQ(names("SUB\\*.*", 0), "X.TXT");
    write_host("c/SUB/Y.TXT", "");  // by the host
    EXPECT_EQ(names("SUB\\*.*", 0), "X.TXT Y.TXT");
    uint16_t h = 0;  // by DOS: the size in the record follows
    ASSERT_EQ(pc::dos_open(dos(), "SUB\\X.TXT", 1, &h), pc::kDosOk);
    uint16_t n = 0;
    // Nine bytes written from the start replace the five that were there, so the directory entry
    // must now show 9. Checking the low byte of the size is enough for so small a number.
    pc::dos_write(dos(), h, "123456789", 9, &n);
    pc::dos_close(dos(), h);
    uint8_t rec[pc::kFindRecordSize];
    ASSERT_EQ(pc::dos_find_first(dos(), "SUB\\X.TXT", 0, rec), pc::kDosOk);
    EXPECT_EQ(rec[0x1A], 9);
    ASSERT_EQ(pc::dos_delete(dos(), "SUB\\Y.TXT"), pc::kDosOk);
    EXPECT_EQ(names("SUB\\*.*", 0), "X.TXT");
}

TEST_P(DosFind, ManyDirectoriesReuseTheSearchSlots) {
    // More directories than DOS keeps listings for: the oldest record goes
    // stale and ends cleanly, the newest still works.
    uint8_t first[pc::kFindRecordSize], rec[pc::kFindRecordSize];
    ASSERT_EQ(pc::dos_find_first(dos(), "*.*", 0, first), pc::kDosOk);
    for (int i = 0; i < 40; ++i) {
        const std::string dir = "D" + std::to_string(i);
        ASSERT_EQ(pc::dos_mkdir(dos(), dir.c_str()), pc::kDosOk);
        // The mask must include directories: a new directory holds just the two dot entries, and
        // without 10h this search would find nothing.
        ASSERT_EQ(pc::dos_find_first(dos(), (dir + "\\*.*").c_str(), 0x10, rec), pc::kDosOk);
    }
    EXPECT_EQ(pc::dos_find_next(dos(), first), pc::kDosNoMoreFiles);
    // The last search returned the single dot, so the double dot is still to come.
    EXPECT_EQ(pc::dos_find_next(dos(), rec), pc::kDosOk);
}

// Runs the tests of this class with the parameter false and true, so listings have to be the same
// both ways.
INSTANTIATE_TEST_SUITE_P(FolderIndex, DosFind, ::testing::Bool(), dostest::index_name);

}  // namespace
