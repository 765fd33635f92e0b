// RESTORE GO: a file volume back into the directories its records name, on
// the drive of the DISK setting; an image volume goes to restore_image.
#include <cstdio>
#include <cstring>

#include "tapeutil/archive/archive.h"
#include "tapeutil/archive/archive_cmds.h"
#include "tapeutil/archive/dos_calls.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/scsi/tape_errors.h"
#include "tapeutil/shell/screen.h"
#include "tapeutil/shell/settings.h"
#include "tapeutil/shell/shell.h"

namespace {

constexpr uint8_t OPEN_READ_WRITE = 2;

enum RestoreResult { RESTORED, SKIPPED, STOP };

uint32_t restored;

int open_for_restore(const char* name) {
    const int h = dos_open_file(name, OPEN_READ_WRITE);
    return h >= 0 ? h : dos_create_file(name);
}

void failed(const char* text) {
    beep();
    show_text(text);
}

// One selected record whose data follows on the tape. The file ends with
// exactly the record's size and contents, or is not left at all.
RestoreResult restore_one(const FileRecord& r) {
    char name[160];
    join_dos_path(name, sizeof name, r.directory, r.name);
    show_text(name);
    // The record's directory and name come from the tape: only a plain path
    // inside the target drive is ever opened.
    const int handle = record_path_is_safe(r) ? (make_dirs(r.directory), open_for_restore(name)) : -1;
    if (handle < 0) {
        failed("File cannot be opened for written.");
        return pass_over_file(r.size) == 0 ? SKIPPED : STOP;
    }
    uint32_t remaining = r.size;
    const char* trouble = nullptr;
    bool tape_failed = false;
    while (remaining > 0) {
        const uint16_t n = static_cast<uint16_t>(remaining < IO_BLOCK_BYTES ? remaining : IO_BLOCK_BYTES);
        if (tape_read(static_cast<uint16_t>(data_blocks(n))) != 0) {
            tape_failed = true;
            break;
        }
        remaining -= n;
        const int written = write_far(handle, io_block_1, n);
        if (written < 0) {
            trouble = "Disk damaged.";
            break;
        }
        if (written < n) {
            trouble = "Disk full.";
            break;
        }
    }
    // An existing file may have been longer: it ends here.
    if (!trouble && !tape_failed && write_far(handle, io_block_1, 0) < 0) trouble = "Disk damaged.";
    set_file_time(handle, r.time, r.date);
    dos_close_file(handle);
    if (!trouble && !tape_failed) {
        ++restored;
        return RESTORED;
    }
    dos_delete_file(name);
    if (tape_failed) {
        // The drive's place inside the data is not known any more. The
        // volume's end met here leaves the file short of its record's size.
        if (volume_ends_here()) tape_error = TAPE_ERROR_FILE_CUT_SHORT;
        show_tape_error();
        return STOP;
    }
    failed(trouble);
    if (std::strcmp(trouble, "Disk full.") == 0) return STOP;
    return pass_over_file(remaining) == 0 ? SKIPPED : STOP;
}

}  // namespace

int make_dirs(const char* directory) {
    if (dos_change_dir(directory) == 0) return 0;
    char text[FR_DIRECTORY_SIZE + 1];
    std::snprintf(text, sizeof text, "%s", directory);
    size_t i = text[0] && text[1] == ':' ? 3 : 1;
    for (; text[i]; ++i)
        if (text[i] == '\\' || text[i] == '/') {
            const char sep = text[i];
            text[i] = 0;
            dos_make_dir(text);
            text[i] = sep;
        }
    dos_make_dir(text);
    return dos_change_dir(text);
}

void restore_files() {
    restored = 0;
    const uint8_t home_drive = dos_current_drive();
    const auto target = static_cast<uint8_t>((settings.path[0] & ~0x20) - 'A');
    dos_select_drive(target);
    if (dos_current_drive() != target) {
        // DOS kept the current drive: the files would land on it instead.
        tape_error = TAPE_ERROR_ILLEGAL_REQUEST;
        show_tape_error();
        clear_arrow();
        return;
    }
    char target_cwd[128];
    dos_current_dir(0, target_cwd);
    if (seek_start_path()) {
        for (;;) {
            if (user_interrupt()) break;
            FileRecord r;
            decode_file_record(io_block_1, r);
            const int sel = select_record(r);
            if (sel == 1 && restored) break;  // past the selected directories
            if (sel == 0) {
                if (restore_one(r) == STOP) break;
            } else if (pass_over_data(r.size) != 0) {
                break;
            }
            if (read_record_block() != 1) break;
        }
    }
    dos_change_dir(target_cwd);
    dos_select_drive(home_drive);
    show_count(restored, " File(s) restored.");
    clear_arrow();
}

void restore_cmd() {
    if (begin_volume_read(TapeStatus::RESTORE, Arrow::TAPE_TO_DISK, "Are you sure? [Y/N]") != 0) return;
    if (volume_type == VOLUME_TYPE_FILE)
        restore_files();
    else
        restore_image();
}
