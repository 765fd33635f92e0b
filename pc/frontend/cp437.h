// Code page 437, the character set of the PC's text mode, as Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The Unicode code point shown for a screen byte. 00h shows as a blank; 01h-1Fh
// and 7Fh are the glyphs the video hardware draws for them (faces, suits,
// arrows, the house), not control characters.
char32_t cp437_to_unicode(uint8_t ch);

// Appends the UTF-8 encoding of a code point to `out`.
void utf8_append(std::string& out, char32_t cp);

// The UTF-8 text of one screen byte.
std::string cp437_utf8(uint8_t ch);

}  // namespace pc
