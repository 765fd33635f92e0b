/*
 * Holds the settings shared by the archive commands, the menu commands that change them, and the
 * tape options. A command that asks for text checks or upper-cases the answer, stores it and
 * repaints its field; with nothing typed it keeps the old value. The tape options first make sure
 * that a drive was found, then show their status word and act on the tape or the bus.
 */
#include "tapeutil/shell/settings.h"

#include <cstring>

#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/scsi_phases.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/shell/keyboard.h"
#include "tapeutil/shell/screen.h"

OperationSettings settings;
uint16_t volume_type = 0;
uint16_t reset_pending = 1;

namespace {

// The path field covers columns 8 to 37, just short of the Disk frame's border in column 38. A
// longer path is stored whole and clipped on the screen alone.
constexpr int PATH_ROW = 8, PATH_COL = 8, PATH_SHOWN = 30;
constexpr int FILES_ROW = 9, FILES_COL = 9, FILES_SHOWN = 12;
constexpr int NAME_ROW = 7, NAME_COL = 61, NAME_SHOWN = 11;
constexpr int SUBDIR_ROW = 7, SUBDIR_COL = 33;
constexpr char rewinding_text[] = "Tape rewinding...";

void upper_case(char* s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

void write_clipped(int row, int col, const char* text, int max_chars) {
    video_write_text(screen_pos(row, col), text, static_cast<int>(strnlen(text, static_cast<size_t>(max_chars))),
                     ATTR_NORMAL);
}

// The typed text, or nullptr when nothing was typed.
const char* ask(const char* prompt, char* buffer, int size) {
    prompt_input(prompt, buffer, size);
    return buffer[1] ? buffer + 2 : nullptr;
}

void show_subdirs() { video_write_text(screen_pos(SUBDIR_ROW, SUBDIR_COL), settings.subdirs ? "YES" : "NO ", 3, ATTR_NORMAL); }

}  // namespace

void init_settings() {
    // Zeroes what is not set below: volume_id, append and image_mode.
    settings = OperationSettings{};
    std::strcpy(settings.path, "C:\\");
    std::strcpy(settings.file_spec, "*.*");
    settings.subdirs = 1;
    std::strcpy(settings.volume_name, "VOL0");
    volume_type = 0;
    reset_pending = 1;
}

// The mask keeps the last four digits, so "12345" gives 2345h and a valid result cannot be
// mistaken for -1.
int32_t parse_hex(const char* text) {
    int32_t value = 0;
    for (; *text; ++text) {
        int digit;
        if (*text >= '0' && *text <= '9') digit = *text - '0';
        else if (*text >= 'A' && *text <= 'F') digit = *text - 'A' + 10;
        else if (*text >= 'a' && *text <= 'f') digit = *text - 'a' + 10;
        else return -1;
        value = (value * 16 + digit) & 0xFFFF;
    }
    return value;
}

void set_disk_cmd() {
    char buffer[4];
    const char* text = ask("Disk:", buffer, 2);
    if (!text) return;
    char letter = text[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return;
    // Replaces just the selector byte, so the directory chosen earlier stays.
    settings.path[0] = letter;
    settings.image_mode = 0;
    show_disk_field(0);
}

void set_drive_id_cmd() {
    char buffer[5];
    const char* text = ask("Disk number in hex (0:A,1:B,80:C,81:D):", buffer, 3);
    if (!text) return;
    const int32_t v = parse_hex(text);
    if (v == -1) return;
    // Two digits at most can be typed, so the value fits the byte. It overwrites the drive letter,
    // which set_disk_cmd has to supply again for file mode.
    settings.path[0] = static_cast<char>(v & 0xFF);
    settings.image_mode = 1;
    show_disk_field(1);
}

void set_path_cmd() {
    // Up to 69 characters can be typed; with the three bytes ahead of them and the terminator that
    // makes 73 of the 128 in path.
    char buffer[72];
    const char* text = ask("Path:", buffer, 70);
    if (!text) return;
    blank_field(PATH_ROW, PATH_COL, PATH_COL + PATH_SHOWN - 1);
    // The root backslash is already byte 2, so on drive C both \DOS and DOS end as C:\DOS.
    if (*text == '\\') ++text;
    std::strcpy(settings.path + 3, text);  // behind drive, colon and root backslash
    // Starts past byte 0, which in image mode is a number that a case change could alter: 61h
    // would become 41h.
    upper_case(settings.path + 2);
    write_clipped(PATH_ROW, PATH_COL, settings.path + 2, PATH_SHOWN);
}

void set_files_cmd() {
    char buffer[15];
    char* text = buffer + 2;
    if (!ask("Files:", buffer, 13)) return;
    blank_field(FILES_ROW, FILES_COL, FILES_COL + FILES_SHOWN - 1);
    upper_case(text);
    write_clipped(FILES_ROW, FILES_COL, text, FILES_SHOWN);
    std::strcpy(settings.file_spec, text);
}

void set_volume_name_cmd() {
    char buffer[14];
    char* text = buffer + 2;
    if (!ask("Volume Name:", buffer, 12)) return;
    blank_field(NAME_ROW, NAME_COL, NAME_COL + NAME_SHOWN);
    upper_case(text);
    write_clipped(NAME_ROW, NAME_COL, text, NAME_SHOWN);
    std::strcpy(settings.volume_name, text);
}

void subdir_yes_cmd() {
    settings.subdirs = 1;
    show_subdirs();
}

void subdir_no_cmd() {
    settings.subdirs = 0;
    show_subdirs();
}

void append_yes_cmd() {
    settings.append = 1;
    show_append();
}

void append_no_cmd() {
    settings.append = 0;
    show_append();
}

void rewind_cmd() {
    if (!require_tape_drive()) return;
    show_status(TapeStatus::REWIND);
    show_message(rewinding_text, sizeof rewinding_text - 1);
    if (tape_load_unload(LOAD_UNLOAD_LOAD | LOAD_UNLOAD_RETENSION) != 0) {
        show_tape_error();
        return;
    }
    macro_clock_restart();
}

void erase_cmd() {
    if (!require_tape_drive()) return;
    if (!ask_yes_no("Are you sure? [Y/N]")) return;
    show_status(TapeStatus::ERASE);
    // Rewinds first so that the erase starts at the beginning of the tape; if the rewind fails,
    // the erase is not issued.
    if (tape_rewind() != 0 || tape_erase() != 0) {
        show_tape_error();
        return;
    }
    macro_clock_restart();
}

void reset_cmd() {
    if (!require_tape_drive()) return;
    reset_pending = 1;  // with some drives the backups then let the drive settle
    show_status(TapeStatus::RESET);
    scsi_bus_reset();
}
