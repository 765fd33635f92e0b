#include "tapeutil/shell/keyboard.h"

#include <cstring>

#include "pc/dos_api.h"
#include "tapeutil/shell/menu.h"
#include "tapeutil/shell/screen.h"

uint16_t macro_mode = MACRO_NONE;
uint16_t macro_file = 0;
char macro_name[MACRO_NAME_CHARS + 5] = "";
// Recording: the time just after the previous key (or the start of recording).
// Playing: the time of the last countdown step of key_pressed.
int32_t macro_clock = 0;
// Recording: the delay being written. Playing: what is left of the current
// record's delay.
int32_t macro_delay = 0;
uint16_t waiting_for_key = 0;
char macro_message[40] = "";

namespace {

constexpr int DOS_INT = 0x21;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr int MAC_ROW = 9;
constexpr int MAC_COL = 29;
constexpr int MAC_END_COL = 36;
constexpr int MAC_FIELD_CHARS = MAC_END_COL - MAC_COL + 1;
constexpr int MACRO_EXTENSION_CHARS = 4;  // ".MAC", put after every name
constexpr char name_prompt[] = "Filename (with no ext.):";
constexpr int NAME_PROMPT_SIZE = 8;  // seven characters
constexpr char create_hint[] = "(Press ^Z to terminate macro creation)";

int32_t now() { return static_cast<int32_t>(dos_time()); }

uint8_t keyboard_byte() {
    Regs r;
    r.h.ah = 0x08;  // console input without echo; DOS looks for a break here
    int86(DOS_INT, r);
    return r.h.al;
}

int keyboard_status() {
    Regs r;
    r.h.ah = 0x0B;
    int86(DOS_INT, r);
    return r.h.al;
}

// Bytes moved, or -1.
int file_io(uint8_t function, uint16_t handle, void* data, uint16_t count) {
    Regs r;
    r.h.ah = function;
    r.x.bx = handle;
    r.x.cx = count;
    r.ds_dx = data;
    int86(DOS_INT, r);
    return r.carry() ? -1 : r.x.ax;
}

// The new position, or -1.
int32_t file_seek(uint16_t handle, uint8_t origin, int32_t offset) {
    Regs r;
    r.h.ah = 0x42;
    r.h.al = origin;
    r.x.bx = handle;
    r.x.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
    r.x.dx = static_cast<uint16_t>(offset);
    int86(DOS_INT, r);
    return r.carry() ? -1 : static_cast<int32_t>(static_cast<uint32_t>(r.x.dx) << 16 | r.x.ax);
}

void file_close(uint16_t handle) {
    Regs r;
    r.h.ah = 0x3E;
    r.x.bx = handle;
    int86(DOS_INT, r);
}

// 1 when the macro file is at its end, or where its end is cannot be told.
int macro_at_end() {
    const int32_t pos = file_seek(macro_file, 1, 0);
    const int32_t end = pos < 0 ? -1 : file_seek(macro_file, 2, 0);
    if (end < 0) return 1;
    file_seek(macro_file, 0, pos);
    return pos >= end;
}

int at_record_start() { return file_seek(macro_file, 1, 0) % MACRO_RECORD_BYTES == 0; }

// The delay of the next record; 0 when the file ends inside it.
int read_delay() {
    uint8_t b[4];
    if (file_io(0x3F, macro_file, b, 4) != 4) return 0;
    macro_delay = static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    return 1;
}

void record(uint8_t key) {
    const int32_t t = now();
    macro_delay = t - macro_clock + 1;
    macro_clock = t;
    const auto d = static_cast<uint32_t>(macro_delay);
    uint8_t rec[MACRO_RECORD_BYTES] = {static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8),
                                       static_cast<uint8_t>(d >> 16), static_cast<uint8_t>(d >> 24), key};
    file_io(0x40, macro_file, rec, MACRO_RECORD_BYTES);  // a failed write is not reported
    if (key == KEY_CTRL_Z) macro_stop();
}

// The next replayed key, waiting out its delay; -1 when the file has no whole
// record left (the macro is then stopped).
int replay_key() {
    if (macro_at_end()) {
        macro_stop();
        return -1;
    }
    const int32_t t0 = now();
    if (at_record_start() && !read_delay()) {
        macro_stop();
        return -1;
    }
    // Asking DOS whether a key waits lets it see a Ctrl-C or Ctrl-Break, so a
    // long delay can be broken off, and a file that runs itself with no delay
    // too; the break handler stops the macro.
    const int64_t until = int64_t{t0} + macro_delay;
    do keyboard_status();
    while (macro_mode == MACRO_PLAYING && now() < until);
    if (macro_mode != MACRO_PLAYING) return -1;
    uint8_t key;
    if (file_io(0x3F, macro_file, &key, 1) != 1) {
        macro_stop();
        return -1;
    }
    return key;
}

void upper_case(char* s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

void blank_mac_field() { blank_field(MAC_ROW, MAC_COL, MAC_END_COL); }

}  // namespace

