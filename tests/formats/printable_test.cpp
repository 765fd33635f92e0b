// Catches a value that breaks its line or reaches the terminal as an escape
// sequence, and a UTF-8 name or a DOS path shown other than as it stands.
#include "formats/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Valid UTF-8 passes whole, and a sequence that is broken is written byte by byte. A backslash is
// left alone, so the result cannot be turned back: a backslash and an n in the input look like an
// escaped new line.
TEST(Printable, ControlCharactersAndStrayBytesInCForm) {
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"plain", "disk.img", "disk.img"},
        {"DOS path", "\\DATA\\NOTES.TXT", "\\DATA\\NOTES.TXT"},
        {"new line", "a\nb.img", "a\\nb.img"},
        {"tab and return", "a\tb\r", "a\\tb\\r"},
        {"bell to carriage return", "\a\b\v\f", "\\a\\b\\v\\f"},
        {"escape sequence", "\x1b[2J", "\\x1b[2J"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "\x7f", "\\x7f"},
        {"UTF-8 name", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"code page 437 byte", "\x82T.TXT", "\\x82T.TXT"},
        {"Latin-1 byte", "caf\xe9", "caf\\xe9"},
        {"C1 control as UTF-8 (CSI)", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
        {"first character after C1", "\xc2\xa0", "\xc2\xa0"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"cut short", "\xe2\x82", "\\xe2\\x82"},
        {"continuation alone", "\x80", "\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(formats::printable(c.in), c.out);
    }
}

TEST(Printable, WhatItGivesIsPrintedAsItStands) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    const std::string once = formats::printable(all);
    // In rising order no byte from 80h up can form UTF-8: 80h to BFh come without a lead byte, and
    // each lead byte is followed by a higher one, or by nothing. All of them are escaped, so only
    // printable ASCII is left.
    for (const char c : once) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int{static_cast<unsigned char>(c)};
    // Holds because the backslashes of the first pass are not escaped again.
    EXPECT_EQ(formats::printable(once), once);
}

}  // namespace
