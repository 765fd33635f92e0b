// Screen services of the tape utility: BIOS video primitives (page 0), frames,
// the scrolling message pane (rows 12 to 21), the status word, tape errors,
// the prompt line (row 4) with its line editor, and the fields of the Disk and
// Tape frames.
#pragma once

#include <cstdint>

// A screen position: row in the high byte, column in the low byte.
constexpr uint16_t screen_pos(int row, int col) { return static_cast<uint16_t>(row << 8 | col); }

inline constexpr uint8_t ATTR_NORMAL = 0x07;
inline constexpr uint8_t ATTR_BRIGHT = 0x0F;
inline constexpr uint8_t ATTR_REVERSE = 0x70;
inline constexpr uint8_t ATTR_BLINK_REVERSE = 0xF0;
inline constexpr uint8_t ATTR_BLINK_BRIGHT = 0x8F;

inline constexpr uint16_t CURSOR_VISIBLE = 0x0B0C;
inline constexpr uint16_t CURSOR_HIDDEN = 0x2B0C;

inline constexpr uint16_t VIDEO_BLANK_WINDOW = 0x0600;
inline constexpr uint16_t VIDEO_SCROLL_UP_ONE = 0x0601;

inline constexpr int MESSAGE_TOP_ROW = 12;
inline constexpr int MESSAGE_BOTTOM_ROW = 21;
inline constexpr int MESSAGE_LEFT_COL = 1;
inline constexpr int MESSAGE_RIGHT_COL = 78;
inline constexpr int MESSAGE_TEXT_COL = 2;
inline constexpr int MESSAGE_LINE_CHARS = 77;

// Top-left, top-right, bottom-left, bottom-right, horizontal, vertical.
inline constexpr uint8_t double_box[6] = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

enum class TapeStatus : uint8_t { READY, BACKUP, RESTORE, VERIFY, ERASE, REWIND, RESET, LIST };

void video_scroll(uint16_t upper_left, uint16_t lower_right, uint16_t function);
void video_set_cursor(uint16_t position);
void video_set_cursor_shape(uint16_t shape);
void video_write_text(uint16_t position, const char* text, int length, uint8_t attribute);
void video_write_cell(uint16_t position, uint16_t cell);  // character low, attribute high (0: 07h)
void video_tty(uint16_t cell);

void draw_box(uint16_t upper_left, uint16_t lower_right, const uint8_t* box_chars);
void show_message(const char* text, int length);
void clear_messages();
void show_status(TapeStatus status);
void show_tape_error();
// 1 when a tape drive was found at start-up; else beeps, says so, returns 0.
int require_tape_drive();

// The bell, as BIOS teletype output of character 7.
void beep();
// Blanks row `row` from column `from` to column `to` (attribute 07h).
void blank_field(int row, int from, int to);

// Prompt buffer: byte 0 the size, byte 1 the count typed (set on return), the
// text from byte 2 with its terminator. At most size - 1 characters are taken;
// the buffer holds at least size + 2 bytes.
inline constexpr int PROMPT_ROW = 4;
inline constexpr int PROMPT_COL = 2;
void prompt_input(const char* prompt, char* buffer, int size);
void edit_line(char* buffer);
// The Y/N question: beep, a one-character prompt; 1 only for y or Y.
int ask_yes_no(const char* question);

// Disk and Tape frame fields, from settings and volume_type.
void show_disk_field(int mode);  // 0: drive letter, else BIOS drive number in hex and "H"
void show_volume_type(int type);
void show_volume_id();
void show_append();

// The direction arrow between the Disk and Tape frames (row 8, columns 40 to 44).
enum class Arrow : uint8_t { DISK_TO_TAPE, TAPE_TO_DISK, BOTH_WAYS };
void show_arrow(Arrow direction);
void clear_arrow();