void show_macro_name(const char* file_name) {
    const int base = static_cast<int>(std::strlen(file_name)) - MACRO_EXTENSION_CHARS;
    video_write_text(screen_pos(MAC_ROW, MAC_COL), file_name, base < MAC_FIELD_CHARS ? base : MAC_FIELD_CHARS,
                     ATTR_NORMAL);
}

namespace {

// The new macro's name in its field; the old macro's file closed.
void take_macro(uint16_t handle, const char* file_name, uint16_t mode) {
    blank_mac_field();
    if (macro_mode != MACRO_NONE) file_close(macro_file);
    show_macro_name(file_name);
    macro_file = handle;
    std::strcpy(macro_name, file_name);
    macro_mode = mode;
}

void show_name_failure(char* message, const char* file_name, const char* why) {
    std::strcpy(message, file_name);
    std::strcat(message, why);
    beep();
    show_message(message, static_cast<int>(std::strlen(message)));
}

}  // namespace

void init_keyboard() {
    macro_mode = MACRO_NONE;
    macro_name[0] = 0;
    macro_message[0] = 0;
    waiting_for_key = 0;
}

uint8_t get_key() {
    waiting_for_key = 1;
    uint8_t c = read_raw_key();
    if (c == 0) {
        const uint8_t scan = read_raw_key();
        c = scan == SCAN_LEFT ? KEY_LEFT : scan == SCAN_RIGHT ? KEY_RIGHT : 0;
    }
    waiting_for_key = 0;
    return c;
}

uint8_t read_raw_key() {
    int key = -1;
    if (macro_mode == MACRO_PLAYING) key = replay_key();
    if (key < 0) {
        key = keyboard_byte();
        // A break inside the read has stopped a recording already.
        if (macro_mode == MACRO_RECORDING) record(static_cast<uint8_t>(key));
    }
    return static_cast<uint8_t>(key & 0x7F);
}

int key_pressed() {
    if (macro_mode == MACRO_PLAYING) keyboard_status();  // DOS sees a break here, as at the keyboard
    if (macro_mode == MACRO_PLAYING && macro_at_end()) macro_stop();
    if (macro_mode != MACRO_PLAYING) return keyboard_status();
    const int32_t t = now();
    if (at_record_start()) {
        if (!read_delay()) {
            macro_stop();
            return keyboard_status();
        }
    } else {
        const int32_t elapsed = t - macro_clock;
        macro_delay = elapsed < macro_delay ? macro_delay - elapsed : 0;
    }
    macro_clock = t;
    return macro_delay == 0;
}

void macro_create_cmd() {
    video_write_text(screen_pos(PROMPT_ROW, 40), create_hint, sizeof create_hint - 1, ATTR_NORMAL);
    char buffer[NAME_PROMPT_SIZE + 2 + 4];
    prompt_input(name_prompt, buffer, NAME_PROMPT_SIZE);
    if (buffer[1] == 0) return;
    char* file_name = buffer + 2;
    upper_case(file_name);
    std::strcat(file_name, ".MAC");
    Regs r;
    r.h.ah = 0x3C;
    r.x.cx = 0;
    r.ds_dx = file_name;
    int86(DOS_INT, r);
    if (r.carry()) {
        char message[40];
        show_name_failure(message, file_name, " file cannot be created.");
        return;
    }
    take_macro(r.x.ax, file_name, MACRO_RECORDING);
    macro_clock = now();
}

void macro_run_cmd() {
    char buffer[NAME_PROMPT_SIZE + 2];
    prompt_input(name_prompt, buffer, NAME_PROMPT_SIZE);
    if (buffer[1] != 0) macro_start_playback(buffer + 2);
}

int macro_start_playback(const char* name) {
    if (name[0] == 0) return 0;
    char file_name[MACRO_NAME_CHARS + 5];
    const size_t length = strnlen(name, MACRO_NAME_CHARS + 1);
    std::memcpy(file_name, name, length > MACRO_NAME_CHARS ? MACRO_NAME_CHARS : length);
    file_name[length > MACRO_NAME_CHARS ? MACRO_NAME_CHARS : length] = 0;
    upper_case(file_name);
    std::strcat(file_name, ".MAC");
    Regs r;
    r.h.ah = 0x3D;
    r.h.al = 0x00;  // read only
    r.ds_dx = file_name;
    // A name too long for the command line's buffer is refused unopened.
    if (length <= MACRO_NAME_CHARS) int86(DOS_INT, r);
    if (length > MACRO_NAME_CHARS || r.carry()) {
        show_name_failure(macro_message, file_name, " file cannot be opened.");
        return -1;
    }
    take_macro(r.x.ax, file_name, MACRO_PLAYING);
    menu_nodes[0].selected = MACRO_ITEM;  // replay starts from the highlight recording did
    return 0;
}

void macro_stop() {
    if (macro_mode != MACRO_NONE) file_close(macro_file);
    macro_mode = MACRO_NONE;
    blank_mac_field();
}

void macro_clock_restart() {
    if (macro_mode == MACRO_RECORDING) macro_clock = now();
}
