/*
 * Drives the BIOS disk service, interrupt 0x13, against image files in a temporary folder and
 * checks the registers, the status and the data. Before each test the fixture builds a floppy and
 * a hard disk whose sectors carry their own numbers, and hands both to the BIOS. Requests go
 * through transfer(), which packs cylinder, head and sector into registers, so the number read
 * back proves which sector was reached. Tests that need other drives install a second machine,
 * whose scope must be open before the calls.
 */
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/pc/bios/bios_fixture.h"

namespace {

using bios_test::BiosTest;
namespace fs = std::filesystem;

constexpr uint32_t kSector = pc::DiskImage::kSectorBytes;
// More than 256 cylinders, so the cylinder's bits 8-9 in CL matter.
constexpr pc::Chs kHard{300, 2, 4};

// Sector n of a test image starts with n (32 bits) and is filled with its low byte.
std::vector<uint8_t> sector_of(uint32_t n) {
    std::vector<uint8_t> s(kSector, static_cast<uint8_t>(n));
    // The number goes in after the fill, over the first four bytes: sector 300 is 44 (300 - 256)
    // throughout, then starts with 300.
    std::memcpy(s.data(), &n, 4);
    return s;
}

uint32_t number_in(const uint8_t* sector) {
    uint32_t n;
    std::memcpy(&n, sector, 4);
    return n;
}

class DiskTest : public BiosTest {
protected:
    void SetUp() override {
        std::string tmpl = testing::TempDir() + "biosdiskXXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        pc::BiosConfig config;
        floppy = add(config, 0x00, "a.img", 2880, pc::bios_geometry_for(pc::kBiosDefaultFloppyBytes, 0x00));
        hard = add(config, 0x80, "c.img", static_cast<uint32_t>(kHard.total()), kHard);
        install(std::move(config));
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes a numbered image, opens it and moves it into config. The returned pointer does not
    // own the image; it is valid only while the config, or the machine that took it over, keeps
    // the image.
    pc::DiskImage* add(pc::BiosConfig& config, uint8_t drive, const char* name, uint32_t sectors,
                       std::optional<pc::Chs> geometry) {
        const std::string path = (dir / name).string();
        std::ofstream out(path, std::ios::binary);
        for (uint32_t n = 0; n < sectors; ++n)
            out.write(reinterpret_cast<const char*>(sector_of(n).data()), kSector);
        // Closed before the open below, so that no sector is still waiting in the stream's buffer.
        out.close();
        std::string error;
        auto image = pc::DiskImage::open(path, geometry, 0, error);
        EXPECT_TRUE(image) << error;
        pc::DiskImage* raw = image.get();
        config.disks[drive] = std::move(image);
        return raw;
    }

    Regs transfer(uint8_t fn, uint8_t drive, uint16_t cyl, uint8_t head, uint8_t sec, uint8_t count, void* buf) {
        Regs r = ah(fn);
        r.h.al = count;
        r.h.ch = static_cast<uint8_t>(cyl);
        // CL holds the sector in bits 0-5 and cylinder bits 8-9 in bits 6-7. Cylinder 290 (0x122)
        // with sector 2 gives CH 0x22 and CL 0x42. The sector is not masked, so it must stay below
        // 64.
        r.h.cl = static_cast<uint8_t>((cyl >> 2 & 0xC0) | sec);
        r.h.dh = head;
        r.h.dl = drive;
        r.es_bx = buf;
        return call(0x13, r);
    }

    fs::path dir;
    pc::DiskImage* floppy = nullptr;
    pc::DiskImage* hard = nullptr;
    // 0xEE marks bytes that no read has touched; 16 sectors is the room a transfer into it has.
    std::vector<uint8_t> buf = std::vector<uint8_t>(kSector * 16, 0xEE);
};

TEST_F(DiskTest, ReadFindsTheSectorThatTheAddressNames) {
    struct Case {
        uint8_t drive;
        uint16_t cyl;
        uint8_t head, sec;
        uint32_t lba;
    };
    // The expected number is (cylinder * heads + head) * sectors per track + sector - 1. The hard
    // disk has 8 sectors to a cylinder, so 290/1/2 is 290 * 8 + 4 + 1 = 2325; the floppy has 36,
    // so 1/0/1 is 36. Cylinders 290 and 299 fail if the high bits in CL are lost.
    for (const Case c : {Case{0x80, 0, 0, 1, 0}, Case{0x80, 0, 1, 4, 7}, Case{0x80, 290, 1, 2, 290 * 8 + 5},
                         Case{0x80, 299, 1, 4, 2399}, Case{0x00, 79, 1, 18, 2879}, Case{0x00, 1, 0, 1, 36}}) {
        SCOPED_TRACE(testing::Message() << "drive " << std::hex << int{c.drive} << std::dec << " CHS " << c.cyl
                                        << "/" << int{c.head} << "/" << int{c.sec});
        const Regs r = transfer(0x02, c.drive, c.cyl, c.head, c.sec, 1, buf.data());
        EXPECT_FALSE(r.carry());
        EXPECT_EQ(r.h.ah, 0);
        EXPECT_EQ(r.h.al, 1);
        EXPECT_EQ(number_in(buf.data()), c.lba);
    }
}

TEST_F(DiskTest, MultiSectorTransfersRunOnAcrossHeadsAndCylinders) {
    // Head 0 sector 3 of cylinder 9, through head 1, into cylinder 10.
    const Regs r = transfer(0x02, 0x80, 9, 0, 3, 8, buf.data());
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(r.h.al, 8);
    // The run is sectors 74 to 81: two left on head 0, four on head 1, and from 80 on the first
    // two of cylinder 10.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(number_in(&buf[i * kSector]), 9 * 8 + 2 + i) << "sector " << i;
    EXPECT_EQ(buf[8 * kSector], 0xEE) << "nothing past the count";
}

TEST_F(DiskTest, WrittenSectorsReadBackAndLandWhereTheGeometrySays) {
    std::vector<uint8_t> data(3 * kSector);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    const Regs w = transfer(0x03, 0x80, 100, 1, 3, 3, data.data());
    ASSERT_FALSE(w.carry());
    EXPECT_EQ(w.h.al, 3);
    std::vector<uint8_t> back(3 * kSector);
    // Read from the image by sector number, not through the BIOS, so the same addressing mistake
    // in write and read cannot cancel out. 100/1/3 is 800 + 4 + 2 = 806, and the third sector,
    // 808, is already on cylinder 101.
    ASSERT_TRUE(hard->read(100 * 8 + 6, 3, back.data()));
    EXPECT_EQ(back, data);
    EXPECT_EQ(number_in(buf.data()), 0xEEEEEEEE);
    ASSERT_FALSE(transfer(0x02, 0x80, 100, 1, 2, 1, buf.data()).carry());
    EXPECT_EQ(number_in(buf.data()), 100u * 8 + 5) << "the sector before is untouched";
}

TEST_F(DiskTest, BadRequestsFailWithCarryStatusAndTheCountDone) {
    struct Case {
        const char* what;
        uint8_t fn, drive;
        uint16_t cyl;
        uint8_t head, sec, count, status, done;
    };
    // The last column is the count expected in AL. A run off the end keeps what was done before
    // it: 299/1/3 is sector 2398, so of four sectors 2398 and 2399 are read and AL is 2. A missing
    // hard drive and a missing floppy give different statuses.
    const Case cases[] = {
        {"sector 0", 0x02, 0x80, 0, 0, 0, 1, 0x04, 0},
        {"sector past the track", 0x02, 0x80, 0, 0, 5, 1, 0x04, 0},
        {"head past the last", 0x02, 0x80, 0, 2, 1, 1, 0x04, 0},
        {"cylinder past the last", 0x02, 0x80, 300, 0, 1, 1, 0x04, 0},
        {"floppy cylinder 80", 0x02, 0x00, 80, 0, 1, 1, 0x04, 0},
        {"count running off the disk", 0x02, 0x80, 299, 1, 3, 4, 0x04, 2},
        {"write running off the disk", 0x03, 0x80, 299, 1, 4, 2, 0x04, 1},
        {"count 0", 0x02, 0x80, 0, 0, 1, 0, 0x01, 0},
        {"no second hard drive", 0x02, 0x81, 0, 0, 1, 1, 0xAA, 0},
        {"no second floppy", 0x02, 0x01, 0, 0, 1, 1, 0x80, 0},
        {"unknown function", 0x41, 0x80, 0, 0, 1, 1, 0x01, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Regs r = transfer(c.fn, c.drive, c.cyl, c.head, c.sec, c.count, buf.data());
        EXPECT_TRUE(r.carry());
        EXPECT_EQ(r.h.ah, c.status);
        // AL is compared only for read and write, where it is a sector count.
        if (c.fn == 0x02 || c.fn == 0x03) {
            EXPECT_EQ(r.h.al, c.done);
        }
        // Function 0x01 must repeat the failed call's status, so it has to come straight after it,
        // with the same drive in DL.
        const Regs last = call(0x13, [&] {
            Regs s = ah(0x01);
            s.h.dl = c.drive;
            return s;
        }());
        EXPECT_EQ(last.h.ah, c.status) << "last status";
    }
    EXPECT_TRUE(transfer(0x02, 0x80, 0, 0, 1, 1, nullptr).carry()) << "no buffer";
    // Of the two write cases only the one starting at sector 2399 is on the hard disk, and its
    // second sector lies past the end.
    EXPECT_EQ(hard->writes(), 1u) << "only the one sector inside the disk was written";
}

TEST_F(DiskTest, AnUnreadableSectorStopsTheReadAfterTheGoodOnes) {
    // Cylinder 5 starts at sector 40, so this is 42, the third of the four read below: 40 and 41
    // arrive and AL is 2.
    hard->mark_unreadable(8 * 5 + 2);
    const Regs r = transfer(0x02, 0x80, 5, 0, 1, 4, buf.data());
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.h.ah, 0x10);
    EXPECT_EQ(r.h.al, 2);
    EXPECT_EQ(number_in(&buf[kSector]), 41u);
    Regs reset = ah(0x00);
    reset.h.dl = 0x80;
    EXPECT_FALSE(call(0x13, reset).carry());
    reset.h.ah = 0x01;
    EXPECT_EQ(call(0x13, reset).h.ah, 0) << "the reset was the last operation";
}

// Permissions do not stop root, so as root the image is opened under an
// ordinary user's id, as that user would open it.
TEST_F(DiskTest, WriteToAReadOnlyImageIsWriteProtected) {
    const std::string path = (dir / "ro.img").string();
    { std::ofstream(path, std::ios::binary) << std::string(2880 * kSector, '\0'); }
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const bool root = geteuid() == 0;
    if (root) {
        // mkdtemp makes the folder for its owner alone; without search permission the other user
        // could not reach the image at all.
        fs::permissions(dir, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        ASSERT_EQ(seteuid(65534), 0) << std::strerror(errno);
    }
    std::string error;
    pc::BiosConfig config;
    config.disks[0x00] = pc::DiskImage::open(path, pc::floppy_geometry(2880 * kSector), 0, error);
    // Root's id comes back before the open is checked: an assertion leaves the test at once, and
    // the id holds for the whole process, later tests included.
    if (root) {
        ASSERT_EQ(seteuid(0), 0) << std::strerror(errno);
    }
    ASSERT_TRUE(config.disks[0x00]) << error;
    EXPECT_TRUE(config.disks[0x00]->read_only());
    pc::Machine other;
    // transfer() names no machine; this scope turns its calls to the new one, whose drive 0 is the
    // read-only image rather than the fixture's floppy.
    pc::MachineScope s(other);
    pc::install_bios(other, std::move(config));
    const Regs r = transfer(0x03, 0x00, 0, 0, 1, 1, buf.data());
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.h.ah, 0x03);
    const Regs read = transfer(0x02, 0x00, 0, 0, 1, 1, buf.data());
    EXPECT_FALSE(read.carry()) << "a write-protected disk still reads";
}

TEST_F(DiskTest, ParametersGiveTheLastCylinderHeadAndSectorAndTheDriveCounts) {
    Regs r = ah(0x08);
    r.h.dl = 0x80;
    r = call(0x13, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.h.ch, 299 & 0xFF);
    // The last cylinder, 299, is 0x12B: CH gets 0x2B (43), and the remaining 1 goes to bits 6-7 of
    // CL, which with 4 sectors makes 0x44.
    EXPECT_EQ(r.h.cl, (299 >> 8) << 6 | 4);
    EXPECT_EQ(r.h.dh, 1);
    EXPECT_EQ(r.h.dl, 1);

    // The drive count in DL must come from this byte of low memory at the time of the call, not
    // from the number of images installed.
    pokeb(0x40, 0x75, 3);  // a disk driver added two drives
    r = ah(0x08);
    r.h.dl = 0x80;
    EXPECT_EQ(call(0x13, r).h.dl, 3);

    r = ah(0x08);
    r.h.dl = 0x00;
    r = call(0x13, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.h.ch, 79);
    EXPECT_EQ(r.h.cl, 18);
    EXPECT_EQ(r.h.dh, 1);
    EXPECT_EQ(r.h.dl, 1);
    EXPECT_EQ(r.h.bl, 4);

    // Drive 0x81 still fails although the count byte now says 3. These statuses differ from the
    // 0xAA and 0x80 that a read of the same missing drives gives.
    for (const auto& [drive, status] : {std::pair{0x81, 0x07}, std::pair{0x01, 0x01}}) {
        r = ah(0x08);
        r.h.dl = static_cast<uint8_t>(drive);
        r = call(0x13, r);
        EXPECT_TRUE(r.carry()) << drive;
        EXPECT_EQ(r.h.ah, status) << drive;
    }
}

TEST_F(DiskTest, FloppyDriveTypeFollowsTheFormat) {
    struct Case {
        uint32_t kbytes;
        uint8_t type;
    };
    for (const Case c : {Case{360, 1}, Case{1200, 2}, Case{720, 3}, Case{1440, 4}, Case{2880, 6}, Case{180, 1}}) {
        SCOPED_TRACE(c.kbytes);
        EXPECT_EQ(pc::bios::floppy_drive_type(*pc::floppy_geometry(c.kbytes * 1024ull)), c.type);
    }
}

TEST_F(DiskTest, DriveTypeTellsFloppyHardOrNoneAndTheSectorCount) {
    struct Case {
        uint8_t drive, type;
    };
    for (const Case c : {Case{0x00, 1}, Case{0x01, 0}, Case{0x80, 3}, Case{0x81, 0}}) {
        SCOPED_TRACE(int{c.drive});
        Regs r = ah(0x15);
        r.h.dl = c.drive;
        // Carry is set beforehand, so the check below fails if the BIOS merely leaves the flag
        // alone. A missing drive is no error here: it is type 0 with carry clear.
        r.set_carry(true);
        r = call(0x13, r);
        EXPECT_FALSE(r.carry());
        EXPECT_EQ(r.h.ah, c.type);
        if (c.type == 3) {
            // CX is the high word and DX the low one: 300 * 2 * 4 = 2400 sectors.
            EXPECT_EQ(uint32_t{r.x.cx} << 16 | r.x.dx, 2400u);
        }
    }
}

// Counting stops at the first gap: with 0x80, 0x81 and 0x83 given, the count is 2 and 0x83 answers
// as a missing drive, though its image was supplied.
TEST_F(DiskTest, OnlyConsecutiveHardDrivesCount) {
    pc::BiosConfig config;
    add(config, 0x80, "h0.img", 2048, std::nullopt);
    add(config, 0x81, "h1.img", 2048, std::nullopt);
    add(config, 0x83, "h3.img", 2048, std::nullopt);
    pc::Machine other;
    pc::MachineScope s(other);
    pc::install_bios(other, std::move(config));
    EXPECT_EQ(peekb(0x40, 0x75), 2);
    EXPECT_FALSE(transfer(0x02, 0x81, 0, 0, 1, 1, buf.data()).carry());
    EXPECT_EQ(transfer(0x02, 0x83, 0, 0, 1, 1, buf.data()).h.ah, 0xAA);
}

}  // namespace
