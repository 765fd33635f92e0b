#include "pc/frontend/keys.h"

#include <curses.h>

#include <array>
#include <cctype>
#include <string>

namespace pc {

namespace {

// Scan code of each printable ASCII character on the US keyboard (20h-7Eh);
// shifted characters share the scan code of their key.
constexpr std::array<uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

uint16_t word(unsigned scan, unsigned ch) { return static_cast<uint16_t>(scan << 8 | ch); }
unsigned scan_of(unsigned char printable) { return kPrintableScan[printable - 0x20u]; }

enum class Mod { None, Shift, Ctrl, Alt };

// Function key n (1..12) with a modifier. F11 and F12 came later than the
// others and have codes of their own.
std::optional<uint16_t> fkey(int n, Mod mod) {
    if (n < 1 || n > 12) return std::nullopt;
    const int m = static_cast<int>(mod);
    if (n > 10) return word(static_cast<unsigned>(n == 11 ? 0x85 + 2 * m : 0x86 + 2 * m), 0);
    static constexpr std::array<uint16_t, 4> kBase = {key::kF1, key::kShiftF1, key::kCtrlF1, key::kAltF1};
    return static_cast<uint16_t>(kBase[static_cast<size_t>(m)] + (n - 1) * 0x100);
}

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl).
Mod xterm_mod(int p) {
    const int bits = p - 1;
    if (bits & 4) return Mod::Ctrl;
    if (bits & 2) return Mod::Alt;
    if (bits & 1) return Mod::Shift;
    return Mod::None;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "F7" -> 7; 0 when `s` is not F1..F12.
int fkey_number(std::string_view s) {
    if (s.size() < 2 || s.size() > 3 || s[0] != 'f') return 0;
    int n = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
        n = n * 10 + (s[i] - '0');
    }
    return (s[1] != '0' && n >= 1 && n <= 12) ? n : 0;
}

struct Named {
    const char* name;
    uint16_t key;
};
constexpr Named kNamed[] = {
    {"enter", key::kEnter}, {"esc", key::kEsc},       {"backspace", key::kBackspace},
    {"tab", key::kTab},     {"space", key::kSpace},   {"left", key::kLeft},
    {"right", key::kRight}, {"up", key::kUp},         {"down", key::kDown},
    {"home", key::kHome},   {"end", key::kEnd},       {"pgup", key::kPgUp},
    {"pgdn", key::kPgDn},   {"insert", key::kInsert}, {"delete", key::kDelete},
};

// The key of "[n~" style sequences by n (VT220 editing keys, xterm function keys).
std::optional<uint16_t> tilde_key(int n, Mod mod) {
    switch (n) {
        case 1: case 7: return key::kHome;
        case 2: return key::kInsert;
        case 3: return key::kDelete;
        case 4: case 8: return key::kEnd;
        case 5: return key::kPgUp;
        case 6: return key::kPgDn;
        case 11: case 12: case 13: case 14: case 15: return fkey(n - 10, mod);
        case 17: case 18: case 19: case 20: case 21: return fkey(n - 11, mod);
        case 23: case 24: return fkey(n - 12, mod);
        default: return std::nullopt;
    }
}

// The key named by the final byte of "[A" or "OP" style sequences.
std::optional<uint16_t> final_key(char f, Mod mod) {
    switch (f) {
        case 'A': return key::kUp;
        case 'B': return key::kDown;
        case 'C': return key::kRight;
        case 'D': return key::kLeft;
        case 'H': return key::kHome;
        case 'F': return key::kEnd;
        case 'P': case 'Q': case 'R': case 'S': return fkey(f - 'P' + 1, mod);
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<uint16_t> key_from_char(unsigned char ch) {
    switch (ch) {
        case 0x08: return key::kBackspace;
        case 0x09: return key::kTab;
        case 0x0A: return word(0x1C, 0x0A);  // Ctrl-Enter
        case 0x0D: return key::kEnter;
        case 0x1B: return key::kEsc;
        case 0x00: return word(0x03, 0x00);  // Ctrl-@ (Ctrl-2)
        case 0x1C: return word(0x2B, ch);    // Ctrl-backslash
        case 0x1D: return word(0x1B, ch);    // Ctrl-]
        case 0x1E: return word(0x07, ch);    // Ctrl-^ (Ctrl-6)
        case 0x1F: return word(0x0C, ch);    // Ctrl-_ (Ctrl-minus)
        default: break;
    }
    if (ch < 0x20) return word(scan_of(static_cast<unsigned char>('a' + ch - 1)), ch);
    if (ch < 0x7F) return word(scan_of(ch), ch);
    return std::nullopt;
}

std::optional<uint16_t> key_alt_char(unsigned char ch) {
    if (std::isalpha(ch)) return word(scan_of(ch), 0);
    if (ch >= '1' && ch <= '9') return word(0x78u + (ch - '1'), 0);
    if (ch == '0') return word(0x81, 0);
    return std::nullopt;
}

std::optional<uint16_t> key_with_alt(uint16_t key) {
    const unsigned scan = key >> 8;
    if (scan >= 0x3B && scan <= 0x44 && (key & 0xFF) == 0) return static_cast<uint16_t>(key + (key::kAltF1 - key::kF1));
    if (scan == 0x85 || scan == 0x86) return static_cast<uint16_t>(key + 0x0600);
    return key_alt_char(static_cast<unsigned char>(key & 0xFF));
}

std::optional<uint16_t> key_from_name(std::string_view name) {
    if (name.size() == 1) return key_from_char(static_cast<unsigned char>(name[0]));
    std::string n = lower(name);
    for (const Named& k : kNamed)
        if (n == k.name) return k.key;
    Mod mod = Mod::None;
    for (auto [prefix, m] : {std::pair{"alt-", Mod::Alt}, {"shift-", Mod::Shift}, {"ctrl-", Mod::Ctrl}}) {
        const std::string_view p = prefix;
        if (n.compare(0, p.size(), p) == 0) {
            mod = m;
            n.erase(0, p.size());
            break;
        }
    }
    if (const int f = fkey_number(n); f && f <= 10) return fkey(f, mod);
    if (mod == Mod::Ctrl && n.size() == 1 && std::isalpha(static_cast<unsigned char>(n[0])))
        return key_from_char(static_cast<unsigned char>(n[0] - 'a' + 1));
    if (mod == Mod::None && (n == "f11" || n == "f12")) return fkey(fkey_number(n), mod);
    return std::nullopt;
}

std::optional<uint16_t> key_from_curses(int code) {
    // The xterm family numbers shifted F-keys from 13, Ctrl from 25, Alt from 49.
    if (code >= KEY_F(1) && code <= KEY_F(60)) {
        const int n = code - KEY_F(0);
        static constexpr Mod kMods[] = {Mod::None, Mod::Shift, Mod::Ctrl, Mod::Ctrl, Mod::Alt};
        return fkey((n - 1) % 12 + 1, kMods[(n - 1) / 12]);
    }
    switch (code) {
        case KEY_UP: return key::kUp;
        case KEY_DOWN: return key::kDown;
        case KEY_LEFT: return key::kLeft;
        case KEY_RIGHT: return key::kRight;
        case KEY_HOME: return key::kHome;
        case KEY_END: return key::kEnd;
        case KEY_PPAGE: return key::kPgUp;
        case KEY_NPAGE: return key::kPgDn;
        case KEY_IC: return key::kInsert;
        case KEY_DC: return key::kDelete;
        case KEY_BACKSPACE: case 0x7F: return key::kBackspace;
        case KEY_ENTER: case '\n': return key::kEnter;
        default: break;
    }
    if (code >= 0 && code < 0x7F) return key_from_char(static_cast<unsigned char>(code));
    return std::nullopt;
}

std::optional<uint16_t> key_from_escape_sequence(std::string_view s) {
    if (s.size() < 2 || (s[0] != '[' && s[0] != 'O')) return std::nullopt;
    if (s[0] == '[' && s[1] == '[' && s.size() == 3 && s[2] >= 'A' && s[2] <= 'E')
        return fkey(s[2] - 'A' + 1, Mod::None);  // the Linux console's F1..F5
    // Parameters: up to two decimal numbers separated by ';', then a final byte.
    int params[2] = {0, 1};
    int count = 0;
    size_t i = 1;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == ';')) {
        if (s[i] == ';') {
            if (++count > 1) return std::nullopt;
            params[count] = 0;
        } else {
            params[count] = params[count] * 10 + (s[i] - '0');
            if (params[count] > 99) return std::nullopt;
        }
        ++i;
    }
    if (i + 1 != s.size()) return std::nullopt;
    const Mod mod = xterm_mod(count ? params[1] : 1);
    if (s[i] == '~') return s[0] == '[' ? tilde_key(params[0], mod) : std::nullopt;
    return final_key(s[i], mod);
}

}  // namespace pc
