// LIST: what a backup would take from the disk, the volumes on the tape, and
// the records or the sectors of one volume.
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "tapeutil/archive/archive.h"
#include "tapeutil/archive/archive_cmds.h"
#include "tapeutil/archive/dos_calls.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/scsi/tape_errors.h"
#include "tapeutil/shell/keyboard.h"
#include "tapeutil/shell/screen.h"
#include "tapeutil/shell/settings.h"
#include "tapeutil/shell/shell.h"

namespace {

void two_digits(int value, char* out) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// "Any key to continue..." until a key waits or a break comes.
void wait_screenful() {
    show_text(" ");
    show_text("Any key to continue...");
    while (!key_pressed() && !interrupted) {
    }
}

// The line of one volume header. An id of more than four digits pushes the
// rest of the line to the right instead of starting before the line.
void show_volume_line(const VolumeHeader& h) {
    char id[8];
    const int digits = std::snprintf(id, sizeof id, "%u", h.id);
    const int shift = digits > 4 ? digits - 4 : 0;
    char line[80];
    std::memset(line, ' ', sizeof line);
    std::memcpy(line + 4 + shift - digits, id, static_cast<size_t>(digits));
    char* rest = line + shift;
    std::memcpy(rest + 5, h.name, std::min<size_t>(std::strlen(h.name), 11));
    format_date(h.date, rest + 18);
    format_time(h.time, rest + 27);
    std::memcpy(rest + 34, h.type == VOLUME_TYPE_FILE ? "File " : "Image", 5);
    if (h.type == VOLUME_TYPE_FILE) std::memcpy(rest + 40, h.selection, std::min<size_t>(std::strlen(h.selection), 30));
    show_message(line, 70 + shift);
}

}  // namespace

// A size of ten digits pushes the rest of the line one column to the right
// instead of losing its first digit.
int format_record_line(const FileRecord& r, char* line, size_t size) {
    char digits[12];
    const int n = std::snprintf(digits, sizeof digits, "%9lu", static_cast<unsigned long>(r.size));
    const int shift = n - 9;
    std::memset(line, ' ', static_cast<size_t>(26 + shift));
    std::memcpy(line, digits, static_cast<size_t>(n));
    format_date(r.date, line + 10 + shift);
    format_time(r.time, line + 19 + shift);
    const int len = join_dos_path(line + 26 + shift, size - static_cast<size_t>(26 + shift), r.directory, r.name);
    return 26 + shift + len;
}

void format_date(uint16_t date, char* line) {
    two_digits(dos_date_month(date), line);
    line[2] = '-';
    two_digits(dos_date_day(date), line + 3);
    line[5] = '-';
    two_digits(dos_date_year(date) % 100, line + 6);
}

void format_time(uint16_t time, char* line) {
    const int hour = dos_time_hour(time);
    const int h12 = hour % 12 == 0 ? 12 : hour % 12;
    line[0] = h12 >= 10 ? '1' : ' ';
    line[1] = static_cast<char>('0' + h12 % 10);
    line[2] = ':';
    two_digits(dos_time_minute(time), line + 3);
    line[5] = hour < 12 ? 'a' : 'p';
}

void hex_byte(uint8_t value, char* text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    text[0] = digits[value >> 4];
    text[1] = digits[value & 0x0F];
}

void list_disk_cmd() {
    uint32_t listed = 0;
    show_status(TapeStatus::LIST);
    clear_messages();
    if (settings.image_mode) {
        tape_error = TAPE_ERROR_ILLEGAL_REQUEST;
        show_tape_error();
        return;
    }
    walk_begin(settings.path);
    FileRecord record;
    uint32_t shown = 0;  // names and folders passed over: a screenful is 8 of them
    while (const int step = walk_next(settings.path, settings.file_spec, settings.subdirs, record)) {
        if (user_interrupt()) break;
        if (step == WALK_PASSED_OVER) {
            show_passed_over();
        } else {
            char cwd[128], full[160];
            dos_current_dir(0, cwd);
            join_dos_path(full, sizeof full, cwd, record.name);
            show_text(full);
            ++listed;
        }
        if (++shown % 8 == 0) wait_screenful();  // the key is left for the next check
    }
    walk_end();
    show_count(listed, " File(s) listed.");
}

