/*
 * Dumps a text page as lines, characters in one function and attributes in the other, each walking
 * the cells row by row.
 */
#include "pc/frontend/screen_dump.h"

#include "pc/frontend/cp437.h"

namespace pc {

std::string screen_text(const TextScreen& screen) {
    std::string out;
    for (int row = 0; row < TextScreen::kRows; ++row) {
        std::string line;
        size_t kept = 0;  // length of the line up to its last non-blank cell
        for (int col = 0; col < TextScreen::kCols; ++col) {
            const char32_t cp = cp437_to_unicode(screen.at(row, col).ch);
            utf8_append(line, cp);
            if (cp != U' ') kept = line.size();
        }
        // Cuts at a byte length, as one character may take several bytes in UTF-8; an all-blank
        // row keeps 0 and becomes an empty line.
        line.resize(kept);
        out += line;
        out += '\n';
    }
    return out;
}

std::string screen_attrs(const TextScreen& screen) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Exact size: two digits plus a blank or newline per cell, 80 * 3 = 240 bytes a row.
    out.reserve(TextScreen::kRows * TextScreen::kCols * 3);
    for (int row = 0; row < TextScreen::kRows; ++row) {
        for (int col = 0; col < TextScreen::kCols; ++col) {
            const uint8_t a = screen.at(row, col).attr;
            if (col) out += ' ';
            out += kHex[a >> 4];
            out += kHex[a & 0x0F];
        }
        out += '\n';
    }
    return out;
}

}  // namespace pc
