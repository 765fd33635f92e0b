// File handles, attributes, stamps and directories, through the typed layer
// and, where the register packing matters, through INT 21h.
#include <sys/stat.h>

#include <cstring>

#include "dos_fixture.h"

namespace {

using dostest::DosBothWays;
using dostest::int21;
using pc::Regs;
namespace fs = std::filesystem;

// Packs a time as hours in bits 11 and up, minutes from bit 5 and seconds halved in the low five
// bits, so 13:05:20 becomes 0x68AA. The shifts bind tighter than the bars and the division tighter
// than the shifts, so no brackets are needed. An odd second could not be held.
constexpr uint16_t kTime130520 = 13 << 11 | 5 << 5 | 20 / 2;
// Packs the years since 1980 from bit 9, the month from bit 5 and the day below: 14, 3 and 7 give
// 0x1C67.
constexpr uint16_t kDate19940307 = (1994 - 1980) << 9 | 3 << 5 | 7;

// Each test runs against a machine on which DOS is already installed, once for each value of the
// suite's parameter. The helpers check the error code themselves, so a test calls the typed layer
// directly where it expects a refusal.
class DosFiles : public DosBothWays {
protected:
    void SetUp() override {
        DosBothWays::SetUp();
        install();
    }
    // Creates with no attributes and hands back the handle. The check is an EXPECT because a gtest
    // ASSERT cannot be used in a function that returns a value; 0xFFFF is not a valid handle, so a
    // create that stored nothing does not pass for handle 0.
    uint16_t create(const char* path) {
        uint16_t h = 0xFFFF;
        EXPECT_EQ(pc::dos_create(dos(), path, 0, &h), pc::kDosOk) << path;
        return h;
    }
    // The offset counts from the start for whence 0, from the current position for 1 and from the
    // end for 2. The odd start value of pos shows up in the caller's comparison if the call
    // reports success without storing a position.
    uint32_t seek(uint16_t h, uint8_t whence, int32_t off) {
        uint32_t pos = 0xDEADBEEF;
        EXPECT_EQ(pc::dos_seek(dos(), h, whence, off, &pos), pc::kDosOk);
        return pos;
    }
};

// Follows one file position through the calls: the read of 5 leaves it at 5, the relative seek of
// 2 moves it to 7, and the end at 12 less 5 is 7 again.
TEST_P(DosFiles, WriteSeekReadRoundTrip) {
    const uint16_t h = create("FILE.DAT");
    EXPECT_EQ(h, 5);  // the first after the five preopened handles
    EXPECT_EQ(write(h, "hello, world"), 12);
    EXPECT_EQ(seek(h, 0, 0), 0u);
    EXPECT_EQ(read(h, 5), "hello");
    EXPECT_EQ(seek(h, 1, 2), 7u);
    EXPECT_EQ(read(h, 100), "world");
    EXPECT_EQ(read(h, 100), "");  // the end: 0 bytes, no error
    EXPECT_EQ(seek(h, 2, -5), 7u);
    EXPECT_EQ(seek(h, 0, 5), 5u);
    EXPECT_EQ(write(h, ""), 0);  // a write of nothing cuts the file at the position
    EXPECT_EQ(pc::dos_close(dos(), h), pc::kDosOk);
    EXPECT_EQ(read_host("c/FILE.DAT"), "hello");
    uint32_t pos = 0;
    uint16_t r = 0;
    ASSERT_EQ(pc::dos_open(dos(), "FILE.DAT", 0, &r), pc::kDosOk);
    // A freshly opened file stands at 0, so one byte back would lie before its start. The next
    // call fails for another reason: 3 is not one of the three seek origins.
    EXPECT_EQ(pc::dos_seek(dos(), r, 1, -1, &pos), pc::kDosSeekError);
    EXPECT_EQ(pc::dos_seek(dos(), r, 3, 0, &pos), pc::kDosInvalidFunction);
    uint16_t n = 0;
    EXPECT_EQ(pc::dos_write(dos(), r, "x", 1, &n), pc::kDosAccessDenied);  // opened for reading
    EXPECT_EQ(pc::dos_close(dos(), r), pc::kDosOk);
}

TEST_P(DosFiles, HandleErrors) {
    char buf[4];
    uint16_t n = 0;
    EXPECT_EQ(pc::dos_read(dos(), 7, buf, 4, &n), pc::kDosInvalidHandle);
    EXPECT_EQ(pc::dos_close(dos(), 20), pc::kDosInvalidHandle);
    EXPECT_EQ(pc::dos_close(dos(), 0xFFFF), pc::kDosInvalidHandle);
    const uint16_t h = create("A.TXT");
    EXPECT_EQ(pc::dos_close(dos(), h), pc::kDosOk);
    EXPECT_EQ(pc::dos_close(dos(), h), pc::kDosInvalidHandle);
    uint16_t t, d;
    EXPECT_EQ(pc::dos_get_file_time(dos(), h, &t, &d), pc::kDosInvalidHandle);
    // Access codes 0, 1 and 2 mean reading, writing and both; 3 is refused even though the file
    // exists.
    EXPECT_EQ(pc::dos_open(dos(), "A.TXT", 3, &n), pc::kDosInvalidAccess);

    uint16_t last = 0;
    // Handle 5 was freed above, so opening the same file over and over fills the slots from 5 up
    // to the last one.
    for (int i = 5; i < pc::kDosMaxHandles; ++i) ASSERT_EQ(pc::dos_open(dos(), "A.TXT", 0, &last), pc::kDosOk) << i;
    EXPECT_EQ(last, pc::kDosMaxHandles - 1);
    EXPECT_EQ(pc::dos_open(dos(), "A.TXT", 0, &n), pc::kDosTooManyOpenFiles);
    EXPECT_EQ(pc::dos_create(dos(), "B.TXT", 0, &n), pc::kDosTooManyOpenFiles);
    // The create has to find out that no handle is left before it touches the disk, or it would
    // leave an empty file behind.
    EXPECT_FALSE(fs::exists(host("c/B.TXT")));
    EXPECT_EQ(pc::dos_close(dos(), 3), pc::kDosOk);  // a preopened handle frees a slot too
    EXPECT_EQ(pc::dos_open(dos(), "A.TXT", 0, &n), pc::kDosOk);
    // The lowest free slot is handed out, here the 3 that was just closed.
    EXPECT_EQ(n, 3);
}

TEST_P(DosFiles, RegistersCarryErrorsAndResults) {
    Regs r;
    r.h.ah = 0x3D;
    r.h.al = 0;
    r.ds_dx = const_cast<char*>("NOFILE.TXT");
    r = int21(m, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.x.ax, pc::kDosFileNotFound);
    // The failed call left its error code in AX, which overlaps AH and AL, so the function number
    // and access mode must be loaded again.
    r.h.ah = 0x3D;
    r.h.al = 0;
    r.ds_dx = const_cast<char*>("NODIR\\FILE.TXT");
    r = int21(m, r);
    // A missing directory on the way gives a different error from a missing file in a directory
    // that exists.
    EXPECT_EQ(r.x.ax, pc::kDosPathNotFound);

    Regs c;
    c.h.ah = 0x3C;
    c.x.cx = 0;
    c.ds_dx = const_cast<char*>("BIG.DAT");
    c = int21(m, c);
    ASSERT_FALSE(c.carry());
    const uint16_t h = c.x.ax;
    Regs s;  // seek to 70000 from the start: CX:DX in, DX:AX out
    s.h.ah = 0x42;
    s.h.al = 0;
    s.x.bx = h;
    // 70000 is 0x11170, so the high word is 1 and the low word 0x1170. An offset above 65535 shows
    // that both halves are used, on the way in and on the way out.
    s.x.cx = 0x0001;
    s.x.dx = 0x1170;
    s = int21(m, s);
    ASSERT_FALSE(s.carry());
    EXPECT_EQ(s.x.dx, 0x0001);
    EXPECT_EQ(s.x.ax, 0x1170);
    Regs w;
    w.h.ah = 0x40;
    w.x.bx = h;
    w.x.cx = 1;
    w.ds_dx = const_cast<char*>("z");
    w = int21(m, w);
    EXPECT_FALSE(w.carry());
    EXPECT_EQ(w.x.ax, 1);
    Regs e;
    e.h.ah = 0x3E;
    e.x.bx = h;
    EXPECT_FALSE(int21(m, e).carry());
    // The seek alone does not account for this size: one byte written at offset 70000 makes the
    // file 70001 bytes long.
    EXPECT_EQ(fs::file_size(host("c/BIG.DAT")), 70001u);
    EXPECT_TRUE(int21(m, e).carry());  // closed already
}

TEST_P(DosFiles, FileTimeRoundTripAndTheCloseStamp) {
    uint16_t h = create("STAMP.TXT");
    write(h, "data");
    // The stamp is set after the write and before the close, which would otherwise put its own
    // time on a file that was written.
    ASSERT_EQ(pc::dos_set_file_time(dos(), h, kTime130520, kDate19940307), pc::kDosOk);
    uint16_t t = 0, d = 0;
    ASSERT_EQ(pc::dos_get_file_time(dos(), h, &t, &d), pc::kDosOk);
    EXPECT_EQ(t, kTime130520);
    EXPECT_EQ(d, kDate19940307);
    EXPECT_EQ(pc::dos_close(dos(), h), pc::kDosOk);  // keeps the stamp that was set
    struct stat st;
    ASSERT_EQ(stat(host("c/STAMP.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 763045520);  // 1994-03-07 13:05:20 UTC

    // Written without a stamp: the close stamps it with the DOS clock.
    h = create("NOW.TXT");
    write(h, "x");
    EXPECT_EQ(pc::dos_close(dos(), h), pc::kDosOk);
    ASSERT_EQ(stat(host("c/NOW.TXT").c_str(), &st), 0);
    // The expected value comes from the machine's virtual clock in microseconds, cut to whole
    // seconds, so the result does not depend on when the test is run.
    EXPECT_EQ(st.st_mtime, m.clock().now_us() / 1000000);
}

TEST_P(DosFiles, ReadOnlyFollowsTheHostWritePermission) {
    write_host("c/RO.TXT", "keep");
    // Takes away the write bits of owner, group and others and leaves the read bits alone, so the
    // file can still be read back below.
    fs::permissions(host("c/RO.TXT"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    uint16_t a = 0, h = 0;
    ASSERT_EQ(pc::dos_get_attributes(dos(), "RO.TXT", &a), pc::kDosOk);
    EXPECT_TRUE(a & pc::kDosAttrReadOnly);
    EXPECT_EQ(pc::dos_open(dos(), "RO.TXT", 2, &h), pc::kDosAccessDenied);
    EXPECT_EQ(pc::dos_create(dos(), "RO.TXT", 0, &h), pc::kDosAccessDenied);
    EXPECT_EQ(pc::dos_delete(dos(), "RO.TXT"), pc::kDosAccessDenied);
    EXPECT_EQ(read_host("c/RO.TXT"), "keep");
    // Clearing the DOS attribute has to give the owner's write bit back on the host; the delete
    // refused above then succeeds.
    EXPECT_EQ(pc::dos_set_attributes(dos(), "RO.TXT", 0), pc::kDosOk);
    EXPECT_EQ(fs::status(host("c/RO.TXT")).permissions() & fs::perms::owner_write, fs::perms::owner_write);
    EXPECT_EQ(pc::dos_delete(dos(), "RO.TXT"), pc::kDosOk);
    EXPECT_FALSE(fs::exists(host("c/RO.TXT")));
    EXPECT_EQ(pc::dos_delete(dos(), "RO.TXT"), pc::kDosFileNotFound);

    // Created read-only: the new handle still writes, the file is protected afterwards.
    ASSERT_EQ(pc::dos_create(dos(), "NEWRO.TXT", pc::kDosAttrReadOnly, &h), pc::kDosOk);
    EXPECT_EQ(write(h, "abc"), 3);
    pc::dos_close(dos(), h);
    EXPECT_EQ(pc::dos_open(dos(), "NEWRO.TXT", 1, &h), pc::kDosAccessDenied);
}

TEST_P(DosFiles, HiddenSystemArchiveAreKeptInTheExtendedAttribute) {
    if (!has_xattrs()) GTEST_SKIP() << "no user extended attributes on the scratch file system";
    write_host("c/H.TXT", "");
    uint16_t a = 0;
    ASSERT_EQ(pc::dos_get_attributes(dos(), "H.TXT", &a), pc::kDosOk);
    EXPECT_EQ(a, pc::kDosAttrArchive);  // a host file not yet backed up
    // Setting attributes replaces the whole set: archive is not in the new value, so it is gone
    // when read back.
    ASSERT_EQ(pc::dos_set_attributes(dos(), "H.TXT", pc::kDosAttrHidden | pc::kDosAttrSystem), pc::kDosOk);
    ASSERT_EQ(pc::dos_get_attributes(dos(), "H.TXT", &a), pc::kDosOk);
    EXPECT_EQ(a, pc::kDosAttrHidden | pc::kDosAttrSystem);
    // Volume and directory say what an entry is and cannot be given to a file, so both calls are
    // refused.
    EXPECT_EQ(pc::dos_set_attributes(dos(), "H.TXT", pc::kDosAttrVolume), pc::kDosAccessDenied);
    EXPECT_EQ(pc::dos_set_attributes(dos(), "H.TXT", pc::kDosAttrDirectory), pc::kDosAccessDenied);
    uint16_t h = 0;  // written again: archive comes back on at the close
    ASSERT_EQ(pc::dos_open(dos(), "H.TXT", 1, &h), pc::kDosOk);
    write(h, "new");
    pc::dos_close(dos(), h);
    ASSERT_EQ(pc::dos_get_attributes(dos(), "H.TXT", &a), pc::kDosOk);
    EXPECT_EQ(a, pc::kDosAttrHidden | pc::kDosAttrSystem | pc::kDosAttrArchive);
}

TEST_P(DosFiles, DirectoriesAreMadeRemovedAndProtected) {
    EXPECT_EQ(pc::dos_mkdir(dos(), "WORK"), pc::kDosOk);
    // Names are compared without regard to case, so this is the directory made just before.
    EXPECT_EQ(pc::dos_mkdir(dos(), "work"), pc::kDosAccessDenied);  // exists
    EXPECT_EQ(pc::dos_mkdir(dos(), "NONE\\SUB"), pc::kDosPathNotFound);
    // A wildcard cannot be part of a new directory's name.
    EXPECT_EQ(pc::dos_mkdir(dos(), "WORK\\A*"), pc::kDosPathNotFound);
    uint16_t a = 0;
    ASSERT_EQ(pc::dos_get_attributes(dos(), "WORK", &a), pc::kDosOk);
    EXPECT_EQ(a, pc::kDosAttrDirectory);

    write_host("c/WORK/only host sees this", "x");  // invisible to DOS, still a content
    EXPECT_EQ(pc::dos_rmdir(dos(), "WORK"), pc::kDosAccessDenied);
    EXPECT_TRUE(fs::exists(host("c/WORK/only host sees this")));
    fs::remove(host("c/WORK/only host sees this"));

    ASSERT_EQ(pc::dos_chdir(dos(), "WORK"), pc::kDosOk);
    EXPECT_EQ(pc::dos_rmdir(dos(), "\\WORK"), pc::kDosRemoveCurrentDir);
    // The current directory cannot be removed, so the test goes back to the root before the final
    // rmdir of WORK.
    ASSERT_EQ(pc::dos_chdir(dos(), "\\"), pc::kDosOk);
    EXPECT_EQ(pc::dos_rmdir(dos(), "\\"), pc::kDosAccessDenied);
    EXPECT_EQ(pc::dos_rmdir(dos(), "NONE"), pc::kDosPathNotFound);
    EXPECT_EQ(pc::dos_delete(dos(), "WORK"), pc::kDosAccessDenied);  // not as a file
    EXPECT_EQ(pc::dos_rmdir(dos(), "WORK"), pc::kDosOk);
    EXPECT_FALSE(fs::exists(host("c/WORK")));
}

TEST_P(DosFiles, AFullDiskShortensTheWriteAndAFaultFailsIt) {
    const uint16_t h = create("FULL.DAT");
    pc::dos_faults(dos()).disk_free_bytes = 5;
    // Five of the eight bytes fit and use up the scripted free space, which is why the next write
    // stores none.
    EXPECT_EQ(write(h, "abcdefgh"), 5);  // fewer bytes, no error: what DOS says of a full disk
    EXPECT_EQ(write(h, "ij"), 0);
    pc::dos_faults(dos()) = pc::DosFaults{};
    // The number counts writes from here on: the first succeeds, the second fails and the third
    // works again. The file therefore ends as abcde, 1 and 3, without the 2.
    pc::dos_faults(dos()).failing_write = 2;
    EXPECT_EQ(write(h, "1"), 1);
    uint16_t n = 0;
    EXPECT_EQ(pc::dos_write(dos(), h, "2", 1, &n), pc::kDosWriteFault);
    EXPECT_EQ(write(h, "3"), 1);
    pc::dos_close(dos(), h);
    EXPECT_EQ(read_host("c/FULL.DAT"), "abcde13");
}

TEST_P(DosFiles, AScriptedReadFaultShortensOrFailsOneRead) {
    write_host("c/BAD.DAT", "0123456789");
    uint16_t h = 0;
    ASSERT_EQ(pc::dos_open(dos(), "BAD.DAT", 0, &h), pc::kDosOk);
    // The second read from now is hit and keeps 3 of its 5 bytes. The position moves by those 3,
    // from 2 to 5, so the following read starts at 5.
    pc::dos_faults(dos()).failing_read = 2;
    pc::dos_faults(dos()).failing_read_keeps = 3;
    EXPECT_EQ(read(h, 2), "01");
    EXPECT_EQ(read(h, 5), "234") << "fewer bytes, no error";
    EXPECT_EQ(read(h, 2), "56") << "only the one read";
    pc::dos_faults(dos()).failing_read = 1;
    // A negative count makes the read fail with an error instead of returning fewer bytes.
    pc::dos_faults(dos()).failing_read_keeps = -1;
    char buf[8];
    // Starts at a value other than 0 so that the check below proves the failing read stored a
    // count of 0.
    uint16_t n = 9;
    EXPECT_EQ(pc::dos_read(dos(), h, buf, 2, &n), pc::kDosReadFault);
    EXPECT_EQ(n, 0);
    Regs r;  // as a program sees it: the carry and the error in AX
    r.h.ah = 0x3F;
    r.x.bx = h;
    r.x.cx = 4;
    r.ds_dx = buf;
    // A fault hits one read and is then spent, so it is armed again for the call through the
    // interrupt; the -1 set above still applies.
    pc::dos_faults(dos()).failing_read = 1;
    r = int21(m, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.x.ax, pc::kDosReadFault);
    // The position is still 7 after two failures, and 3 bytes remain of the 4 asked for.
    EXPECT_EQ(read(h, 4), "789") << "the failed reads moved nothing";
    pc::dos_close(dos(), h);
}

TEST_P(DosFiles, ConsoleHandlesGoThroughTheTeletype) {
    uint16_t n = 0;
    EXPECT_EQ(pc::dos_write(dos(), 1, "ok\a", 3, &n), pc::kDosOk);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(tty, "ok\a");
    EXPECT_EQ(m.screen().bells, 1u);  // character 7 to handle 1 is the bell
    EXPECT_EQ(pc::dos_write(dos(), 2, "!", 1, &n), pc::kDosOk);
    EXPECT_EQ(tty, "ok\a!");
    // Handle 0 is the console for input and refuses output.
    EXPECT_EQ(pc::dos_write(dos(), 0, "x", 1, &n), pc::kDosAccessDenied);
}

TEST_P(DosFiles, TerminateClosesFilesAndEndsWithTheStatus) {
    const uint16_t h = create("END.TXT");
    write(h, "x");
    Regs r;
    r.h.ah = 0x4C;
    r.h.al = 3;
    try {
        // Termination leaves the interrupt as a C++ exception that carries AL as its status, so
        // reaching the next line is a failure.
        int21(m, r);
        FAIL() << "4Ch returned";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.status, 3);
    }
    uint16_t t, d;
    // Asking for the file time serves as a probe: it fails if the exit closed the handle.
    EXPECT_EQ(pc::dos_get_file_time(dos(), h, &t, &d), pc::kDosInvalidHandle);
}

TEST_P(DosFiles, VersionDateTimeAndUnknownFunctions) {
    Regs v;
    v.h.ah = 0x30;
    v = int21(m, v);
    // The major number comes in AL and the minor in AH, here 6.22.
    EXPECT_EQ(v.h.al, 6);
    EXPECT_EQ(v.h.ah, 22);
    Regs d;  // virtual time starts on 1995-06-15, a Thursday, at 10:00 UTC
    d.h.ah = 0x2A;
    d = int21(m, d);
    EXPECT_EQ(d.x.cx, 1995);
    EXPECT_EQ(d.h.dh, 6);
    EXPECT_EQ(d.h.dl, 15);
    // Days of the week count from Sunday as 0, which makes Thursday 4.
    EXPECT_EQ(d.h.al, 4);
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds, so 10:00 becomes 11:02:03, and 450000
    // microseconds are 45 hundredths. The last check asks for at least 45 rather than exactly
    // that.
    m.clock().advance_us(3723 * 1000000LL + 450000);
    Regs t;
    t.h.ah = 0x2C;
    t = int21(m, t);
    EXPECT_EQ(t.h.ch, 11);
    EXPECT_EQ(t.h.cl, 2);
    EXPECT_EQ(t.h.dh, 3);
    EXPECT_GE(t.h.dl, 45);
    Regs bad;
    bad.h.ah = 0x2B;
    bad.x.cx = 1995;
    // There is no month 13; setting the date reports the refusal as FFh in AL.
    bad.h.dh = 13;
    bad.h.dl = 1;
    EXPECT_EQ(int21(m, bad).h.al, 0xFF);
    Regs u;
    u.h.ah = 0x99;
    u = int21(m, u);
    EXPECT_TRUE(u.carry());
    EXPECT_EQ(u.x.ax, pc::kDosInvalidFunction);
}

// Runs each TEST_P of this class twice, with the parameter false and true, and lets index_name
// name the two runs. Both must give the same results.
INSTANTIATE_TEST_SUITE_P(FolderIndex, DosFiles, ::testing::Bool(), dostest::index_name);

}  // namespace
