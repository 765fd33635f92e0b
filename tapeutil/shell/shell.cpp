/*
 * Paints the whole screen, allocates the two I/O blocks and handles the DOS break interrupt.
 * paint_screen rebuilds the frames and fields from the settings and the macro state but leaves the
 * message pane empty. After install_break_handler, a break runs on_break, which repaints, sets
 * interrupted for the running command and, if a key was being awaited, throws MenuRestart.
 */
#include "tapeutil/shell/shell.h"

#include <cstring>

#include "pc/dos_api.h"
#include "tapeutil/shell/keyboard.h"
#include "tapeutil/shell/screen.h"
#include "tapeutil/shell/settings.h"

uint8_t* io_block_1 = nullptr;
uint8_t* io_block_2 = nullptr;
uint16_t interrupted = 0;

namespace {

constexpr int BREAK_VECTOR = 0x23;
// At less than 64 KB, the whole block can be reached with a 16-bit offset.
constexpr uint16_t IO_BLOCK_PARAGRAPHS = 4032;  // 64,512 bytes

struct Frame {
    int top, left, bottom, right;
    const char* title;
    int title_col;
};

constexpr Frame frames[] = {
    {0, 0, 5, 79, " [Command] ", 30},
    {6, 0, 10, 38, " [Disk] ", 15},
    {6, 46, 10, 79, " [Tape] ", 59},
    {11, 0, 22, 79, " [Message] ", 30},
};

struct Label {
    int row, col;
    const char* text;
};

// The values are written at fixed columns, so moving a label means moving its field in
// paint_screen and in the functions that redraw it.
constexpr Label labels[] = {
    {7, 2, "Disk:"},         {7, 24, "Sub-dir:"}, {8, 2, "Path:"},       {9, 2, "Files:"},      {9, 24, "Mac:"},
    {7, 48, "Volume Name:"}, {8, 48, "Volume ID:"}, {8, 67, "Append:"}, {9, 48, "Volume Type:"},
};

const char* const title_block[] = {
    "Tape Backup and Restore Utility Version 2.41",
    "Dravlin Portable SCSI System: tape backup through the parallel port",
    "For Intel 80286 or Above Class PC",
    nullptr,
};

// DOS's own handler, put back before on_break runs, as the run time's signal
// mechanism does.
pc::InterruptHandler dos_break_handler;

void write(int row, int col, const char* text, int max_chars, uint8_t attribute) {
    video_write_text(screen_pos(row, col), text, static_cast<int>(strnlen(text, static_cast<size_t>(max_chars))),
                     attribute);
}

void clear_screen() { video_scroll(screen_pos(0, 0), screen_pos(24, 79), VIDEO_BLANK_WINDOW); }

// DOS function 48h takes the size in 16-byte paragraphs and reports failure in the carry flag.
void* allocate(uint16_t paragraphs) {
    Regs r;
    r.h.ah = 0x48;
    r.x.bx = paragraphs;
    int86(0x21, r);
    return r.carry() ? nullptr : const_cast<void*>(r.far_result);
}

}  // namespace

void alloc_io_blocks() {
    io_block_1 = static_cast<uint8_t*>(allocate(IO_BLOCK_PARAGRAPHS));
    // The second block is requested just when the first was granted, so one test covers both
    // failures.
    io_block_2 = io_block_1 ? static_cast<uint8_t*>(allocate(IO_BLOCK_PARAGRAPHS)) : nullptr;
    if (!io_block_2) fatal_no_memory();
}

void fatal_no_memory() {
    clear_screen();
    video_set_cursor_shape(CURSOR_VISIBLE);
    write(0, 0, "Insufficient memmory", 20, ATTR_NORMAL);
    dos_exit(0);
}

void paint_screen() {
    video_set_cursor_shape(CURSOR_HIDDEN);
    clear_screen();
    for (const Frame& f : frames) {
        draw_box(screen_pos(f.top, f.left), screen_pos(f.bottom, f.right), double_box);
        // Written after the box, as the title lies on its top border.
        write(f.top, f.title_col, f.title, 80, ATTR_REVERSE);
    }
    for (const Label& l : labels) write(l.row, l.col, l.text, 80, ATTR_NORMAL);
    show_disk_field(settings.image_mode);
    write(7, 33, settings.subdirs ? "YES" : "NO ", 3, ATTR_NORMAL);
    // Skips the selector and the colon, so the field begins with the root backslash.
    write(8, 8, settings.path + 2, 30, ATTR_NORMAL);
    write(9, 9, settings.file_spec, 12, ATTR_NORMAL);
    if (macro_mode != MACRO_NONE) show_macro_name(macro_name);
    write(7, 61, settings.volume_name, 11, ATTR_NORMAL);
    show_volume_id();
    show_append();
    show_volume_type(volume_type);
    write(23, 0, title_block[0], 80, ATTR_BRIGHT);
    write(24, 0, title_block[1], 80, ATTR_BRIGHT);
}

void show_title() {
    for (int i = 0; title_block[i]; ++i) write(14 + i, 2, title_block[i], 77, ATTR_BRIGHT);
}

namespace {

void hook_break() {
    setvect(BREAK_VECTOR, [](Regs&) {
        setvect(BREAK_VECTOR, dos_break_handler);
        on_break();
    });
}

}  // namespace

// Call this once: a second call would save the program's own handler as the DOS one.
void install_break_handler() {
    dos_break_handler = getvect(BREAK_VECTOR);
    hook_break();
}

void on_break() {
    // The vector holds the DOS handler at this point, so it is hooked again before the throw below
    // can leave the function.
    hook_break();
    paint_screen();  // also takes away the ^C that DOS echoed
    interrupted = 1;
    if (macro_mode != MACRO_NONE) macro_stop();
    // Without a key wait the function returns, and the interrupted command goes on with the flag
    // set.
    if (waiting_for_key == 1) throw MenuRestart{};
}

void quit_cmd() {
    clear_screen();
    // paint_screen hid the cursor, so it is made visible again before leaving.
    video_set_cursor_shape(CURSOR_VISIBLE);
    dos_exit(0);
}
