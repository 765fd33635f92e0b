#include "pc/drivers/scsi_disk_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pc::Chs;
using pc::Regs;

constexpr uint32_t kSector = pc::DiskImage::kSectorBytes;
// Offset in the BIOS data area of the hard disk count. The driver numbers its disks from the value
// found here and raises it by the number it adds.
constexpr uint16_t kBdaHardDiskCount = 0x75;

// An image whose sectors start with their own LBA (the first few thousand; a
// large image stays sparse), so a transfer shows which sectors it touched and
// in what order.
std::unique_ptr<pc::DiskImage> make_disk(const fs::path& path, Chs g, uint32_t extra_sectors = 0) {
    // Extra sectors make the file larger than the geometry passed to open(), so a test can see
    // whether a call strays past the last CHS address.
    const uint64_t sectors = g.total() + extra_sectors;
    {
        std::ofstream out(path, std::ios::binary);
        std::vector<uint8_t> sector(kSector, 0x5A);
        // Four bytes of the counter replace the filler, so byte 4 of a fresh sector is still 5Ah.
        // That tells a fresh LBA 0, whose tag is zero, from a zeroed sector.
        for (uint64_t s = 0; s < std::min<uint64_t>(sectors, 4096); ++s) {
            std::memcpy(sector.data(), &s, 4);
            out.write(reinterpret_cast<const char*>(sector.data()), kSector);
        }
    }
    // The stream has been closed by the end of its block, so the written data is in the file
    // before it is resized. Sectors past the first 4096 read as zeros and carry no tag.
    fs::resize_file(path, sectors * kSector);
    std::string error;
    auto d = pc::DiskImage::open(path.string(), g, 0, error);
    EXPECT_TRUE(d) << error;
    return d;
}

// Copies the bytes instead of casting the pointer, since a sector buffer need not be aligned for a
// 32-bit read.
uint32_t tag_of(const uint8_t* sector) {
    uint32_t v;
    std::memcpy(&v, sector, 4);
    return v;
}

// Packs CX as INT 13h wants it: CH holds the low eight cylinder bits, CL the upper two in bits 6
// and 7 above a six-bit sector number. Cylinder 999 (3E7h) with sector 63 gives E7FFh. Sector 0
// passes through unchanged, which the range tests rely on.
uint16_t cx_of(unsigned cylinder, unsigned sector) {
    return static_cast<uint16_t>((cylinder & 0xFF) << 8 | (cylinder >> 2 & 0xC0) | (sector & 0x3F));
}

// A machine with a stand-in BIOS disk service on INT 13h that owns drive 80h
// and answers every call with carry and AH = 01h, counting what reaches it.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes running side by side from sharing image
        // files.
        dir_ = fs::temp_directory_path() / ("scsi_driver_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        // Both the drive count and the vector must be in place before the driver is installed: it
        // numbers its disks from the count and passes calls it does not own to the handler found
        // there.
        m_.bda().write8(kBdaHardDiskCount, 1);
        m_.set_vector(0x13, [this](Regs& r) {
            ++bios_calls_;
            r.h.ah = 0x01;
            r.set_carry(true);
        });
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Makes one image per geometry, in drive order from 81h, and returns the driver for direct
    // access to its disks.
    pc::ScsiDiskDriver* install(std::vector<Chs> geometries, uint32_t extra_sectors = 0,
                                std::function<void(pc::ScsiDiskDriverConfig&)> tweak = {}) {
        pc::ScsiDiskDriverConfig c;
        for (size_t i = 0; i < geometries.size(); ++i)
            c.disks.push_back(make_disk(dir_ / ("d" + std::to_string(i) + ".img"), geometries[i], extra_sectors));
        // Read at this moment, so a test that wants a slow format sets format_us_ before calling
        // install.
        c.format_duration_us = format_us_;
        // Runs last, so a test can override anything filled in above. An empty function is
        // skipped.
        if (tweak) tweak(c);
        return pc::install_scsi_disk_driver(m_, std::move(c));
    }

    // Returns the registers as the handler left them; those not set here keep the defaults of
    // Regs.
    Regs call(uint8_t ah, uint8_t dl, uint8_t al = 0) {
        Regs r;
        r.h.ah = ah;
        r.h.al = al;
        r.h.dl = dl;
        m_.int86(0x13, r);
        return r;
    }

    // Issues a read (02h) or write (03h). Cylinder and head count from 0, sector from 1, and buf
    // must have room for count sectors. Nothing is range-checked here, so bad addresses reach the
    // driver.
    Regs transfer(uint8_t ah, uint8_t drive, unsigned c, unsigned h, unsigned s, uint8_t count, void* buf) {
        Regs r;
        r.h.ah = ah;
        r.h.al = count;
        r.x.cx = cx_of(c, s);
        r.h.dh = static_cast<uint8_t>(h);
        r.h.dl = drive;
        r.es_bx = buf;
        m_.int86(0x13, r);
        return r;
    }

    pc::Machine m_;
    fs::path dir_;
    // Stays at zero as long as the driver answers by itself. It is often the one sign of who
    // answered, because the driver can also return carry with AH = 01h.
    int bios_calls_ = 0;
    int64_t format_us_ = 0;
};

