/*
 * Checks that the different ways of naming a key lead to the same BIOS word, with the scan code in
 * the high byte and the character in the low one. Names, characters, curses codes and raw escape
 * sequences each have their own conversion, and the tables repeat the same keys across them. Input
 * without a key gives an empty optional, which the tests compare as the text none.
 */
#include <curses.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "pc/frontend/keys.h"

namespace {

std::string hex(std::optional<uint16_t> k) {
    if (!k) return "none";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", *k);
    return buf;
}

struct NameCase {
    const char* name;
    // Empty where the name must be refused. Key names ignore case, but a single letter keeps it: a
    // is 1E61 and A is 1E41.
    std::optional<uint16_t> key;
};

TEST(Keys, EveryNamedKeyHasItsBiosWord) {
    const NameCase cases[] = {
        {"F1", 0x3B00},        {"F2", 0x3C00},     {"F3", 0x3D00},    {"F4", 0x3E00},   {"F5", 0x3F00},
        {"F6", 0x4000},        {"F7", 0x4100},     {"F8", 0x4200},    {"F9", 0x4300},   {"F10", 0x4400},
        {"Alt-F10", 0x7100},   {"Alt-F1", 0x6800}, {"Enter", 0x1C0D}, {"Esc", 0x011B},  {"Backspace", 0x0E08},
        {"Tab", 0x0F09},       {"Space", 0x3920},  {"Up", 0x4800},    {"Down", 0x5000}, {"Left", 0x4B00},
        {"Right", 0x4D00},     {"Ctrl-C", 0x2E03}, {"Ctrl-Z", 0x2C1A}, {"ctrl-a", 0x1E01}, {"enter", 0x1C0D},
        {"ALT-F10", 0x7100},   {"F11", 0x8500},    {"F12", 0x8600},   {"Home", 0x4700}, {"PgDn", 0x5100},
        {"a", 0x1E61},         {"A", 0x1E41},      {"z", 0x2C7A},     {"Y", 0x1559},    {"y", 0x1579},
        {"n", 0x316E},         {"1", 0x0231},      {"0", 0x0B30},     {"9", 0x0A39},    {"-", 0x0C2D},
        {"\\", 0x2B5C},        {".", 0x342E},      {":", 0x273A},     {"*", 0x092A},    {"?", 0x353F},
        {" ", 0x3920},         {"~", 0x297E},      {"\"", 0x2822},    {"F0", std::nullopt},
        {"F13", std::nullopt}, {"Ctrl-1", std::nullopt}, {"Enterx", std::nullopt}, {"", std::nullopt},
        {"Alt-Enter", std::nullopt},
    };
    for (const NameCase& c : cases) EXPECT_EQ(hex(pc::key_from_name(c.name)), hex(c.key)) << "name: " << c.name;
}

TEST(Keys, LettersFollowTheKeyboardRowsAndShiftKeepsTheScanCode) {
    const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    // Scan codes run on without gaps along a row, so only the first of each is needed: d is third
    // in its row, 1Eh + 2 = 20h.
    const unsigned first_scan[] = {0x10, 0x1E, 0x2C};
    std::set<unsigned> scans;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; rows[r][i]; ++i) {
            const unsigned char c = static_cast<unsigned char>(rows[r][i]);
            // Subtracting 32 turns an ASCII lower-case letter into its capital.
            const auto lower = pc::key_from_char(c), upper = pc::key_from_char(static_cast<unsigned char>(c - 32));
            ASSERT_TRUE(lower && upper) << c;
            EXPECT_EQ(*lower >> 8, first_scan[r] + static_cast<unsigned>(i)) << c;
            EXPECT_EQ(*upper >> 8, *lower >> 8) << c;
            EXPECT_EQ(*upper & 0xFF, c - 32u) << c;
            scans.insert(*lower >> 8);
        }
    // The rows hold 10, 9 and 7 letters; 26 distinct codes show that none is shared.
    EXPECT_EQ(scans.size(), 26u);
    // Ctrl with a letter: that letter's scan code with the control character.
    for (unsigned char c = 1; c <= 26; ++c) {
        // Backspace, Tab and Enter take these values. By the letter rule 8 would be Ctrl-H with
        // scan code 23h, but it has to give 0E08.
        if (c == 8 || c == 9 || c == 10 || c == 13) continue;  // keys of their own
        // For c = 3 the letter is c, 2E63; its high byte joined with 3 gives 2E03.
        EXPECT_EQ(*pc::key_from_char(c), (*pc::key_from_char(static_cast<unsigned char>('a' + c - 1)) & 0xFF00) | c)
            << int(c);
    }
}

