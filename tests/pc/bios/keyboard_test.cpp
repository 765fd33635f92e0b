/*
 * Drives the emulated BIOS keyboard service (int 16h) and the keyboard controller ports 60h and
 * 64h. Keys reach a program by two routes: the machine's key buffer, which some tests fill
 * directly, and the fake front end, which is asked when that buffer is empty. Peeks poll it
 * without blocking, reads wait on it, and the tests tell the two apart by its counters. Several
 * tests also measure virtual time, because an idle polling loop must advance the clock while a
 * busy one must not.
 */
#include "tests/pc/bios/bios_fixture.h"

namespace {

using bios_test::BiosTest;

class KeyboardTest : public BiosTest {
protected:
    void SetUp() override { install(); }
};

TEST_F(KeyboardTest, PeekReportsAKeyWithoutTakingIt) {
    m.keys().push(0x1C0D);
    const Regs peeked = call(0x16, ah(0x01));
    EXPECT_FALSE(peeked.zero());
    EXPECT_EQ(peeked.x.ax, 0x1C0D);
    // The key must still be buffered after the peek; the read that follows is what removes it.
    EXPECT_EQ(m.keys().size(), 1);
    EXPECT_EQ(call(0x16, ah(0x00)).x.ax, 0x1C0D);
    EXPECT_TRUE(m.keys().empty());
}

TEST_F(KeyboardTest, PeekAsksTheFrontEndFirstAndLetsTimePassWhenNothingCame) {
    const int64_t t0 = m.clock().now_us();
    Regs none = call(0x16, ah(0x01));
    EXPECT_TRUE(none.zero());
    EXPECT_EQ(fe.polls, 1);
    EXPECT_EQ(fe.blocking_polls, 0);
    // A loop that does nothing but poll is waiting: time must run beyond the
    // cost of the calls, or a polling loop never reaches its deadline.
    for (int i = 0; i < 10; ++i) call(0x16, ah(0x01));
    // Eleven polls have run since t0, and the bound is 270,000 µs, just under five timer ticks of
    // about 54.9 ms.
    EXPECT_GT(m.clock().now_us() - t0, 5 * 54000);

    fe.typed_now.push_back(0x011B);
    const int64_t t1 = m.clock().now_us();
    Regs some = call(0x16, ah(0x01));
    EXPECT_FALSE(some.zero());
    EXPECT_EQ(some.x.ax, 0x011B);
    // A peek that finds a key costs exactly one service call, with no jump on top.
    EXPECT_EQ(m.clock().now_us() - t1, pc::Clock::kServiceCallNs / 1000);
}

// A busy operation that looks for a key between steps of real work is not
// waiting, and must not be slowed by a jump (or a sleep in real time).
TEST_F(KeyboardTest, PollsBetweenPortAccessesDoNotLetTimeJump) {
    const int64_t t0 = m.clock().now_us();
    for (int i = 0; i < 10; ++i) {
        call(0x16, ah(0x01));
        m.io().read(0x379);
    }
    EXPECT_LT(m.clock().now_us() - t0, 1000);
}

TEST_F(KeyboardTest, ReadWaitsOnTheFrontEndAndKeepsTheOrderOfKeys) {
    m.keys().push(0x3B00);
    fe.typed_later = {0x1579, 0x4400};
    EXPECT_EQ(call(0x16, ah(0x00)).x.ax, 0x3B00);
    EXPECT_EQ(fe.blocking_polls, 0) << "a buffered key needs no wait";
    EXPECT_EQ(call(0x16, ah(0x00)).x.ax, 0x1579);
    EXPECT_EQ(call(0x16, ah(0x10)).x.ax, 0x4400);
    // Buffer and script are both empty now, so a blocking read has to throw; otherwise it would
    // wait forever.
    EXPECT_THROW(call(0x16, ah(0x00)), pc::ScriptExhausted);
}

TEST_F(KeyboardTest, ReadWithoutFrontEndEndsTheRun) {
    m.set_front_end(nullptr);
    EXPECT_THROW(call(0x16, ah(0x00)), pc::ScriptExhausted);
}

TEST_F(KeyboardTest, OldFunctionsHideTheEnhancedKeyPrefix) {
    struct Case {
        uint8_t fn;
        uint16_t typed, got;
    };
    // With a nonzero scan code, a low byte of E0h marks an enhanced key: 48E0h becomes 4800h
    // through function 00h but stays whole through 10h. 00E0h has no scan code, so even the old
    // function returns it unchanged.
    for (const Case c : {Case{0x00, 0x48E0, 0x4800}, Case{0x10, 0x48E0, 0x48E0}, Case{0x01, 0x50E0, 0x5000},
                         Case{0x11, 0x50E0, 0x50E0}, Case{0x00, 0x00E0, 0x00E0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << "fn " << int{c.fn} << " key " << c.typed);
        // The peek cases leave their key buffered. Without this, the last case would read a
        // leftover 50E0h and get 5000h.
        m.keys().clear();
        m.keys().push(c.typed);
        EXPECT_EQ(call(0x16, ah(c.fn)).x.ax, c.got);
    }
}

TEST_F(KeyboardTest, ShiftFlagsAreClear) {
    Regs r = ah(0x02);
    // Preset to nonzero so that the 0 can only come from the handler.
    r.h.al = 0xFF;
    EXPECT_EQ(call(0x16, r).h.al, 0);
}

TEST_F(KeyboardTest, ControllerPulsesTheResetLineAndReportsTheWarmBootFlag) {
    EXPECT_EQ(inportb(0x64) & 0x03, 0) << "input and output buffers empty";
    poke(0x40, 0x72, 0x1234);
    struct Case {
        uint8_t command;
        bool resets;
    };
    // Commands F0h to FFh pulse the output lines whose low bits are 0, and bit 0 is the reset
    // line. FEh and F0h clear it; FFh and FDh do not. 60h also has bit 0 clear but lies outside
    // that range.
    for (const Case c : {Case{0xFE, true}, Case{0xF0, true}, Case{0xFF, false}, Case{0xFD, false},
                         Case{0xAD, false}, Case{0x60, false}}) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.command});
        try {
            outportb(0x64, c.command);
            EXPECT_FALSE(c.resets);
        } catch (const pc::MachineReset& reset) {
            EXPECT_TRUE(c.resets);
            EXPECT_EQ(reset.warm_boot_flag, 0x1234);
        }
    }
    EXPECT_NO_THROW(outportb(0x60, 0xFE)) << "a data byte is no command";
}

}  // namespace
