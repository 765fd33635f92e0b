/*
 * Draws the text screen through BIOS interrupt 10h and reads short answers on the prompt line. A
 * few window, cursor and character primitives carry the boxes, the message pane, the status word
 * and the frame fields. prompt_input shows a question, and edit_line collects the answer in a
 * buffer that starts with its size and count. Writing text moves the hardware cursor, so a cursor
 * position meant to last has to be set after the writing.
 */
#include "tapeutil/shell/screen.h"

#include <cstring>

#include "pc/dos_api.h"
#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/tape_errors.h"
#include "tapeutil/shell/keyboard.h"
#include "tapeutil/shell/settings.h"

namespace {

constexpr int VIDEO_INT = 0x10;
constexpr uint16_t STATUS_POS = screen_pos(1, 68);
constexpr int STATUS_END_COL = 78;
constexpr char no_tape_text[] = "No tape drive attached.";

// In the order of TapeStatus, whose value show_status uses as the index.
constexpr const char* status_words[] = {"READY", "BACKUP", "RESTORE", "VERIFY", "ERASE", "REWIND", "RESET", "LIST"};

uint16_t cell(uint8_t ch, uint8_t attribute) { return static_cast<uint16_t>(attribute << 8 | ch); }

// width counts the cells between the corners: the Disk frame, columns 0 to 38, has 37, and last
// lands in column 38.
void box_row(int row, int left, int width, uint8_t first, uint8_t fill, uint8_t last) {
    video_write_cell(screen_pos(row, left), cell(first, ATTR_NORMAL));
    if (width <= 0) return;
    for (int c = 1; c <= width; ++c) video_write_cell(screen_pos(row, left + c), cell(fill, ATTR_NORMAL));
    video_write_cell(screen_pos(row, left + width + 1), cell(last, ATTR_NORMAL));
}

// Function 09h writes at the cursor without moving it, so the cursor is placed for each character
// and stays on the last one written.
void write_char(uint16_t position, uint8_t ch, uint8_t attribute) {
    video_set_cursor(position);
    Regs r;
    r.h.ah = 0x09;
    r.h.al = ch;
    r.h.bh = 0;
    r.h.bl = attribute;
    r.x.cx = 1;
    int86(VIDEO_INT, r);
}

void show_text(const char* text) { show_message(text, static_cast<int>(std::strlen(text))); }

constexpr uint8_t KEY_FIRST_TAKEN = 0x21;  // the blank is refused: no name or path holds one
constexpr uint8_t KEY_LAST_TAKEN = 0x7E;

// Function 06h moves the cursor on, which write_char does not. FFh must not be passed, as DOS
// takes it as a request for input.
void dos_echo(uint8_t ch) {
    Regs r;
    r.h.ah = 0x06;
    r.h.dl = ch;
    int86(0x21, r);
}

}  // namespace

void beep() { video_tty(0x07); }

void blank_field(int row, int from, int to) {
    video_scroll(screen_pos(row, from), screen_pos(row, to), VIDEO_BLANK_WINDOW);
}

// The high byte of function is the BIOS function number, the low byte the number of lines to
// scroll; 0 lines blanks the whole window. Both corners belong to the window.
void video_scroll(uint16_t upper_left, uint16_t lower_right, uint16_t function) {
    Regs r;
    r.x.ax = function;
    r.x.cx = upper_left;
    r.x.dx = lower_right;
    r.h.bh = ATTR_NORMAL;
    int86(VIDEO_INT, r);
}

void video_set_cursor(uint16_t position) {
    Regs r;
    r.h.ah = 0x02;
    r.h.bh = 0;
    r.x.dx = position;
    int86(VIDEO_INT, r);
}

// Bit 5 of the high byte hides the cursor: CURSOR_HIDDEN is CURSOR_VISIBLE with 2000h added.
void video_set_cursor_shape(uint16_t shape) {
    Regs r;
    r.h.ah = 0x01;
    r.x.cx = shape;
    int86(VIDEO_INT, r);
}

void video_write_cell(uint16_t position, uint16_t c) {
    const uint8_t attribute = static_cast<uint8_t>(c >> 8);
    write_char(position, static_cast<uint8_t>(c), attribute ? attribute : ATTR_NORMAL);
}

// Unlike a cell, the text takes its attribute as given, 0 included.
void video_write_text(uint16_t position, const char* text, int length, uint8_t attribute) {
    for (int i = 0; i < length; ++i, ++position) write_char(position, static_cast<uint8_t>(text[i]), attribute);
}

void video_tty(uint16_t c) {
    Regs r;
    r.h.ah = 0x0E;
    r.h.al = static_cast<uint8_t>(c);
    r.h.bh = 0;
    if (c >> 8) r.h.bl = static_cast<uint8_t>(c >> 8);
    int86(VIDEO_INT, r);
}

void draw_box(uint16_t upper_left, uint16_t lower_right, const uint8_t* box_chars) {
    const int top = upper_left >> 8, left = upper_left & 0xFF;
    const int bottom = lower_right >> 8, right = lower_right & 0xFF;
    const int width = right - left - 1, height = bottom - top - 1;
    box_row(top, left, width, box_chars[0], box_chars[4], box_chars[1]);
    if (height <= 0) return;
    for (int row = top + 1; row < bottom; ++row) {
        video_write_cell(screen_pos(row, left), cell(box_chars[5], ATTR_NORMAL));
        video_write_cell(screen_pos(row, right), cell(box_chars[5], ATTR_NORMAL));
    }
    box_row(bottom, left, width, box_chars[2], box_chars[4], box_chars[3]);
}

