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

namespace {

// A program that waits on the clock by reading it in a loop: virtual time must
// jump ahead instead of crawling by the cost of each call, or such a wait
// would take millions of calls.
TEST(Clock, WaitingOnTheClockMakesVirtualTimeJump) {
    pc::Machine m;
    pc::MachineScope scope(m);
    const long start = dos_time();
    int polls = 0;
    while (dos_time() < start + 6 && polls < 100000) ++polls;
    EXPECT_GE(dos_time(), start + 6);
    EXPECT_LT(polls, 1000);

    const uint32_t t0 = peekl(0x40, 0x6C);
    polls = 0;
    while (peekl(0x40, 0x6C) < t0 + 18 && polls < 100000) ++polls;
    EXPECT_LT(polls, 100);
}

// A front-end that draws behind the screen's changes gets the wait to catch
// up in: a program that writes and then waits on the clock must not leave
// its last writes unseen for the length of the wait.
TEST(Clock, WaitingOnTheClockTellsTheFrontEnd) {
    struct Counting : pc::FrontEnd {
        int idles = 0;
        void poll_input(pc::Machine&, bool) override {}
        void flush(pc::Machine&) override { ++idles; }
    } fe;
    pc::Machine m;
    pc::MachineScope scope(m);
    m.set_front_end(&fe);
    const long start = dos_time();
    while (dos_time() < start + 2) {
    }
    EXPECT_GT(fe.idles, 0);
    const int idles = fe.idles;
    for (int i = 0; i < 50; ++i) {
        outportb(0x378, static_cast<uint8_t>(i));  // work between the readings: no wait
        (void)dos_time();
    }
    EXPECT_EQ(fe.idles, idles);
}

// The jump a clock poll causes must not land between the bytes of one read:
// across a carry into the next byte that would make the count leap 256 ticks.
TEST(Clock, APolledTickCountMovesOneTickAtATime) {
    pc::Machine m;
    pc::MachineScope scope(m);
    uint32_t last = peekl(0x40, 0x6C);
    for (int i = 0; i < 600; ++i) {
        const uint32_t now = peekl(0x40, 0x6C);
        ASSERT_LE(now - last, 1u) << "poll " << i << ": " << last << " -> " << now;
        last = now;
    }
}

// Port traffic between two readings is work, not waiting: the clock then only
// moves by what the work costs. Unless the traffic only looked at a device
// that is still at work (it says so): then the program waits on it.
TEST(Clock, ClockReadsBetweenPortAccessesJumpOnlyWhenADeviceIsWaitedOn) {
    for (const bool device_at_work : {false, true}) {
        pc::Machine m;
        pc::MachineScope scope(m);
        const int64_t t0 = m.clock().now_us();
        for (int i = 0; i < 100; ++i) {
            (void)peekl(0x40, 0x6C);
            (void)inportb(0x379);
            outportb(0x378, static_cast<uint8_t>(i));
            if (device_at_work) m.device_waited_on();
        }
        const int64_t elapsed = m.clock().now_us() - t0;
        if (device_at_work)
            EXPECT_GT(elapsed, 40 * 54000) << "a tick at nearly every other reading";
        else
            EXPECT_LT(elapsed, 1000);
    }
}

}  // namespace

namespace {

// Reading one status port over and over with the same answer is a wait: time
// must pass faster than the bare access cost. Any write in between, or a
// changing answer, is work and costs exactly the access cost.
TEST(IoBus, PollingAStatusThatDoesNotChangeLetsTimePass) {
    pc::Machine m;
    pc::MachineScope scope(m);
    const int64_t t0 = m.clock().now_us();
    for (int i = 0; i < 1000; ++i) (void)inportb(0x379);
    const int64_t polled = m.clock().now_us() - t0;
    EXPECT_GT(polled, 5 * 1000 * pc::Clock::kPortAccessNs / 1000);

    const int64_t t1 = m.clock().now_us();
    for (int i = 0; i < 500; ++i) {
        outportb(0x37A, 0x04);
        (void)inportb(0x379);
    }
    EXPECT_EQ(m.clock().now_us() - t1, 1000 * pc::Clock::kPortAccessNs / 1000);
}

}  // namespace
