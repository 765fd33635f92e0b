// BACKUP FILE GO: the selected files of a DOS drive into a new file volume,
// and the start every backup shares (question, header, settle wait).
#include <cstdio>
#include <cstring>

#include "tapeutil/archive/archive.h"
#include "tapeutil/archive/archive_cmds.h"
#include "tapeutil/archive/backup_writer.h"
#include "tapeutil/archive/dos_calls.h"
#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/scsi/tape_errors.h"
#include "tapeutil/shell/screen.h"
#include "tapeutil/shell/settings.h"
#include "tapeutil/shell/shell.h"

BackupWriter backup_writer;

// ---- The tape side of a backup ------------------------------------------------
//
// io_block_1 fills from its start and goes out in writes of 126 blocks. What
// the drive answers decides what counts as on the tape:
//   GOOD                          the blocks are there;
//   NO SENSE or RECOVERED ERROR   the early warning: the blocks are there, the
//                                 medium is near its end, the file in hand is
//                                 finished and no other is begun;
//   MEDIUM or HARDWARE ERROR, with the count of blocks not written (the
//   sense information, valid)     the blocks before them are there; in a file
//                                 backup the blocks not written, and only
//                                 they, go out once more as the backup closes;
//   anything else (VOLUME OVERFLOW, a deferred error, no valid count)
//                                 the blocks the drive says it took are there,
//                                 none when it does not say; nothing is
//                                 written again.
// After a failed write the backup stops. The second write of a failed one is
// the last: when it fails too, what it took is there and no third follows.
// An entry counts once the write holding its last block was taken.

void writer_start(uint16_t write_again) {
    BackupWriter& w = backup_writer;
    w.fill = 0;
    w.completed = 0;
    w.ends = 0;
    w.write_again = write_again;
    w.again_blocks = 0;
    w.medium_end = tape_end_warning;
    w.overflow_shown = 0;
    w.state = tape_end_warning ? WRITER_END_WARNING : WRITER_OPEN;
}

namespace {

// Blocks of a failed WRITE of `blocks` that the drive did not take, as its
// sense tells; -1 when it does not (no valid count, or one out of range).
int32_t blocks_not_taken(uint16_t blocks) {
    uint32_t information = 0;
    if (!tape_sense_information(information) || information > blocks) return -1;
    return static_cast<int32_t>(information);
}

// The entries whose last block is among the first `written` blocks of the
// buffer count; the others move down by `written`, as their blocks will.
void count_ends(uint32_t written) {
    BackupWriter& w = backup_writer;
    uint16_t kept = 0;
    for (uint16_t i = 0; i < w.ends; ++i) {
        if (w.end_block[i] <= written)
            ++w.completed;
        else
            w.end_block[kept++] = static_cast<uint8_t>(w.end_block[i] - written);
    }
    w.ends = kept;
}

// A fault of the medium or the drive that names what it did not write:
// those blocks can go out once more without repeating any that are there.
bool worth_writing_again(int32_t missing) {
    return backup_writer.write_again && missing > 0 &&
           (tape_error == TAPE_ERROR_MEDIUM || tape_error == TAPE_ERROR_HARDWARE);
}

}  // namespace

int writer_flush() {
    BackupWriter& w = backup_writer;
    if (w.fill == 0) return 0;
    const auto blocks = static_cast<uint16_t>(w.fill / TAPE_BLOCK_BYTES);
    w.fill = 0;
    const bool good = tape_write(blocks) == 0;
    if (good || write_taken_anyway()) {
        if (!good) w.medium_end = 1;
        if (!good && w.state == WRITER_OPEN) w.state = WRITER_END_WARNING;
        count_ends(blocks);
        return 0;
    }
    const int32_t missing = blocks_not_taken(blocks);
    count_ends(missing < 0 ? 0 : blocks - static_cast<uint32_t>(missing));
    w.state = WRITER_STOPPED;
    show_tape_error();
    if (tape_error == TAPE_ERROR_VOLUME_OVERFLOW) w.medium_end = w.overflow_shown = 1;
    if (worth_writing_again(missing)) {
        const uint32_t taken_bytes = (blocks - static_cast<uint32_t>(missing)) * TAPE_BLOCK_BYTES;
        std::memmove(io_block_1, io_block_1 + taken_bytes, static_cast<size_t>(missing) * TAPE_BLOCK_BYTES);
        w.again_blocks = static_cast<uint16_t>(missing);
    } else {
        w.ends = 0;
    }
    return -1;
}

uint8_t* writer_room() { return io_block_1 + backup_writer.fill; }

