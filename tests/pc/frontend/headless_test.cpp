/*
 * Checks key scripts from their text to the keys a program reads. The first tests parse scripts
 * and compare the steps, or the error message, as text. The others hand the parsed steps to a
 * headless front end, which puts keys into the machine's buffer when it is polled. Whether a plain
 * key arrives depends on how the program polls: a blocking read gets it, and so does an idle loop,
 * but a single look between pieces of work does not. Waits are measured on the machine's clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/core/machine.h"
#include "pc/frontend/headless_front_end.h"

namespace {

using pc::ScriptStep;

std::vector<ScriptStep> parse_ok(const std::string& text) {
    std::string error;
    auto steps = pc::parse_key_script(text, error);
    EXPECT_TRUE(steps.has_value()) << text << ": " << error;
    // After a failed parse the caller goes on with an empty script, so the failure is reported
    // without a bad access.
    return steps.value_or(std::vector<ScriptStep>{});
}

// A step as text, so a mismatch prints readably.
std::string show(const ScriptStep& s) {
    // The longest wait text fits exactly: 5 for the word and blank, 20 for the number, 3 for us@,
    // 11 for the line and the terminator make 40.
    char buf[40];
    if (s.kind == ScriptStep::Kind::Wait) std::snprintf(buf, sizeof buf, "wait %lldus@%d", static_cast<long long>(s.wait_us), s.line);
    else std::snprintf(buf, sizeof buf, "%s%04X@%d", s.ahead ? "ahead " : "", s.key, s.line);
    return buf;
}

std::vector<std::string> shown(const std::vector<ScriptStep>& steps) {
    std::vector<std::string> out;
    for (const ScriptStep& s : steps) out.push_back(show(s));
    return out;
}

TEST(KeyScript, Parses) {
    // A key word holds the scan code in the high byte and the character in the low one, so v is
    // 2F76. The number after @ is the script line, counted from 1 and including comment and empty
    // lines.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"F1 Enter\nEsc", {"3B00@1", "1C0D@1", "011B@2"}},
        {"\"vol1\"", {"2F76@1", "186F@1", "266C@1", "0231@1"}},
        {"\"a b\\\"\\\\\"", {"1E61@1", "3920@1", "3062@1", "2822@1", "2B5C@1"}},
        {"wait:3 wait:0.25 Y", {"wait 3000000us@1", "wait 250000us@1", "1559@1"}},
        {"ahead:Esc ahead:\"ab\" Alt-F10", {"ahead 011B@1", "ahead 1E61@1", "ahead 3062@1", "7100@1"}},
        {"# comment F1\n  Ctrl-C # another\n\nCtrl-Z", {"2E03@2", "2C1A@4"}},
        {"Left Right Up Down Backspace", {"4B00@1", "4D00@1", "4800@1", "5000@1", "0E08@1"}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(shown(parse_ok(text)), expected) << "script: " << text;
}

TEST(KeyScript, ErrorsNameTheLine) {
    // A string must close on the line where it opens, and the error names that line.
    const std::pair<const char*, const char*> cases[] = {
        {"F1\nF2\nBogus", "line 3: unknown key 'Bogus'"},
        {"F1\n\"abc", "line 2: string not closed"},
        {"\"ab\ncd\"", "line 1: string not closed"},
        {"Enter\n\nwait:x", "line 3: wait:x is not a number of seconds"},
        {"wait:", "line 1: wait: is not a number of seconds"},
        {"wait:1.2.3", "line 1: wait:1.2.3 is not a number of seconds"},
        {"wait:0.1234567", "line 1: wait:0.1234567 has more than six decimals"},
        {"ahead: F1", "line 1: ahead: needs a key"},
        {"ahead:wait:2", "line 1: 'wait:2' cannot be typed ahead"},
        {"\"\xC3\xA9\"", "line 1: the string holds a character that no key types"},
    };
    for (const auto& [text, message] : cases) {
        std::string error;
        EXPECT_FALSE(pc::parse_key_script(text, error).has_value()) << text;
        EXPECT_EQ(error, message) << "script: " << text;
    }
}

// The BIOS keyboard service as a program sees it: 00h waits, 01h peeks.
struct Keyboard : ::testing::Test {
    pc::Machine m{pc::TimeMode::Virtual};
    std::unique_ptr<pc::HeadlessFrontEnd> fe;

    // Replaces only the front end. Keys already in the machine's buffer stay there.
    void script(const std::string& text) { fe = std::make_unique<pc::HeadlessFrontEnd>(parse_ok(text)); }
    // Blocks as function 00h does. When the script has no key left, ScriptExhausted from the poll
    // ends the loop.
    uint16_t read() {
        while (m.keys().empty()) fe->poll_input(m, true);
        return m.keys().pop();
    }
    bool peek() {
        fe->poll_input(m, false);
        // Reporting an empty look as idle is what sets a polling loop apart from a busy program.
        if (m.keys().empty()) m.clock().idle();
        return !m.keys().empty();
    }
    // Type-ahead flush followed by a wait, as a menu's key reader does.
    uint16_t fresh_key() {
        while (peek()) m.keys().pop();
        return read();
    }
};

TEST_F(Keyboard, PlainKeysAnswerWaitsNotTheFlushBeforeThem) {
    script("F1 Enter \"y\"");
    EXPECT_EQ(fresh_key(), 0x3B00);
    EXPECT_EQ(fresh_key(), 0x1C0D);
    EXPECT_EQ(fresh_key(), 0x1579);
    EXPECT_THROW(fresh_key(), pc::ScriptExhausted);
}

TEST_F(Keyboard, TypedAheadKeysAreThereAtTheNextLook) {
    script("ahead:F2 F3");
    EXPECT_TRUE(peek());  // already buffered before any read
    EXPECT_EQ(m.keys().peek(), 0x3C00);
    // The F2 from the first script is still buffered, so the flush below has to discard two keys
    // before F3 can answer the read.
    script("ahead:F2 F3");
    EXPECT_EQ(fresh_key(), 0x3D00);  // F2 was thrown away as type-ahead
    EXPECT_EQ(fe->steps_left(), 0u);
}

TEST_F(Keyboard, APollingLoopGetsPlainKeysButABusyOperationDoesNot) {
    script("Esc");
    // Busy: every poll is separated by work on the bus.
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(peek()) << "poll " << i;
        // Bus work between two looks makes the next one count as the first again, so Esc is held
        // back all 100 times.
        m.io().write(0x80, 0);
    }
    // Idle loop: the second poll in a row finds the key.
    EXPECT_FALSE(peek());
    EXPECT_TRUE(peek());
    EXPECT_EQ(m.keys().pop(), 0x011B);
}

TEST_F(Keyboard, WaitLetsMachineTimePassBeforeTheNextKey) {
    script("F1 wait:30 F2 wait:0.5");
    EXPECT_EQ(read(), 0x3B00);
    // Taken after F1 is read, so the whole 30-second wait falls between the two time stamps.
    const int64_t t0 = m.clock().now_us();
    EXPECT_EQ(read(), 0x3C00);
    EXPECT_GE(m.clock().now_us() - t0, 30 * 1000000LL);
    EXPECT_LT(m.clock().now_us() - t0, 31 * 1000000LL);
    const int64_t t1 = m.clock().now_us();
    EXPECT_THROW(read(), pc::ScriptExhausted);
    EXPECT_GE(m.clock().now_us() - t1, 500000);
}

TEST_F(Keyboard, TypedAheadAfterAWaitArrivesDuringABusyOperation) {
    script("Enter wait:2 ahead:Esc");
    EXPECT_EQ(read(), 0x1C0D);
    const int64_t start = m.clock().now_us();
    int polls = 0;
    while (!peek()) {
        m.clock().advance_us(100000);  // a step of the operation
        m.io().write(0x80, 0);
        // At 100,000 us a step, two seconds pass within about twenty polls; the limit only stops
        // the test if the key never comes.
        ASSERT_LT(++polls, 1000);
    }
    EXPECT_EQ(m.keys().pop(), 0x011B);
    EXPECT_GE(m.clock().now_us() - start, 2 * 1000000LL);
}

TEST_F(Keyboard, UsedUpScriptEndsAPollingLoopAfterAMinute) {
    script("");
    const int64_t start = m.clock().now_us();
    // The loop has no exit of its own, so only the exception can end it.
    EXPECT_THROW(
        for (;;) peek(), pc::ScriptExhausted);
    EXPECT_GE(m.clock().now_us() - start, pc::HeadlessFrontEnd::kExhaustedPollUs);
}

TEST_F(Keyboard, AFullBufferKeepsTheRestOfTheTypeAhead) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "ahead:a ";
    script(text);
    peek();
    // The buffer holds 15 keys, so 5 of the 20 stay in the script until a poll finds room.
    EXPECT_EQ(m.keys().size(), 15);
    while (!m.keys().empty()) m.keys().pop();
    peek();
    EXPECT_EQ(m.keys().size(), 5);
}

}  // namespace
