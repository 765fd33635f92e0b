// Every key of the program comes through get_key: from the keyboard, from a
// macro file being replayed, and recorded into one while a macro is created.
//
// Macro file NAME.MAC: no header, one 5-byte record per byte the keyboard gave.
//
//   +0  4 bytes  delay, little-endian: whole seconds since the previous key
//                (or the start of recording), plus 1
//   +4  1 byte   the key byte: a character, or 0 with the scan code of an
//                extended key in the next record
//
// A recording ended by Ctrl-Z ends with the record of that Ctrl-Z.
#pragma once

#include <cstdint>

inline constexpr uint8_t KEY_LEFT = 1;  // Left arrow, and Ctrl-A
inline constexpr uint8_t KEY_RIGHT = 2; // Right arrow, and Ctrl-B
inline constexpr uint8_t KEY_BACKSPACE = 8;
inline constexpr uint8_t KEY_ENTER = 13;
inline constexpr uint8_t KEY_CTRL_Z = 0x1A;
inline constexpr uint8_t KEY_ESC = 27;

inline constexpr int MACRO_RECORD_BYTES = 5;
inline constexpr int MACRO_NAME_CHARS = 12;  // the longest name the command line may give

enum MacroMode : uint16_t { MACRO_NONE = 0, MACRO_RECORDING = 1, MACRO_PLAYING = 2 };

extern uint16_t macro_mode;
extern uint16_t macro_file;       // DOS handle while macro_mode is not none
extern char macro_name[MACRO_NAME_CHARS + 5];  // NAME.MAC in upper case, as given
extern int32_t macro_clock;       // seconds; see keyboard.cpp
extern int32_t macro_delay;       // seconds
extern uint16_t waiting_for_key;  // 1 while get_key waits

// 1 Left, 2 Right, 0 another extended key, else the character (7 bits).
uint8_t get_key();
uint8_t read_raw_key();
// Non-zero when a key waits, or when a replayed record's delay has run out.
int key_pressed();

void macro_create_cmd();
void macro_run_cmd();
// Opens NAME.MAC and replays it; 0, or -1 (beep and message) when it cannot.
int macro_start_playback(const char* name);
void macro_stop();
// The Mac field: NAME.MAC without the ".MAC".
void show_macro_name(const char* file_name);
// After a long tape positioning: while recording, the time the tape took is
// left out of the next key's delay.
void macro_clock_restart();
// The message of the last name macro_start_playback could not open.
extern char macro_message[40];

// Puts the macro state back to none without touching files (start-up).
void init_keyboard();
