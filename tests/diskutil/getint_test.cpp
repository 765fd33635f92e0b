// The numeric field editor: what each key does to the value, and what the
// field shows.
#include <string>
#include <vector>

#include "tests/diskutil/diskutil_fixture.h"

using namespace dtest;

namespace {

// A digit as the main keyboard row sends it ('1' is 0231h ... '0' is 0B30h).
uint16_t digit_key(char c) {
    // The digits 1 to 9 have scan codes 02h to 0Ah, and 0 comes after 9 on the keyboard, so it
    // needs its own case.
    const int scan = c == '0' ? 0x0B : 0x01 + (c - '0');
    return static_cast<uint16_t>(scan << 8 | c);
}

std::vector<uint16_t> typed(const std::string& digits) {
    std::vector<uint16_t> out;
    for (char c : digits) out.push_back(digit_key(c));
    return out;
}

constexpr uint16_t kKeypad1 = 0x4F31;  // keypad digit: another scan code
constexpr uint16_t kLetterA = 0x1E61;
// As all ones means cancel, 4294967294 is the largest value a caller can tell from it.
constexpr uint32_t kCancel = 0xFFFFFFFF;

class GetIntTest : public DiskutilTest {
protected:
    void SetUp() override { install(blank_disks({10})); }

    // The keys are queued before the call because GetInt waits for them. Each list must end in a
    // key that ends the edit: a script that runs out throws ScriptExhausted, which only run()
    // catches.
    uint32_t edit(uint32_t init, uint32_t bound, int type, const std::vector<uint16_t>& ks, uint8_t row = 12,
                  uint8_t column = 72, uint8_t digits = 8) {
        for (uint16_t k : ks) fe_.script.push_back({k, {}});
        return GetInt(init, row, column, bound, digits, type);
    }
};

TEST_F(GetIntTest, KeysGiveTheValue) {
    const uint16_t E = KEY_ENTER, X = KEY_ESC;
    auto with = [](std::vector<uint16_t> a, std::initializer_list<uint16_t> tail) {
        a.insert(a.end(), tail);
        return a;
    };
    // A digit makes value * 10 + digit. Above the bound, type 1 takes the remainder: from 1 with
    // bound 10, the keys 1 and 2 give 11 -> 1, then 12 -> 2, while 10 itself stays. Type 2 starts
    // again at the digit: from 500 with bound 500, the keys 6, 7 and 8 give 6, 67, then 678 -> 8.
    // Esc cancels on the starting value or on 1, and otherwise clears to 0.
    const struct {
        const char* what;
        uint32_t init, bound;
        int type;
        std::vector<uint16_t> keys;
        uint32_t expected;
    } cases[] = {
        // The interleave field: 1, at most 10, type 1.
        {"Enter keeps the starting value", 1, 10, 1, {E}, 1},
        {"Esc at once cancels", 1, 10, 1, {X}, kCancel},
        {"F9 cancels like Esc", 1, 10, 1, {KEY_F9}, kCancel},
        {"1 then 2 gives 12 mod 10", 1, 10, 1, with(typed("12"), {E}), 2},
        {"1 then 0 gives 10", 1, 10, 1, with(typed("10"), {E}), 10},
        {"a starting 1 is kept in front of a digit", 1, 1000, 1, with(typed("5"), {E}), 15},
        {"0 is a value", 0, 10, 1, with(typed("0"), {E}), 0},
        {"first Esc on a changed value clears it", 0, 1000, 1, with(typed("57"), {X, E}), 0},
        {"second Esc cancels", 0, 1000, 1, with(typed("57"), {X, X}), kCancel},
        {"Esc on a value typed as 1 cancels at once", 0, 1000, 1, with(typed("1"), {X}), kCancel},
        {"Esc on the value it started with cancels", 7, 1000, 1, {X}, kCancel},
        {"Esc after typing clears a field that started non-zero", 7, 1000, 1, with(typed("4"), {X, E}), 0},
        {"keypad digits count", 0, 1000, 1, {kKeypad1, kKeypad1, E}, 11},
        {"letters and other keys change nothing", 0, 1000, 1, {kLetterA, KEY_F1, KEY_UP, digit_key('3'), E}, 3},
        {"type 1: past the bound by modulo", 0, 1000, 1, with(typed("1234"), {E}), 234},
        {"the bound itself is taken", 0, 1000, 1, with(typed("1000"), {E}), 1000},
        {"type 2: past the bound restarts at the digit", 500, 500, 2, with(typed("6"), {E}), 6},
        {"type 2: digits add while in bounds", 500, 500, 2, with(typed("67"), {E}), 67},
        {"type 2: the third digit restarts", 500, 500, 2, with(typed("678"), {E}), 8},
        {"the value is 32-bit: it wraps", 0, 0xFFFFFFFF, 1, with(typed("4294967296"), {E}), 0},
        {"largest 32-bit value short of the cancel", 0, 0xFFFFFFFF, 1, with(typed("4294967294"), {E}), 4294967294u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(edit(c.init, c.bound, c.type, c.keys), c.expected);
        EXPECT_TRUE(fe_.script.empty()) << "keys left over";
        // All cases share one machine and the check above does not stop the loop, so keys left by
        // an early return must not reach the next case.
        fe_.script.clear();
    }
}

TEST_F(GetIntTest, FieldShowsTheValueEndingAtItsColumn) {
    // A nine-digit start value; then a digit that brings it down to one digit:
    // the eight columns left of the last one are blanked, so no old digit stays.
    std::vector<std::string> shown;
    // 100000000 * 10 + 5 is past the bound, and its remainder by 100000000 is 5.
    fe_.script.push_back({digit_key('5'), {}});
    // The callback runs while GetInt waits for Enter, so it sees the field after the 5 was drawn.
    fe_.script.push_back({KEY_ENTER, [&] { shown.push_back(row(12)); }});
    const uint32_t v = GetInt(100000000, 12, 72, 100000000, 8, 1);
    EXPECT_EQ(v, 5u);
    ASSERT_EQ(fe_.waits.size(), 2u);
    // Columns 0 to 72 make 73 characters; the nine digits fill columns 64 to 72. The saved rows
    // lose only trailing blanks, so the leading ones must match too.
    std::string first(73, ' ');
    overlay_right(first, 72, "100000000");
    EXPECT_EQ(fe_.waits[0][12], first);
    std::string second(73, ' ');
    overlay_right(second, 72, "5");
    EXPECT_EQ(shown[0], second);
    // Read after GetInt has returned: the last digit's cell is still bright, the blanked one
    // beside it is normal, and the cursor rests on the digit.
    EXPECT_EQ(attr(12, 72), ATR_BRIGHT);
    EXPECT_EQ(attr(12, 71), ATR_NORMAL);
    EXPECT_EQ(m_.screen().cursor_row, 12);
    EXPECT_EQ(m_.screen().cursor_col, 72);
}

}  // namespace
