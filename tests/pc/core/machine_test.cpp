#include <gtest/gtest.h>

#include "pc/dos_api.h"

namespace {

TEST(Regs, HalvesShareStorageWithWords) {
    Regs r;
    r.x.ax = 0x1234;
    EXPECT_EQ(r.h.ah, 0x12);
    EXPECT_EQ(r.h.al, 0x34);
    r.h.dh = 0xAB;
    r.h.dl = 0xCD;
    EXPECT_EQ(r.x.dx, 0xABCD);
}

TEST(Vectors, HookPassesOnWhatItDoesNotServe) {
    pc::Machine m;
    pc::MachineScope scope(m);
    setvect(0x13, [](Regs& r) { r.h.ah = 0x01; });
    pc::InterruptHandler bios = getvect(0x13);
    setvect(0x13, [bios](Regs& r) {
        if (r.h.ah == 0x80) {
            r.h.dl = 2;
            return;
        }
        bios(r);
    });
    Regs a;
    a.h.ah = 0x80;
    int86(0x13, a);
    EXPECT_EQ(a.h.dl, 2);
    Regs b;
    b.h.ah = 0x02;
    int86(0x13, b);
    EXPECT_EQ(b.h.ah, 0x01);
}

TEST(IoBus, UnclaimedPortsFloatHighAndAccessesCostTime) {
    pc::Machine m;
    pc::MachineScope scope(m);
    const int64_t t0 = m.clock().now_us();
    EXPECT_EQ(inportb(0x2F8), 0xFF);
    for (int i = 0; i < 999; ++i) outportb(0x80, 0);
    EXPECT_EQ(m.io().reads() + m.io().writes(), 1000u);
    EXPECT_EQ(m.clock().now_us() - t0, 1000 * pc::Clock::kPortAccessNs / 1000);
}

TEST(Timer, TickCountFollowsTheClockAndMidnightSetsTheFlag) {
    setenv("TZ", "UTC", 1);
    tzset();
    // 23:59:50 UTC
    pc::Machine m(pc::TimeMode::Virtual, (803174400LL + 86390) * 1000000);
    pc::MachineScope scope(m);
    const uint32_t before = peekl(0x40, 0x6C);
    EXPECT_EQ(before, static_cast<uint32_t>(86390LL * pc::kTicksPerDay / 86400));
    EXPECT_EQ(peekb(0x40, 0x70), 0);
    m.clock().advance_us(20 * 1000000);
    EXPECT_LT(peekl(0x40, 0x6C), 200u);  // about 10 s past midnight
    EXPECT_EQ(peekb(0x40, 0x70), 1);
}

TEST(Clock, IdleInVirtualTimeMovesToTheNextTick) {
    pc::Machine m;
    const uint32_t t = m.clock().ticks_since_midnight();
    m.clock().idle();
    EXPECT_EQ(m.clock().ticks_since_midnight(), t + 1);
}

}  // namespace