// ---- function 80h ------------------------------------------------------

struct QueryCase {
    const char* name;
    bool present, init_fails;
    int disks;
    uint8_t bios_drives;
    bool carry;
    // DL is the number of SCSI disks and DH the first drive number, compared only when carry is
    // clear. Two disks after one BIOS drive give DL = 2, DH = 81h and a final count of 3.
    uint8_t dl, dh;
    uint8_t count_after;  // 0040:0075 once installed
};

TEST_F(DriverTest, AdapterQueryReportsDrivesNumberedAfterTheBios) {
    const QueryCase cases[] = {
        {"absent: the call reaches the BIOS", false, false, 1, 1, true, 0, 0, 1},
        {"initialisation failed", true, true, 2, 1, true, 0, 0, 1},
        {"no disks", true, false, 0, 1, false, 0, 0, 1},
        {"two disks after one BIOS drive", true, false, 2, 1, false, 2, 0x81, 3},
        {"one disk, no BIOS drive", true, false, 1, 0, false, 1, 0x80, 1},
    };
    for (const QueryCase& q : cases) {
        SCOPED_TRACE(q.name);
        // A fresh machine per case, since the cases differ in BIOS drive count and in whether the
        // adapter exists at all.
        pc::Machine m;
        m.set_vector(0x13, [](Regs& r) {
            r.h.ah = 0x01;
            r.set_carry(true);
        });
        m.bda().write8(kBdaHardDiskCount, q.bios_drives);
        pc::ScsiDiskDriverConfig c;
        c.present = q.present;
        c.init_fails = q.init_fails;
        for (int i = 0; i < q.disks; ++i) c.disks.push_back(make_disk(dir_ / ("q" + std::to_string(i)), {2, 2, 4}));
        pc::ScsiDiskDriver* d = pc::install_scsi_disk_driver(m, std::move(c));
        // A null driver stands for an absent adapter only. One whose initialisation failed is
        // still installed, but it reports carry and leaves the drive count as it was.
        EXPECT_EQ(d != nullptr, q.present);
        Regs r;
        r.h.ah = 0x80;
        m.int86(0x13, r);
        EXPECT_EQ(r.carry(), q.carry);
        if (!q.carry) {
            EXPECT_EQ(r.h.dl, q.dl);
            EXPECT_EQ(r.h.dh, q.dh);
        }
        EXPECT_EQ(m.bda().read8(kBdaHardDiskCount), q.count_after);
    }
}

// ---- function 83h, 15h, 08h --------------------------------------------

TEST_F(DriverTest, InformationBlockDescribesEachDrive) {
    // The second image is about 4 GB long but sparse, since make_disk writes just its first 4096
    // sectors. The 7 extra sectors separate the CHS capacity from the size of the medium.
    install({{100, 64, 32}, {1024, 127, 63}}, 7);
    struct Case {
        uint8_t drive;
        uint16_t cylinders;
        uint8_t heads, sectors, target;
        uint32_t chs_sectors;
    } const cases[] = {{0x81, 100, 64, 32, 0, 204800}, {0x82, 1024, 127, 63, 1, 8193024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drive);
        const Regs r = call(0x83, c.drive);
        ASSERT_FALSE(r.carry());
        const auto* b = static_cast<const uint8_t*>(r.far_result);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b[0] | b[1] << 8, c.cylinders);
        EXPECT_EQ(b[2], c.heads);
        EXPECT_EQ(b[3], c.target);
        // The block holds two little-endian sector counts: the product of the geometry at offset 4
        // (100 * 64 * 32 = 204800 for the first disk) and the whole image at offset 8, here 7
        // more.
        EXPECT_EQ(uint32_t(b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24), c.chs_sectors);
        EXPECT_EQ(uint32_t(b[8] | b[9] << 8 | b[10] << 16 | b[11] << 24), c.chs_sectors + 7);
        EXPECT_EQ(b[0x0C] | b[0x0D] << 8, 4);  // 512 / 128
        EXPECT_EQ(b[0x0E], c.sectors);
        EXPECT_EQ(call(0x83, c.drive).far_result, b) << "the block must stay where it is";

        const Regs t = call(0x15, c.drive);
        EXPECT_FALSE(t.carry());
        EXPECT_EQ(t.h.ah, 0x03);
        // Function 15h returns the CHS count with its high word in CX: 204800 is 32000h, so CX = 3
        // and DX = 2000h.
        EXPECT_EQ(uint32_t{t.x.cx} << 16 | t.x.dx, c.chs_sectors);
    }
    // Function 83h is the driver's own call, so it refuses a foreign drive number itself instead
    // of passing it on. The BIOS call count at the end confirms that.
    EXPECT_TRUE(call(0x83, 0x80).carry()) << "a BIOS drive is not the driver's";
    EXPECT_TRUE(call(0x83, 0x83).carry()) << "past the last SCSI drive";
    EXPECT_EQ(bios_calls_, 0);
}

