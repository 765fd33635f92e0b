#include "formats/printable.h"

#include <cstdint>

namespace formats {

namespace {

// Length of the well-formed UTF-8 character at the start of `s` (RFC 3629:
// no overlong form, no surrogate, nothing above U+10FFFF); 0 when there is none.
size_t utf8_length(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = b(0);
    size_t n;
    uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < n || b(1) < low || b(1) > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    // U+0080 to U+009F are the C1 controls (a terminal takes U+009B as CSI).
    if (lead == 0xC2 && b(1) <= 0x9F) return 0;
    return n;
}

void escape(uint8_t c, std::string& out) {
    static constexpr char kShort[] = "abtnvfr";  // \a (07h) to \r (0Dh)
    if (c >= 0x07 && c <= 0x0D) {
        out += '\\';
        out += kShort[c - 0x07];
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

}  // namespace

std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t n = c >= 0x80 ? utf8_length(s.substr(i)) : 0; n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            escape(c, out);
            ++i;
        }
    }
    return out;
}

}  // namespace formats
