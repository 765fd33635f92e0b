// Keys as the BIOS keyboard service reports them: a key word of the scan code
// (high byte) and the character (low byte; 0 for function and cursor keys).
// Every front-end turns what the user typed into these words here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

namespace key {
inline constexpr uint16_t kEnter = 0x1C0D;
inline constexpr uint16_t kEsc = 0x011B;
inline constexpr uint16_t kBackspace = 0x0E08;
inline constexpr uint16_t kTab = 0x0F09;
inline constexpr uint16_t kSpace = 0x3920;
inline constexpr uint16_t kF1 = 0x3B00;     // F1..F10 run on to 4400h
inline constexpr uint16_t kAltF1 = 0x6800;  // Alt-F1..Alt-F10 run on to 7100h
inline constexpr uint16_t kShiftF1 = 0x5400;
inline constexpr uint16_t kCtrlF1 = 0x5E00;
inline constexpr uint16_t kAltF10 = 0x7100;
inline constexpr uint16_t kUp = 0x4800;
inline constexpr uint16_t kDown = 0x5000;
inline constexpr uint16_t kLeft = 0x4B00;
inline constexpr uint16_t kRight = 0x4D00;
inline constexpr uint16_t kHome = 0x4700;
inline constexpr uint16_t kEnd = 0x4F00;
inline constexpr uint16_t kPgUp = 0x4900;
inline constexpr uint16_t kPgDn = 0x5100;
inline constexpr uint16_t kInsert = 0x5200;
inline constexpr uint16_t kDelete = 0x5300;
inline constexpr uint16_t kCtrlC = 0x2E03;
inline constexpr uint16_t kCtrlZ = 0x2C1A;
}  // namespace key

// The key word of an ASCII character typed on a US keyboard, shifted or not;
// 00h-1Fh are Ctrl with a letter (Ctrl-C 2E03h), 08h, 09h, 0Dh, 1Bh the keys
// of their own. nullopt for 7Fh and anything above.
std::optional<uint16_t> key_from_char(unsigned char ch);

// Alt with a letter or digit: the scan code with character 0 (Alt-X 2D00h).
std::optional<uint16_t> key_alt_char(unsigned char ch);

// The key with Alt held: F1..F12, letters and digits; nullopt for others.
std::optional<uint16_t> key_with_alt(uint16_t key);

// A key by name: F1..F10, Alt-F10, Enter, Esc, Backspace, Tab, Space, Left,
// Right, Up, Down, Home, End, PgUp, PgDn, Insert, Delete, Ctrl-A..Ctrl-Z
// (names compared without regard to case), or one printable character.
std::optional<uint16_t> key_from_name(std::string_view name);

// A key code of the curses library (KEY_F(1), KEY_UP, ...) or a byte it passed
// through; nullopt for codes that stand for no PC key.
std::optional<uint16_t> key_from_curses(int code);

// What follows ESC in a terminal's sequence for a key the terminal database did
// not name ("[21;3~" is Alt-F10 in xterm's style, "OP" is F1, "[A" is Up).
std::optional<uint16_t> key_from_escape_sequence(std::string_view after_esc);

}  // namespace pc