TEST_F(DriverTest, DriveQueryFailsForAConfiguredDisk) {
    pc::ScsiDiskDriverConfig c;
    c.disks.push_back(make_disk(dir_ / "a", {2, 2, 4}));
    c.disks.push_back(make_disk(dir_ / "b", {2, 2, 4}));
    // Indexes count disks from 0, so this makes the query fail for drive 82h and leaves 81h
    // working.
    c.info_fails = {1};
    pc::install_scsi_disk_driver(m_, std::move(c));
    EXPECT_FALSE(call(0x83, 0x81).carry());
    const Regs r = call(0x83, 0x82);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.far_result, nullptr);
}

TEST_F(DriverTest, ParametersAreThoseOfABiosHardDrive) {
    install({{1000, 16, 63}});
    const Regs r = call(0x08, 0x81);
    ASSERT_FALSE(r.carry());
    // Undoes the CX packing: the two top bits of CL move up to bits 8 and 9. For 1000 cylinders CH
    // = E7h and CL holds C0h there, giving 3E7h = 999, the last cylinder and not the count.
    const unsigned last_cyl = r.h.ch | (r.h.cl & 0xC0) << 2;
    EXPECT_EQ(last_cyl, 999u);
    EXPECT_EQ(r.h.cl & 0x3F, 63);
    // The highest head number, one less than the 16 heads; the sector field above is both count
    // and highest number, as sectors start at 1.
    EXPECT_EQ(r.h.dh, 15);
    EXPECT_EQ(r.h.dl, 2) << "one BIOS drive and one SCSI drive";
    EXPECT_FALSE(call(0x00, 0x81).carry());
}

// ---- functions 02h and 03h ---------------------------------------------

TEST_F(DriverTest, TransfersContinueAcrossHeadsAndCylinders) {
    // With this geometry LBA = (cylinder * 2 + head) * 3 + sector - 1, the rule behind the
    // addresses in the tests below.
    install({{4, 2, 3}});  // 6 sectors a cylinder
    std::vector<uint8_t> buf(5 * kSector);
    // C0 H1 S2 is LBA 4: then S3, C1 H0 S1..S3 (LBA 5..8)
    Regs r = transfer(0x02, 0x81, 0, 1, 2, 5, buf.data());
    ASSERT_FALSE(r.carry()) << int{r.h.ah};
    EXPECT_EQ(r.h.al, 5);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(tag_of(&buf[i * kSector]), 4 + i);

    // A different fill for each sector, so swapped or repeated sectors would show, not just
    // missing ones.
    for (uint32_t i = 0; i < 5; ++i) std::memset(&buf[i * kSector], 0xE0 + static_cast<int>(i), kSector);
    // Five sectors from here are LBA 11 to 15: C1 H1 S3, then C2 H0 S1 to S3, then C2 H1 S1.
    r = transfer(0x03, 0x81, 1, 1, 3, 5, buf.data());  // LBA 11: across cylinder 2 into cylinder 3
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(r.h.al, 5);
    std::vector<uint8_t> back(kSector);
    ASSERT_EQ(transfer(0x02, 0x81, 1, 1, 2, 1, back.data()).h.al, 1);
    EXPECT_EQ(tag_of(back.data()), 10u) << "the sector before the write is untouched";
    for (uint32_t i = 0; i < 5; ++i) {
        // Reads back one sector at a time, with the address worked out from the LBA, so the check
        // does not depend on multi-sector reads. LBA 14 becomes C2 H0 S3.
        ASSERT_FALSE(transfer(0x02, 0x81, (11 + i) / 6, (11 + i) / 3 % 2, (11 + i) % 3 + 1, 1, back.data()).carry());
        // The last byte of the sector is checked, which shows that the write reached its end.
        EXPECT_EQ(back[kSector - 1], 0xE0 + i) << "LBA " << 11 + i;
    }
    EXPECT_EQ(bios_calls_, 0);
}

