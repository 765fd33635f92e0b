// Console input through INT 16h, extended keys, and the break: Ctrl-C seen by
// 08h, 0Bh and a console read calls the INT 23h handler, which may return,
// throw or longjmp.
#include <csetjmp>

#include "dos_fixture.h"

namespace {

using dostest::DosFixture;
using pc::Regs;

constexpr uint16_t kCtrlCKey = 0x2E03;
constexpr uint16_t kF1Key = 0x3B00;

class DosConsole : public DosFixture {
protected:
    void SetUp() override {
        DosFixture::SetUp();
        install();
    }
    Regs call(uint8_t ah, uint8_t dl = 0) {
        Regs r;
        r.h.ah = ah;
        r.h.dl = dl;
        return dostest::int21(m, r);
    }
    void count_breaks() {
        m.set_vector(0x23, [this](Regs&) { ++breaks; });
    }
    int breaks = 0;
};

TEST_F(DosConsole, InputWaitsAndExtendedKeysComeInTwoParts) {
    type("a");
    m.keys().push(kF1Key);
    type("b");
    EXPECT_EQ(call(0x08).h.al, 'a');
    EXPECT_EQ(call(0x08).h.al, 0);
    EXPECT_EQ(call(0x0B).h.al, 0xFF);  // the scan code is still to come
    EXPECT_EQ(call(0x07).h.al, 0x3B);
    EXPECT_EQ(call(0x07).h.al, 'b');
    EXPECT_EQ(tty, "");  // no echo
    EXPECT_THROW(call(0x08), pc::ScriptExhausted);  // the BIOS wait is where a script ends
}

TEST_F(DosConsole, DirectConsoleIoReportsNothingWithTheZeroFlag) {
    Regs none = call(0x06, 0xFF);
    EXPECT_TRUE(none.zero());
    type("q");
    Regs got = call(0x06, 0xFF);
    EXPECT_FALSE(got.zero());
    EXPECT_EQ(got.h.al, 'q');
    EXPECT_TRUE(call(0x06, 0xFF).zero());
    call(0x06, 'Z');  // DL other than FFh: output
    call(0x02, '!');
    Regs s;
    s.h.ah = 0x09;
    s.ds_dx = const_cast<char*>("ab$cd");
    dostest::int21(m, s);
    EXPECT_EQ(tty, "Z!ab");
    m.keys().push(kCtrlCKey);  // 06h does not check for a break
    count_breaks();
    EXPECT_EQ(call(0x06, 0xFF).h.al, 3);
    EXPECT_EQ(breaks, 0);
}

TEST_F(DosConsole, CtrlCInInputCallsTheHandlerAndTheCallStartsAgain) {
    count_breaks();
    m.keys().push(kCtrlCKey);
    type("x");
    EXPECT_EQ(call(0x08).h.al, 'x');
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(tty, "^C\r\n");
    m.keys().push(kCtrlCKey);  // 07h gives Ctrl-C as a character
    EXPECT_EQ(call(0x07).h.al, 3);
    EXPECT_EQ(breaks, 1);
}

TEST_F(DosConsole, CtrlCInStatusIsTakenOutOfTheBuffer) {
    count_breaks();
    EXPECT_EQ(call(0x0B).h.al, 0x00);
    m.keys().push(kCtrlCKey);
    EXPECT_EQ(call(0x0B).h.al, 0x00);
    EXPECT_EQ(breaks, 1);
    EXPECT_TRUE(m.keys().empty());
    m.keys().push(kCtrlCKey);
    type("k");
    EXPECT_EQ(call(0x0B).h.al, 0xFF);
    EXPECT_EQ(breaks, 2);
    EXPECT_EQ(m.keys().size(), 1);
}

TEST_F(DosConsole, TheDefaultHandlerEndsTheProgram) {
    m.keys().push(kCtrlCKey);
    try {
        call(0x08);
        FAIL() << "08h returned";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    // A handler that returns with the carry set ends it too.
    m.set_vector(0x23, [](Regs& h) { h.set_carry(true); });
    m.keys().push(kCtrlCKey);
    EXPECT_THROW(call(0x0B), pc::ProgramExit);
}

struct Unwound {};

TEST_F(DosConsole, AHandlerThatThrowsLeavesDosConsistent) {
    m.set_vector(0x23, [](Regs&) { throw Unwound{}; });
    type("ab");
    m.keys().push(kCtrlCKey);
    type("z\r");
    uint8_t buf[16];
    uint16_t n = 0;
    EXPECT_THROW(pc::dos_read(dos(), 0, buf, sizeof buf, &n), Unwound);
    // The line typed before the break is dropped; the next read starts afresh.
    ASSERT_EQ(pc::dos_read(dos(), 0, buf, sizeof buf, &n), pc::kDosOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "z\r\n");
}

std::jmp_buf g_restart;

// Kept apart from the test body so that nothing with a destructor lives in
// the frame that setjmp returns into twice.
int read_until_break(pc::Machine& m) {
    if (setjmp(g_restart) != 0) return -1;
    Regs r;
    r.h.ah = 0x08;
    m.int86(0x21, r);
    return r.h.al;
}

TEST_F(DosConsole, AHandlerThatLongjmpsLeavesDosConsistent) {
    m.set_vector(0x23, [](Regs&) { std::longjmp(g_restart, 1); });
    m.keys().push(kF1Key);
    m.keys().push(kCtrlCKey);
    type("y");
    EXPECT_EQ(read_until_break(m), 0);     // F1: 0, its scan code is pending ...
    EXPECT_EQ(read_until_break(m), 0x3B);  // ... and delivered before the break is seen
    EXPECT_EQ(read_until_break(m), -1);
    EXPECT_EQ(read_until_break(m), 'y');
    EXPECT_EQ(tty, "^C\r\n");
}

TEST_F(DosConsole, ConsoleReadEditsAndEchoesALine) {
    type("ab\bc");
    m.keys().push(kF1Key);  // extended keys are not part of a line
    type("\r");
    uint8_t buf[3];
    uint16_t n = 0;
    ASSERT_EQ(pc::dos_read(dos(), 0, buf, 3, &n), pc::kDosOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ac\r");
    ASSERT_EQ(pc::dos_read(dos(), 0, buf, 3, &n), pc::kDosOk);  // the rest of the same line
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "\n");
    EXPECT_EQ(tty, "ab\b \bc\r\n");
}

}  // namespace