void list_volumes_cmd() {
    if (!require_tape_drive()) return;
    show_status(TapeStatus::LIST);
    clear_messages();
    // The drive may still be at another block length (it powers up so): the
    // headers are read in 512-byte blocks like everything else.
    if (tape_prepare() != 0 || tape_rewind() != 0 || tape_read(1) != 0) return;  // a blank tape lists nothing
    macro_clock_restart();
    if (!has_volume_signature(io_block_1)) {
        tape_error = TAPE_ERROR_BAD_FORMAT;
        show_tape_error();
        return;
    }
    show_text("ID   NAME         DATE     TIME   TYPE  CONTENT");
    uint32_t listed = 0;
    for (;;) {
        if (user_interrupt()) break;
        VolumeHeader h;
        decode_volume_header(io_block_1, h);
        show_volume_line(h);
        ++listed;
        // Behind the last volume the tape is normally blank, but may hold a
        // second filemark, padding or a cut: whatever stops the walk ends the
        // list quietly.
        if (tape_space(SPACE_FILEMARKS, 1) != 0 || tape_read(1) != 0) break;
    }
    show_count(listed, " Volume(s) listed.");
}

void list_tape_files() {
    uint32_t listed = 0;
    if (seek_start_path()) {
        for (;;) {
            if (user_interrupt()) break;
            FileRecord r;
            decode_file_record(io_block_1, r);
            const int sel = select_record(r);
            if (sel == 1 && listed) break;
            if (sel == 0) {
                ++listed;
                char line[180];
                show_message(line, format_record_line(r, line, sizeof line));
                if (pass_over_file(r.size) != 0) break;  // a file the volume cuts short ends it
            } else if (pass_over_data(r.size) != 0) {
                break;
            }
            if (read_record_block() != 1) break;
        }
    }
    show_count(listed, " File(s) listed.");
}

// The count shown is of the sectors shown, fully or in part.
void dump_image_volume() {
    uint32_t dumped = 0;
    char line[80];
    std::memset(line, ' ', sizeof line);
    for (;;) {
        if (tape_read(1) != 0) {
            if (tape_error != TAPE_ERROR_NO_SENSE) show_tape_error();
            break;
        }
        char heading[24];
        std::snprintf(heading, sizeof heading, "***** %lu", static_cast<unsigned long>(dumped));
        show_text(heading);
        bool stop = false;
        for (int i = 0; i < 512 && !stop; ++i) {
            const int k = i % 16;
            hex_byte(io_block_1[i], line + 3 * k);
            line[60 + k] = static_cast<char>(io_block_1[i]);
            if (k != 15) continue;
            show_message(line, 76);
            if (i % 128 != 127) continue;
            if (i >= 128) show_text(" ");
            show_text("Any key to continue...");
            while (!key_pressed() && !interrupted) {
            }
            if (interrupted || get_key() == KEY_ESC) {
                tape_error = TAPE_ERROR_INTERRUPT;
                show_tape_error();
                stop = true;
            }
        }
        if (stop) {
            ++dumped;  // shown, fully or in part
            break;
        }
        ++dumped;
    }
    show_count(dumped, " Sector(s) listed.");
}

void list_tape_cmd() {
    if (!require_tape_drive()) return;
    show_status(TapeStatus::LIST);
    clear_messages();
    if (open_volume(1) != 0) {
        show_tape_error();
        return;
    }
    if (volume_type == VOLUME_TYPE_FILE)
        list_tape_files();
    else
        dump_image_volume();
}