TEST_F(DriverTest, RequestsOutsideTheGeometryFail) {
    // The geometry covers LBA 0 to 23 and the image holds 30 sectors, so a transfer that ignored
    // the geometry would succeed on the file and be noticed.
    pc::ScsiDiskDriver* d = install({{4, 2, 3}}, 6);  // the image holds a cylinder the geometry hides
    struct Case {
        const char* name;
        unsigned c, h, s;
        uint8_t count;
        // AL tells how many sectors were moved before the error. C3 H1 S2 is LBA 22, so of five
        // sectors asked for, 22 and 23 are done and the call ends with status 04h. An address that
        // is bad from the start moves none.
        uint8_t status, done;
    } const cases[] = {
        {"runs past the last sector", 3, 1, 2, 5, 0x04, 2},
        {"ends on the last sector", 3, 1, 1, 3, 0x00, 3},
        {"sector 0", 0, 0, 0, 1, 0x04, 0},
        {"sector past the track", 0, 0, 4, 1, 0x04, 0},
        {"head past the last", 0, 2, 1, 1, 0x04, 0},
        {"cylinder past the last", 4, 0, 1, 1, 0x04, 0},
        {"no sectors asked", 0, 0, 1, 0, 0x01, 0},
    };
    std::vector<uint8_t> buf(8 * kSector);
    for (const Case& c : cases) {
        for (uint8_t fn : {uint8_t{0x02}, uint8_t{0x03}}) {
            SCOPED_TRACE(std::string(c.name) + (fn == 2 ? " (read)" : " (write)"));
            const Regs r = transfer(fn, 0x81, c.c, c.h, c.s, c.count, buf.data());
            EXPECT_EQ(r.carry(), c.status != 0);
            EXPECT_EQ(r.h.ah, c.status);
            EXPECT_EQ(r.h.al, c.done);
        }
    }
    std::vector<uint8_t> beyond(kSector);
    // Read straight from the image, because the driver would refuse LBA 24. Its tag must still be
    // the one make_disk wrote.
    ASSERT_TRUE(d->disk(0).read(24, 1, beyond.data()));
    EXPECT_EQ(tag_of(beyond.data()), 24u) << "a write ran past the geometry";
}

TEST_F(DriverTest, UnreadableSectorStopsTheReadWhereItLies) {
    pc::ScsiDiskDriver* d = install({{4, 2, 3}});
    // LBA 6 is the fourth sector of the read, so three good ones (3, 4, 5) are delivered before
    // status 10h.
    d->disk(0).mark_unreadable(6);
    std::vector<uint8_t> buf(4 * kSector);
    const Regs r = transfer(0x02, 0x81, 0, 1, 1, 4, buf.data());  // LBA 3..6
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.h.ah, 0x10);
    EXPECT_EQ(r.h.al, 3);
    EXPECT_EQ(tag_of(&buf[2 * kSector]), 5u);
}

TEST_F(DriverTest, OtherDrivesAndFunctionsOfBiosDrivesGoToTheBios) {
    install({{4, 2, 3}});
    std::vector<uint8_t> buf(kSector);
    transfer(0x02, 0x80, 0, 0, 1, 1, buf.data());
    call(0x08, 0x80);
    call(0x15, 0x00);
    EXPECT_EQ(bios_calls_, 3);
    const Regs r = call(0x0C, 0x81);  // seek: not offered for SCSI drives
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.h.ah, 0x01);
    EXPECT_EQ(bios_calls_, 3);
}

// ---- function 82h, AL = 06h: FORMAT UNIT -------------------------------

using Bytes = std::vector<uint8_t>;

// Builds FORMAT UNIT parameter data: a four-byte header, then eight bytes per defect with a 24-bit
// cylinder, a head byte and a 32-bit position, high byte first. Position 1200 becomes 00 00 04 B0.
Bytes defect_list(std::initializer_list<pc::ScsiDefect> defects, uint8_t flags = 0) {
    Bytes l{0, flags, 0, 0};
    for (const pc::ScsiDefect& d : defects) {
        const uint32_t c = d.cylinder, p = d.position;
        l.insert(l.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), d.head, uint8_t(p >> 24), uint8_t(p >> 16),
                           uint8_t(p >> 8), uint8_t(p)});
    }
    // The length leaves out the header and is known only once the descriptors are in: two defects
    // give 16.
    l[2] = uint8_t((l.size() - 4) >> 8);
    l[3] = uint8_t(l.size() - 4);
    return l;
}

