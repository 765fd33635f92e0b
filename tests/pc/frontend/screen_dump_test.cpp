/*
 * Checks the turning of an 80 by 25 text screen into plain text. The CP437 tests check the
 * byte-to-glyph table by samples and for duplicates; the dump tests fill a fresh pc::TextScreen
 * through put, dump it with screen_text or screen_attrs, and split the result with lines to
 * compare it row by row.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "pc/frontend/cp437.h"
#include "pc/frontend/screen_dump.h"

namespace {

void put(pc::TextScreen& s, int row, int col, const std::string& bytes, uint8_t attr = 0x07) {
    for (size_t i = 0; i < bytes.size(); ++i) s.at(row, col + static_cast<int>(i)) = {static_cast<uint8_t>(bytes[i]), attr};
}

// getline drops the newline and adds no empty entry after the last one, so 25 ended rows give 25
// strings.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(Cp437, BoxAndControlGlyphs) {
    const std::pair<uint8_t, const char*> cases[] = {
        {0xC9, "╔"}, {0xCD, "═"}, {0xBB, "╗"}, {0xBA, "║"}, {0xC8, "╚"}, {0xBC, "╝"}, {0xDA, "┌"},
        {0xC4, "─"}, {0xBF, "┐"}, {0xB3, "│"}, {0xC0, "└"}, {0xD9, "┘"}, {0xC3, "├"}, {0xB4, "┤"},
        {0xC5, "┼"}, {0xB0, "░"}, {0xDB, "█"}, {0x01, "☺"}, {0x18, "↑"}, {0x19, "↓"}, {0x1A, "→"},
        {0x1B, "←"}, {0x10, "►"}, {0x07, "•"}, {0x7F, "⌂"}, {0x00, " "}, {0x41, "A"}, {0x81, "ü"},
        {0xE1, "ß"}, {0xF8, "°"}, {0xFF, "\u00A0"},
    };
    for (const auto& [ch, utf8] : cases) EXPECT_EQ(pc::cp437_utf8(ch), utf8) << "byte " << int(ch);
}

TEST(Cp437, EveryByteButZeroHasItsOwnCodePoint) {
    // A slip in the table shows as two bytes with one glyph.
    std::set<char32_t> seen;
    // Starts at 1 because byte 0 shares the space with 20h and would fail the insert.
    for (int b = 1; b < 256; ++b) EXPECT_TRUE(seen.insert(pc::cp437_to_unicode(static_cast<uint8_t>(b))).second) << b;
    EXPECT_EQ(pc::cp437_to_unicode(0), U' ');
}

TEST(ScreenDump, TextIsUtf8WithTrailingBlanksCut) {
    pc::TextScreen s;
    put(s, 0, 0, "\xC9\xCD\xCD\xBB");
    put(s, 1, 0, "\xBA  \xBA   ");
    put(s, 2, 0, "\xC8\xCD\xCD\xBC");
    // The explicit length keeps the NUL, which a plain literal would end at; inside a line it must
    // show as a blank.
    put(s, 3, 5, std::string("a\0b", 3));
    put(s, 24, 79, "\xB3");
    const std::vector<std::string> l = lines(pc::screen_text(s));
    ASSERT_EQ(l.size(), 25u);
    EXPECT_EQ(l[0], "╔══╗");
    EXPECT_EQ(l[1], "║  ║");
    EXPECT_EQ(l[2], "╚══╝");
    EXPECT_EQ(l[3], "     a b");
    EXPECT_EQ(l[4], "");
    // Only trailing blanks are cut: the 79 before the last cell stay.
    EXPECT_EQ(l[24], std::string(79, ' ') + "│");
    EXPECT_EQ(pc::screen_text(s).back(), '\n');
}

TEST(ScreenDump, AttributesAsTwoDigitHex) {
    pc::TextScreen s;
    put(s, 0, 0, "ab", 0x70);
    put(s, 0, 79, "c", 0x8F);
    put(s, 24, 1, "x", 0x0A);
    const std::string dump = pc::screen_attrs(s);
    const std::vector<std::string> l = lines(dump);
    ASSERT_EQ(l.size(), 25u);
    // 80 pairs of digits and 79 separators make 239 characters; column 79 starts at 79 * 3 = 237.
    for (const std::string& line : l) ASSERT_EQ(line.size(), 80u * 3 - 1) << line;
    EXPECT_EQ(l[0].substr(0, 9), "70 70 07 ");
    EXPECT_EQ(l[0].substr(237), "8F");
    EXPECT_EQ(l[24].substr(0, 6), "07 0A ");
    EXPECT_EQ(l[12], [] {
        std::string e = "07";
        for (int i = 1; i < 80; ++i) e += " 07";
        return e;
    }());
}

}  // namespace