int writer_advance(uint32_t bytes, uint32_t entries_completed) {
    BackupWriter& w = backup_writer;
    const uint32_t step = data_blocks(bytes) * TAPE_BLOCK_BYTES;
    std::memset(io_block_1 + w.fill + bytes, 0, step - bytes);  // the fill of a last block
    w.fill += step;
    // The last `entries_completed` blocks of this step each end an entry.
    const uint32_t last = w.fill / TAPE_BLOCK_BYTES;
    for (uint32_t i = entries_completed; i > 0 && w.ends < IO_BLOCK_BLOCKS; --i)
        w.end_block[w.ends++] = static_cast<uint8_t>(last - i + 1);
    return w.fill == IO_BLOCK_BYTES ? writer_flush() : 0;
}

void writer_finish() {
    BackupWriter& w = backup_writer;
    if (w.state != WRITER_STOPPED) writer_flush();
    if (w.again_blocks) {
        w.fill = static_cast<uint32_t>(w.again_blocks) * TAPE_BLOCK_BYTES;
        w.again_blocks = 0;
        w.write_again = 0;  // no third write
        writer_flush();
    }
    // The filemark even after a failed write, if the drive still takes one:
    // the volume then ends where its data does.
    const int fm = tape_write_filemarks(1);
    if (fm != 0 && (tape_error == TAPE_ERROR_NO_SENSE || tape_error == TAPE_ERROR_VOLUME_OVERFLOW)) w.medium_end = 1;
    if (w.medium_end && !w.overflow_shown) {
        tape_error = TAPE_ERROR_VOLUME_OVERFLOW;  // the tape is at its end
        show_tape_error();
        w.overflow_shown = 1;
    }
}

// ---- Start of a backup -----------------------------------------------------------

int begin_backup(uint16_t type) {
    if (!require_tape_drive()) return -1;
    show_status(TapeStatus::BACKUP);
    show_arrow(Arrow::DISK_TO_TAPE);
    clear_messages();
    if (!settings.append && !ask_yes_no("Are you sure? [Y/N]")) {
        clear_arrow();
        return -1;
    }
    if (write_volume_header(type) != 0) {
        clear_arrow();
        show_tape_error();
        return -1;
    }
    if (settle_after_reset && reset_pending) {
        const long start = dos_seconds_of_day();
        while ((dos_seconds_of_day() - start + 86400L) % 86400L < 6) {
        }
    }
    return 0;
}

// ---- BACKUP FILE GO -------------------------------------------------------------

namespace {

// One file's record and data into the buffer. A file that cannot be opened
// is left out (its record never reaches the buffer); one whose reading ends
// before its size keeps its record, and zero blocks take the place of what
// could not be read, so every record is followed by exactly its blocks. Only
// a file read to its size counts.
void backup_one(FileRecord& record, const char* full_name) {
    const int handle = dos_open_file(full_name, 0);
    if (handle < 0) {
        beep();
        show_text("File not found.");
        return;
    }
    encode_file_record(record, writer_room());
    if (writer_advance(FILE_RECORD_BYTES, record.size == 0) != 0) {
        dos_close_file(handle);
        return;
    }
    uint32_t remaining = record.size;
    bool short_read = false;
    while (remaining) {
        const uint32_t room = IO_BLOCK_BYTES - backup_writer.fill;
        const uint32_t want = remaining < room ? remaining : room;
        uint32_t got = 0;
        if (!short_read) {
            const int n = read_far(handle, writer_room(), static_cast<uint16_t>(want));
            got = n > 0 ? static_cast<uint32_t>(n) : 0;
            if (got < want) {
                short_read = true;
                beep();
                show_text("Disk damaged.");
                std::memset(writer_room() + got, 0, want - got);
                got = want;
            }
        } else {
            std::memset(writer_room(), 0, want);
            got = want;
        }
        remaining -= got;
        if (writer_advance(got, remaining == 0 && !short_read) != 0) break;
    }
    dos_close_file(handle);
}

}  // namespace

void backup_files_cmd() {
    if (begin_backup(VOLUME_TYPE_FILE) != 0) return;
    writer_start(1);
    walk_begin(settings.path);
    FileRecord record;
    while (const int step = walk_next(settings.path, settings.file_spec, settings.subdirs, record)) {
        if (backup_writer.state == WRITER_STOPPED) {
            // A write failed: the walk ends as an interrupt ends it.
            tape_error = TAPE_ERROR_INTERRUPT;
            show_tape_error();
            break;
        }
        if (backup_writer.state != WRITER_OPEN) break;  // the end of the tape is near: no further file
        if (user_interrupt()) break;
        if (step == WALK_PASSED_OVER) {
            show_passed_over();
            continue;
        }
        char cwd[128];
        dos_current_dir(0, cwd);
        std::snprintf(record.directory, sizeof record.directory, "%s", cwd + 2);
        char full[160];
        join_dos_path(full, sizeof full, cwd, record.name);
        show_text(full);
        backup_one(record, full);
    }
    walk_end();
    writer_finish();
    show_count(backup_writer.completed, " File(s) backuped.");
    clear_arrow();
}