class FormatTest : public DriverTest {
protected:
    // Passes the command block in DS:SI and the list in DS:BX. Both are by-value parameters that
    // end with this call, so what last_format() reports later cannot rest on these buffers.
    Regs format(Bytes cdb, Bytes list, uint8_t drive = 0x81) {
        Regs r;
        r.h.ah = 0x82;
        r.h.al = 0x06;
        r.h.dl = drive;
        r.ds_si = cdb.data();
        r.ds_bx = list.data();
        m_.int86(0x13, r);
        return r;
    }
    // True when no byte of the image was changed since make_disk.
    bool untouched(pc::DiskImage& d) {
        Bytes s(kSector);
        // A failed read counts as a change. The byte after the tag is needed for LBA 0, whose tag
        // is zero even after the sector has been zeroed. This works on small images, where
        // make_disk tagged all sectors.
        for (uint32_t lba = 0; lba < d.sector_count(); ++lba)
            if (!d.read(lba, 1, s.data()) || tag_of(s.data()) != lba || s[4] != 0x5A) return false;
        return true;
    }
    bool all_zero(pc::DiskImage& d) {
        Bytes s(kSector);
        // sector_count() covers the whole image, so sectors beyond the geometry are checked too.
        for (uint32_t lba = 0; lba < d.sector_count(); ++lba)
            if (!d.read(lba, 1, s.data()) || std::count(s.begin(), s.end(), 0) != kSector) return false;
        return true;
    }
};

TEST_F(FormatTest, AcceptedFormatZeroesTheMediumAndKeepsTheDefectList) {
    struct Case {
        const char* name;
        // In CDB byte 1, bit 4 announces parameter data, bit 3 a complete list, and the low three
        // bits give the list format: 1Ch is data, complete, format 4, and 15h is data, not
        // complete, format 5. Bytes 3 and 4 hold the interleave, high byte first, so 01 02 is
        // 0102h.
        Bytes cdb, list;
        uint8_t list_format;
        bool complete;
        uint16_t interleave;
        std::vector<pc::ScsiDefect> defects;
    } const cases[] = {
        {"bytes from index, complete list", {0x04, 0x1C, 0, 0, 1, 0},
         defect_list({{3, 1, 1200}, {0, 0, 0xFFFFFFFF}}), 4, true, 1, {{3, 1, 1200}, {0, 0, 0xFFFFFFFF}}},
        {"physical sector, interleave 10", {0x04, 0x15, 0, 0, 10, 0}, defect_list({{2, 1, 2}}), 5, false, 10,
         {{2, 1, 2}}},
        {"empty list", {0x04, 0x1C, 0, 0, 0, 0}, defect_list({}), 4, true, 0, {}},
        {"no parameter data", {0x04, 0x00, 0, 0x01, 0x02, 0}, {}, 0, false, 0x0102, {}},
    };
    format_us_ = 7000000;
    pc::ScsiDiskDriver* d = install({{4, 2, 3}}, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes junk(kSector, 0x77);
        // Refills the disk before each case, since the previous format left it zeroed and would
        // hide one that wrote nothing. Writing through the image also reaches the sectors past the
        // geometry.
        for (uint32_t lba = 0; lba < d->disk(0).sector_count(); ++lba) ASSERT_TRUE(d->disk(0).write(lba, 1, junk.data()));
        const int64_t before = m_.clock().now_us();
        const Regs r = format(c.cdb, c.list);
        ASSERT_FALSE(r.carry()) << int{r.h.ah};
        EXPECT_TRUE(all_zero(d->disk(0))) << "sectors beyond the geometry included";
        // The wait is measured on the machine's clock, so the seven seconds are simulated time.
        // The configured duration is a lower bound.
        EXPECT_GE(m_.clock().now_us() - before, format_us_);
        // One driver serves all the cases, so each accepted format must replace the record of the
        // one before.
        const auto& rec = d->last_format(0);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->list_format, c.list_format);
        EXPECT_EQ(rec->complete_list, c.complete);
        EXPECT_EQ(rec->interleave, c.interleave);
        EXPECT_EQ(rec->defects, c.defects);
    }
}

