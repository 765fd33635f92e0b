/*
 * Checks what the BIOS sets up from its configuration (equipment word, display mode, cleared
 * page), the geometry it derives from an image size and drive number, and the int 1Ah time
 * services. The first two tests need no fixture: one builds a fresh machine per case, the other
 * calls plain functions. The time tests run in virtual time and depend on the time zone being
 * fixed before any clock is read.
 */
#include <cstdlib>
#include <ctime>

#include "tests/pc/bios/bios_fixture.h"

namespace {

using bios_test::BiosTest;

// Drives 00h/01h only need to be there for the equipment word; a 1.44 MB image
// in the temp folder serves for both.
std::unique_ptr<pc::DiskImage> floppy_image() {
    const std::string path = testing::TempDir() + "bios_equipment_floppy.img";
    std::string error;
    auto d = pc::DiskImage::open(path, pc::floppy_geometry(pc::kBiosDefaultFloppyBytes), pc::kBiosDefaultFloppyBytes,
                                 error);
    EXPECT_TRUE(d) << error;
    return d;
}

TEST(Equipment, WordTellsDisplayAndFloppiesAndTheModeFollowsIt) {
    struct Case {
        bool mono;
        int floppies;
        uint16_t low_bits;  // bits 0-7 of the equipment word
        uint8_t mode;
    };
    // Bit 0 says floppies exist, bits 4-5 give the display (20h colour, 30h monochrome) and bits
    // 6-7 the floppy count less one. Monochrome with two floppies is 30h + 01h + 40h = 71h.
    for (const Case c : {Case{false, 0, 0x20, 3}, Case{true, 0, 0x30, 7}, Case{false, 1, 0x21, 3},
                         Case{true, 2, 0x71, 7}}) {
        SCOPED_TRACE(testing::Message() << "mono " << c.mono << " floppies " << c.floppies);
        pc::Machine m;
        pc::MachineScope scope(m);
        // Has to be stored before install_bios, which replaces only bits 0 and 4-7: C2C6h keeps
        // C206h, and the first case then gives C226h.
        poke(0x40, 0x10, 0xC2C6);  // printers, serial ports, coprocessor; stale video and floppy bits
        pc::BiosConfig config;
        config.monochrome = c.mono;
        for (int i = 0; i < c.floppies; ++i) config.disks[static_cast<uint8_t>(i)] = floppy_image();
        pc::install_bios(m, std::move(config));
        EXPECT_EQ(peek(0x40, 0x10), 0xC206 | c.low_bits);
        EXPECT_EQ(m.screen().mode, c.mode);
        // The hard disk count stays 0 because only floppies are configured.
        EXPECT_EQ(peekb(0x40, 0x75), 0);
        Regs r;
        int86(0x11, r);
        EXPECT_EQ(r.x.ax, peek(0x40, 0x10));
        EXPECT_EQ(m.screen().at(24, 79).ch, ' ');
        EXPECT_EQ(m.screen().at(24, 79).attr, 0x07);
    }
}

TEST(BiosGeometry, FloppiesByFormatAndHardDrivesByTranslation) {
    struct Case {
        uint64_t bytes;
        uint8_t drive;
        std::optional<pc::Chs> geometry;
    };
    // Floppies need an exact format size: 80 x 2 x 9 x 512 = 737,280. Hard disks use 64 heads and
    // 32 sectors, so a cylinder is 1 MiB and a partial one is dropped: 1,474,560 bytes give one
    // cylinder, and 512 KiB gives none and so no geometry.
    const Case cases[] = {
        {pc::kBiosDefaultFloppyBytes, 0x00, pc::Chs{80, 2, 18}},
        {737280, 0x01, pc::Chs{80, 2, 9}},
        {1000000, 0x00, std::nullopt},
        {pc::kBiosDefaultHardDiskBytes, 0x80, pc::Chs{20, 64, 32}},
        {pc::kBiosDefaultFloppyBytes, 0x81, pc::Chs{1, 64, 32}},
        {512 * 1024, 0x80, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, drive " << std::hex << int{c.drive});
        EXPECT_EQ(pc::bios_geometry_for(c.bytes, c.drive), c.geometry);
    }
    EXPECT_EQ(pc::bios_default_image_bytes(0x01), 1474560u);
    EXPECT_EQ(pc::bios_default_image_bytes(0x80), 20u * 1024 * 1024);
}

class TimeOfDayTest : public BiosTest {
protected:
    static void SetUpTestSuite() {
        // The expected tick counts are worked out from UTC seconds; under another zone 23:59:50
        // would be a different time of day.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(TimeOfDayTest, TickCountReportsMidnightOnce) {
    pc::Machine late(pc::TimeMode::Virtual, (803174400LL + 86390) * 1000000);  // 23:59:50
    pc::MachineScope s(late);
    pc::install_bios(late, {});
    Regs r = call(0x1A, ah(0x00));
    // CX holds the high word of the tick count and DX the low word.
    EXPECT_EQ(uint32_t{r.x.cx} << 16 | r.x.dx, 86390ull * pc::kTicksPerDay / 86400);
    EXPECT_EQ(r.h.al, 0);

    // Twenty seconds from 23:59:50 lands on 00:00:10, so the count restarts at ten seconds' worth
    // of ticks and AL reports the midnight passed.
    late.clock().advance_us(20 * 1000000);
    r = call(0x1A, ah(0x00));
    EXPECT_EQ(r.h.al, 1);
    EXPECT_EQ(uint32_t{r.x.cx} << 16 | r.x.dx, 10ull * pc::kTicksPerDay / 86400);
    EXPECT_EQ(peekb(0x40, 0x70), 0) << "reading the flag clears it";
    EXPECT_EQ(call(0x1A, ah(0x00)).h.al, 0);
}

TEST_F(TimeOfDayTest, RealTimeClockInBcd) {
    install();  // the machine starts at 1995-06-15 10:00:00
    // 3,547 seconds after 10:00:00 is 10:59:07. The LL keeps the product, about 3.5 billion, from
    // overflowing a 32-bit int.
    m.clock().advance_us((59 * 60 + 7) * 1000000LL);
    const Regs t = call(0x1A, ah(0x02));
    EXPECT_FALSE(t.carry());
    // BCD puts one decimal digit in each nibble, so the hexadecimal literals read like the time
    // itself.
    EXPECT_EQ(t.h.ch, 0x10);
    EXPECT_EQ(t.h.cl, 0x59);
    EXPECT_EQ(t.h.dh, 0x07);
    const Regs d = call(0x1A, ah(0x04));
    EXPECT_EQ(d.x.cx, 0x1995);
    EXPECT_EQ(d.h.dh, 0x06);
    EXPECT_EQ(d.h.dl, 0x15);
}

}  // namespace