TEST(Keys, CursesCodesMapToTheSameWords) {
    // Curses numbers modified function keys onward from the plain ones. KEY_F(49) is Alt-F1, so
    // KEY_F(58) lies nine further on: 68h + 9 = 71h, Alt-F10.
    const std::pair<int, std::optional<uint16_t>> cases[] = {
        {KEY_F(1), 0x3B00},   {KEY_F(10), 0x4400}, {KEY_F(58), 0x7100},     {KEY_F(49), 0x6800},
        {KEY_F(13), 0x5400},  {KEY_F(25), 0x5E00}, {KEY_UP, 0x4800},        {KEY_DOWN, 0x5000},
        {KEY_LEFT, 0x4B00},   {KEY_RIGHT, 0x4D00}, {KEY_BACKSPACE, 0x0E08}, {127, 0x0E08},
        {8, 0x0E08},          {KEY_ENTER, 0x1C0D}, {13, 0x1C0D},            {'\n', 0x1C0D},
        {27, 0x011B},         {3, 0x2E03},         {26, 0x2C1A},            {9, 0x0F09},
        {'x', 0x2D78},        {KEY_MOUSE, std::nullopt}, {0xE9, std::nullopt},
    };
    for (const auto& [code, key] : cases) EXPECT_EQ(hex(pc::key_from_curses(code)), hex(key)) << "curses code " << code;
}

TEST(Keys, EscapeSequencesTheDatabaseMissed) {
    // The sequences are given without their leading ESC. A number after the semicolon is the
    // modifier: 2 is Shift, 3 is Alt and 5 is Ctrl, yet Ctrl-Left still gives the plain arrow
    // word. A sequence cut short before its final character is refused.
    const std::pair<const char*, std::optional<uint16_t>> cases[] = {
        {"[21;3~", 0x7100}, {"[21~", 0x4400}, {"[11~", 0x3B00}, {"[15~", 0x3F00}, {"[17~", 0x4000},
        {"OP", 0x3B00},     {"OS", 0x3E00},   {"[1;3P", 0x6800}, {"[1;2Q", 0x5500}, {"[A", 0x4800},
        {"OB", 0x5000},     {"[C", 0x4D00},   {"[1;5D", 0x4B00}, {"[[A", 0x3B00},  {"[[E", 0x3F00},
        {"[3~", 0x5300},    {"[24~", 0x8600}, {"[16~", std::nullopt}, {"[21;3", std::nullopt},
        {"[", std::nullopt}, {"x", std::nullopt}, {"[1;2;3~", std::nullopt}, {"[999~", std::nullopt},
    };
    for (const auto& [seq, key] : cases) EXPECT_EQ(hex(pc::key_from_escape_sequence(seq)), hex(key)) << "ESC " << seq;
}

TEST(Keys, AltVariants) {
    // F1 to F10 move up by 2Dh, as in 44h + 2Dh = 71h, but F12 only by 6. Letters keep their scan
    // code and lose the character.
    EXPECT_EQ(hex(pc::key_with_alt(0x4400)), "7100");
    EXPECT_EQ(hex(pc::key_with_alt(0x3B00)), "6800");
    EXPECT_EQ(hex(pc::key_with_alt(0x8600)), "8C00");
    EXPECT_EQ(hex(pc::key_with_alt(0x2D78)), "2D00");  // Alt-X
    EXPECT_EQ(hex(pc::key_with_alt(0x0231)), "7800");  // Alt-1
    EXPECT_EQ(hex(pc::key_with_alt(0x1C0D)), "none");
}

}  // namespace