TEST_F(FormatTest, RefusedFormatLeavesTheDiskAlone) {
    const Bytes ok_cdb{0x04, 0x1C, 0, 0, 1, 0};
    const Bytes ok_list = defect_list({{1, 1, 100}});
    Bytes odd_length = ok_list;
    // Descriptors are eight bytes long, so a length of 6 cannot be a whole number of them.
    odd_length[3] = 6;
    struct Case {
        const char* name;
        // Each row departs from an acceptable request in one respect. Defect addresses count from
        // 0: on a {4, 2, 3} disk cylinder 4, head 2 and, in list format 5, sector 3 are the first
        // values out of range.
        Bytes cdb, list;
        uint8_t drive = 0x81;
        uint8_t al = 0x06;
    } const cases[] = {
        {"not FORMAT UNIT", {0x03, 0x1C, 0, 0, 1, 0}, ok_list},
        {"logical unit 1", {0x04, 0x3C, 0, 0, 1, 0}, ok_list},
        {"linked command", {0x04, 0x1C, 0, 0, 1, 1}, ok_list},
        {"reserved list format 3", {0x04, 0x13, 0, 0, 1, 0}, ok_list},
        {"CmpLst without data", {0x04, 0x08, 0, 0, 1, 0}, {}},
        {"length not whole descriptors", ok_cdb, odd_length},
        {"cylinder past the disk", ok_cdb, defect_list({{4, 0, 0}})},
        {"head past the disk", ok_cdb, defect_list({{0, 2, 0}})},
        {"sector past the track", {0x04, 0x15, 0, 0, 1, 0}, defect_list({{0, 0, 3}})},
        {"reserved header byte", ok_cdb, [&] { Bytes l = ok_list; l[0] = 1; return l; }()},
        {"options without FOV", ok_cdb, defect_list({{1, 1, 100}}, 0x40)},
        {"initialisation pattern", ok_cdb, defect_list({{1, 1, 100}}, 0x88)},
        {"a BIOS drive", ok_cdb, ok_list, 0x80},
        {"another 82h call", ok_cdb, ok_list, 0x81, 0x05},
    };
    pc::ScsiDiskDriver* d = install({{4, 2, 3}}, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes cdb = c.cdb, list = c.list;
        // Sets the registers by hand because format() fixes AL at 06h and does not pass a null
        // list pointer for missing data.
        Regs r;
        r.h.ah = 0x82;
        r.h.al = c.al;
        r.h.dl = c.drive;
        r.ds_si = cdb.data();
        r.ds_bx = list.empty() ? nullptr : list.data();
        m_.int86(0x13, r);
        EXPECT_TRUE(r.carry());
        EXPECT_TRUE(untouched(d->disk(0)));
        // The driver is shared by the rows, so an empty record here also means that none of the
        // earlier rows was accepted.
        EXPECT_FALSE(d->last_format(0));
    }
    EXPECT_EQ(bios_calls_, 0);
}

// ---- geometries the driver can serve -----------------------------------

TEST(ScsiDiskGeometry, RefusesWhatSignedByteFieldsOrInt13hCannotHold) {
    // The largest accepted values follow from the field widths: ten bits of cylinder number allow
    // 1024, six bits of sector number starting at 1 allow 63, and a signed byte allows 127 heads.
    // A disk with no cylinders is refused as well.
    struct Case {
        Chs g;
        bool ok;
    } const cases[] = {
        {{1024, 127, 63}, true}, {{100, 64, 32}, true}, {{1, 1, 1}, true},   {{10, 128, 32}, false},
        {{10, 255, 63}, false},  {{10, 64, 64}, false}, {{1025, 64, 32}, false}, {{0, 64, 32}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.g.cylinders << "," << c.g.heads << "," << c.g.sectors);
        EXPECT_EQ(pc::scsi_disk_geometry_error(c.g).empty(), c.ok);
    }
}

TEST_F(DriverTest, InstallRefusesADiskOfTooManyHeads) {
    pc::ScsiDiskDriverConfig c;
    c.disks.push_back(make_disk(dir_ / "wide", {2, 128, 2}));
    // The geometry must be checked before the vector and the drive count are touched, which the
    // two checks after this one confirm.
    EXPECT_THROW(pc::install_scsi_disk_driver(m_, std::move(c)), std::invalid_argument);
    EXPECT_TRUE(call(0x80, 0).carry()) << "nothing hooked: the BIOS answers";
    EXPECT_EQ(m_.bda().read8(kBdaHardDiskCount), 1);
}

}  // namespace

// ---- scripted write faults ---------------------------------------------

// One write of `count` sectors from `lba` of a {4, 2, 3} disk, and what it should answer.
struct Write {
    uint32_t lba;
    uint8_t count;
    uint8_t status, done;  // expected AH and AL
};