// Each piece of up to 77 characters scrolls the pane and goes on its bottom row, so 100 characters
// take two lines, 77 and 23, cut without regard to words. An empty text scrolls nothing.
void show_message(const char* text, int length) {
    while (length > 0) {
        const int n = length < MESSAGE_LINE_CHARS ? length : MESSAGE_LINE_CHARS;
        video_scroll(screen_pos(MESSAGE_TOP_ROW, MESSAGE_LEFT_COL), screen_pos(MESSAGE_BOTTOM_ROW, MESSAGE_RIGHT_COL),
                     VIDEO_SCROLL_UP_ONE);
        video_write_text(screen_pos(MESSAGE_BOTTOM_ROW, MESSAGE_TEXT_COL), text, n, ATTR_NORMAL);
        text += n;
        length -= n;
    }
}

void clear_messages() {
    video_scroll(screen_pos(MESSAGE_TOP_ROW, MESSAGE_LEFT_COL), screen_pos(MESSAGE_BOTTOM_ROW, MESSAGE_RIGHT_COL),
                 VIDEO_BLANK_WINDOW);
}

void show_status(TapeStatus status) {
    // Blanked first, or a short word would leave the tail of a longer one.
    video_scroll(STATUS_POS, screen_pos(1, STATUS_END_COL), VIDEO_BLANK_WINDOW);
    const char* word = status_words[static_cast<int>(status)];
    video_write_text(STATUS_POS, word, static_cast<int>(std::strlen(word)),
                     status == TapeStatus::READY ? ATTR_REVERSE : ATTR_BLINK_REVERSE);
}

void show_tape_error() {
    beep();
    show_text(tape_error_text(tape_error));
}

int require_tape_drive() {
    if (no_tape_drive != 1) return 1;
    beep();
    show_text(no_tape_text);
    return 0;
}

void prompt_input(const char* prompt, char* buffer, int size) {
    video_set_cursor_shape(CURSOR_VISIBLE);
    const int length = static_cast<int>(std::strlen(prompt));
    video_write_text(screen_pos(PROMPT_ROW, PROMPT_COL), prompt, length, ATTR_NORMAL);
    // Leaves one blank behind the prompt: "Disk:" fills columns 2 to 6 and typing begins in column
    // 8.
    video_set_cursor(screen_pos(PROMPT_ROW, length + 3));
    buffer[0] = static_cast<char>(size);
    edit_line(buffer);
    blank_field(PROMPT_ROW, PROMPT_COL, 78);
    video_set_cursor_shape(CURSOR_HIDDEN);
}

void edit_line(char* buffer) {
    const int size = static_cast<uint8_t>(buffer[0]);
    char* text = buffer + 2;
    int n = 0;
    for (;;) {
        const uint8_t key = get_key();
        if (key == KEY_ENTER) break;
        // Esc gives an empty line, the same result as Enter with nothing typed.
        if (key == KEY_ESC) {
            n = 0;
            break;
        }
        if (key >= KEY_FIRST_TAKEN && key <= KEY_LAST_TAKEN) {
            // The last of the size places is kept for the terminator; further characters are
            // ignored.
            if (n >= size - 1) continue;
            dos_echo(key);
            text[n++] = static_cast<char>(key);
        } else if ((key == KEY_BACKSPACE || key == KEY_LEFT) && n > 0) {
            // Steps back, blanks the character and steps back again. The n > 0 test keeps this
            // from eating into the prompt.
            dos_echo(KEY_BACKSPACE);
            dos_echo(' ');
            dos_echo(KEY_BACKSPACE);
            --n;
        }
    }
    text[n] = 0;
    buffer[1] = static_cast<char>(n);
}

// A size of 2 lets in one character. Esc and a bare Enter leave the count at 0 and so mean no.
int ask_yes_no(const char* question) {
    char answer[4];
    beep();
    prompt_input(question, answer, 2);
    return answer[1] == 1 && (answer[2] == 'y' || answer[2] == 'Y');
}

void show_disk_field(int mode) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto selector = static_cast<uint8_t>(settings.path[0]);
    // The two blanks wipe the rest of an earlier drive number such as "80H".
    char field[3] = {static_cast<char>(selector), ' ', ' '};
    if (mode != 0) {
        field[0] = hex[selector >> 4];
        field[1] = hex[selector & 0x0F];
        field[2] = 'H';
    }
    video_write_text(screen_pos(7, 8), field, 3, ATTR_NORMAL);
}

void show_volume_type(int type) { video_write_text(screen_pos(9, 61), type == 0 ? "File " : "Image", 5, ATTR_NORMAL); }

// Digits come out lowest first and are then turned round: 120 is stored as 0, 2, 1. The loop tests
// at its end so that 0 still shows a digit.
void show_volume_id() {
    char digits[8];
    int n = 0;
    unsigned v = settings.volume_id;
    do digits[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    char text[8];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    blank_field(8, 59, 65);  // the field runs to the blank before "Append:"
    video_write_text(screen_pos(8, 59), text, n, ATTR_NORMAL);
}

void show_append() { video_write_text(screen_pos(8, 75), settings.append ? "YES" : "NO ", 3, ATTR_NORMAL); }

// The rows follow the order of Arrow. The five cells lie in the gap between the Disk frame, which
// ends at column 38, and the Tape frame, which starts at 46.
void show_arrow(Arrow direction) {
    static constexpr char shapes[3][6] = {
        {'\xCD', '\xCD', '\xCD', '\xCD', '\x10'},
        {'\x11', '\xCD', '\xCD', '\xCD', '\xCD'},
        {'\x11', '\xCD', '\xCD', '\xCD', '\x10'},
    };
    video_write_text(screen_pos(8, 40), shapes[static_cast<int>(direction)], 5, ATTR_BLINK_BRIGHT);
}

void clear_arrow() { blank_field(8, 40, 44); }