TEST_F(DriverTest, WriteFaultsStopTheWriteAtTheirSector) {
    struct Case {
        const char* name;
        // Sectors that refuse each write, by LBA. Reading them still works.
        std::set<uint64_t> unwritable;
        // Position in the run of the one sector write that fails, counted from 1 across calls; 0
        // means none. Failed sectors count too: in the last row LBA 2 is write 1, the bad LBA 3 is
        // write 2, LBA 8 and 9 are 3 and 4, so LBA 16 is write 5 and fails.
        uint64_t fault_at;
        std::vector<Write> writes;
        std::vector<uint32_t> changed;  // sectors that hold what was written, in the end
    } const cases[] = {
        {"unwritable sector inside a write", {6}, 0, {{4, 4, 0xCC, 2}}, {4, 5}},
        {"unwritable sector stays unwritable, its neighbours do not", {6}, 0,
         {{6, 1, 0xCC, 0}, {7, 1, 0, 1}, {5, 1, 0, 1}, {6, 2, 0xCC, 0}}, {5, 7}},
        {"unwritable first sector", {0}, 0, {{0, 3, 0xCC, 0}}, {}},
        {"the third sector of the run fails once", {}, 3, {{0, 2, 0, 2}, {10, 4, 0xCC, 0}, {10, 4, 0, 4}},
         {0, 1, 10, 11, 12, 13}},
        {"a write of four counts four", {}, 7, {{0, 4, 0, 4}, {12, 4, 0xCC, 2}}, {0, 1, 2, 3, 12, 13}},
        {"the failing sector counts as written", {3}, 5, {{2, 3, 0xCC, 1}, {8, 2, 0, 2}, {16, 1, 0xCC, 0}}, {2, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::Machine m;
        m.bda().write8(kBdaHardDiskCount, 1);
        pc::MachineScope scope(m);
        pc::ScsiDiskDriverConfig cfg;
        // Each case rebuilds the same file, so its tags are fresh and no write of an earlier case
        // is left in it.
        cfg.disks.push_back(make_disk(dir_ / "w.img", {4, 2, 3}));
        cfg.unwritable[0] = c.unwritable;
        cfg.write_fault_at = c.fault_at;
        pc::ScsiDiskDriver* d = pc::install_scsi_disk_driver(m, std::move(cfg));
        // Tags here stay below 24, so a first byte of EEh can only come from a write. The buffer
        // holds four sectors, the largest count in the table.
        Bytes buf(4 * kSector, 0xEE);
        for (const Write& w : c.writes) {
            Regs r;
            r.h.ah = 0x03;
            r.h.al = w.count;
            // Turns the LBA into an address for 2 heads of 3 sectors: LBA 16 is cylinder 2, head
            // 1, sector 2.
            r.x.cx = cx_of(w.lba / 6, w.lba % 3 + 1);
            r.h.dh = static_cast<uint8_t>(w.lba / 3 % 2);
            r.h.dl = 0x81;
            r.es_bx = buf.data();
            m.int86(0x13, r);
            EXPECT_EQ(r.carry(), w.status != 0) << "write at " << w.lba;
            EXPECT_EQ(r.h.ah, w.status) << "write at " << w.lba;
            EXPECT_EQ(r.h.al, w.done) << "write at " << w.lba;
        }
        Bytes s(kSector);
        std::vector<uint32_t> changed;
        for (uint32_t lba = 0; lba < 24; ++lba) {
            ASSERT_TRUE(d->disk(0).read(lba, 1, s.data())) << "an unwritable sector still reads";
            if (s[0] == 0xEE) changed.push_back(lba);
            else EXPECT_EQ(tag_of(s.data()), lba);
        }
        EXPECT_EQ(changed, c.changed);
    }
}

TEST_F(FormatTest, FormatUnitIsNotStruckByWriteFaultsNorCounted) {
    pc::ScsiDiskDriver* d = install({{4, 2, 3}}, 0, [](pc::ScsiDiskDriverConfig& c) {
        c.unwritable[0] = {0, 5};
        c.write_fault_at = 1;
    });
    ASSERT_FALSE(format({0x04, 0x1C, 0, 0, 1, 0}, defect_list({})).carry());
    EXPECT_TRUE(all_zero(d->disk(0)));
    // Formatting must leave the write counter at zero, or the fault set for write 1 would already
    // be used up before the transfer below.
    EXPECT_EQ(d->sectors_written(), 0u);
    Bytes buf(kSector, 1);
    // This is LBA 1, which is not among the unwritable sectors, so status CCh must come from the
    // fault point.
    EXPECT_EQ(transfer(0x03, 0x81, 0, 0, 2, 1, buf.data()).h.ah, 0xCC) << "the first write through 03h fails";
}

TEST_F(DriverTest, PowerGoesRightAfterItsSectorAndNothingMoreIsWritten) {
    // The cut comes after the fourth sector of the run has been stored, not before it: two from
    // the first call, then LBA 9 and 10 of the second.
    pc::ScsiDiskDriver* d = install({{4, 2, 3}}, 0, [](pc::ScsiDiskDriverConfig& c) { c.power_off_at = 4; });
    Bytes buf(4 * kSector, 0xEE);
    ASSERT_FALSE(transfer(0x03, 0x81, 0, 0, 1, 2, buf.data()).carry());  // sectors 1 and 2 of the run
    std::string what;
    // The power cut leaves int86 as an exception, so the interrupted call gives back no registers.
    try {
        transfer(0x03, 0x81, 1, 1, 1, 4, buf.data());  // LBA 9..12: the power goes after LBA 10
        ADD_FAILURE() << "the write returned";
    } catch (const pc::PowerLoss& e) {
        what = e.what;
    }
    EXPECT_EQ(what, "power cut after disk write 4 (SCSI disk 0, sector 10)");
    Bytes s(kSector);
    for (uint32_t lba = 0; lba < 24; ++lba) {
        ASSERT_TRUE(d->disk(0).read(lba, 1, s.data()));
        const bool written = lba <= 1 || lba == 9 || lba == 10;
        EXPECT_EQ(s[0] == 0xEE, written) << "LBA " << lba;
    }
    // The power-off point was reached, so it leaves no note.
    EXPECT_TRUE(m_.run_end_notes().empty());
}

TEST_F(DriverTest, FaultPointsNotReachedLeaveANote) {
    pc::ScsiDiskDriver* d = install({{4, 2, 3}}, 0, [](pc::ScsiDiskDriverConfig& c) {
        // Both points lie beyond the four sectors written below, and each gets its own note, the
        // fault before the power-off.
        c.write_fault_at = 57;
        c.power_off_at = 6;
    });
    Bytes buf(4 * kSector, 0xEE);
    transfer(0x03, 0x81, 0, 0, 1, 4, buf.data());
    EXPECT_EQ(m_.run_end_notes(), (std::vector<std::string>{"fault at disk write 57 not reached: 4 sectors written",
                                                            "power-off at disk write 6 not reached: 4 sectors written"}));
    EXPECT_EQ(d->sectors_written(), 4u);
}

// ---- the format report -------------------------------------------------

std::string file_text(const fs::path& p) {
    // A file that cannot be opened also yields an empty string.
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(FormatTest, EachAcceptedFormatWritesTheReportAnew) {
    const fs::path report = dir_ / "report.txt";
    { std::ofstream(report) << "left from an earlier run\n"; }
    // The report already holds text at this point, so finding it empty afterwards shows that
    // installing truncates it, before any format has run.
    install({{4, 2, 3}, {4, 2, 3}}, 0, [&](pc::ScsiDiskDriverConfig& c) { c.format_report_path = report.string(); });
    EXPECT_EQ(file_text(report), "") << "emptied when the machine is built";

    // Drive 82h is disk 1 in the report. After the summary line each defect has a line with
    // cylinder, head and position, the position as an unsigned number.
    ASSERT_FALSE(format({0x04, 0x1C, 0, 0, 3, 0}, defect_list({{3, 1, 1200}, {0, 0, 0xFFFFFFFF}}), 0x82).carry());
    EXPECT_EQ(file_text(report), "disk=1 format=4 interleave=3 complete=1 defects=2\n3 1 1200\n0 0 4294967295\n");

    // Cylinder 9 does not exist on a disk of four, so the list is refused.
    EXPECT_TRUE(format({0x04, 0x1C, 0, 0, 1, 0}, defect_list({{9, 0, 0}})).carry());
    EXPECT_EQ(file_text(report), "disk=1 format=4 interleave=3 complete=1 defects=2\n3 1 1200\n0 0 4294967295\n")
        << "a refused format leaves the report alone";

    // Interleave bytes 01 00 make 256. The defect lines of the first report must be gone, so the
    // file is replaced and not appended to.
    ASSERT_FALSE(format({0x04, 0x15, 0, 0x01, 0x00, 0}, defect_list({})).carry());
    EXPECT_EQ(file_text(report), "disk=0 format=5 interleave=256 complete=0 defects=0\n");
    EXPECT_TRUE(m_.run_end_notes().empty());
}

TEST_F(DriverTest, AReportFileThatCannotBeWrittenIsRefusedAtInstall) {
    // The parent folder is missing on purpose: the driver must report the system's error text
    // after the path and not create the folder.
    const std::string path = (dir_ / "no_such_folder" / "r.txt").string();
    try {
        install({{4, 2, 3}}, 0, [&](pc::ScsiDiskDriverConfig& c) { c.format_report_path = path; });
        ADD_FAILURE() << "installed";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), path + ": No such file or directory");
    }
}

// A long format must not leave the front-end holding back what the program
// wrote just before it (its "formatting" notice) for the whole wait.
TEST_F(FormatTest, ALongFormatHasTheFrontEndShowTheScreenFirst) {
    struct Counting : pc::FrontEnd {
        int flushes = 0;
        void poll_input(pc::Machine&, bool) override {}
        void flush(pc::Machine&) override { ++flushes; }
    } fe;
    m_.set_front_end(&fe);
    format_us_ = 6000000;
    install({{4, 2, 3}});
    ASSERT_FALSE(format({0x04, 0x1C, 0, 0, 1, 0}, defect_list({})).carry());
    // One flush for the whole format, not one per slice of the simulated wait.
    EXPECT_EQ(fe.flushes, 1);
    // The machine belongs to the fixture and outlives this local front-end, so the pointer to it
    // is taken back before the test ends.
    m_.set_front_end(nullptr);
}
