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
//   anything else (VOLUME OVERFLOW among them)
//                                 some of the blocks may be there; none of
//                                 them is written again and the backup stops.
// An entry counts once the write holding its last block was taken; of a
// failed write, the blocks the drive says it took (the sense information,
// the count not written, when the drive marks it valid).

void writer_start() {
    BackupWriter& w = backup_writer;
    w.fill = 0;
    w.completed = 0;
    w.ends = 0;
    w.state = tape_end_warning ? WRITER_END_WARNING : WRITER_OPEN;
}

namespace {

uint32_t get_be32_bytes(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Blocks of a failed WRITE of `blocks` that the drive took.
uint32_t blocks_taken(uint16_t blocks) {
    // Only sense fetched for this failure, with its information field valid.
    if (tape_error >= TAPE_ERROR_UNKNOWN || !(sense_data[0] & 0x80)) return 0;
    const uint32_t not_written = get_be32_bytes(sense_data + 3);
    return not_written <= blocks ? blocks - not_written : 0;
}

void count_ends(uint32_t written_blocks) {
    BackupWriter& w = backup_writer;
    for (uint16_t i = 0; i < w.ends; ++i)
        if (w.end_block[i] <= written_blocks) ++w.completed;
    w.ends = 0;
}

}  // namespace

int writer_flush() {
    BackupWriter& w = backup_writer;
    if (w.fill == 0) return 0;
    const auto blocks = static_cast<uint16_t>(w.fill / TAPE_BLOCK_BYTES);
    w.fill = 0;
    const bool good = tape_write(blocks) == 0;
    if (good || tape_error == TAPE_ERROR_NO_SENSE || tape_error == TAPE_ERROR_RECOVERED) {
        if (!good && w.state == WRITER_OPEN) w.state = WRITER_END_WARNING;
        count_ends(blocks);
        return 0;
    }
    count_ends(blocks_taken(blocks));
    w.state = WRITER_STOPPED;
    show_tape_error();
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
    // The filemark even after a failed write, if the drive still takes one:
    // the volume then ends where its data does.
    const int fm = tape_write_filemarks(1);
    if (w.state == WRITER_END_WARNING || (fm != 0 && tape_error == TAPE_ERROR_NO_SENSE)) {
        tape_error = TAPE_ERROR_VOLUME_OVERFLOW;  // the tape is at its end
        show_tape_error();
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
    writer_start();
    walk_begin(settings.path);
    FileRecord record;
    while (walk_next(settings.path, settings.file_spec, settings.subdirs, record)) {
        if (backup_writer.state == WRITER_STOPPED) {
            // A write failed: the walk ends as an interrupt ends it.
            tape_error = TAPE_ERROR_INTERRUPT;
            show_tape_error();
            break;
        }
        if (backup_writer.state != WRITER_OPEN) break;  // the end of the tape is near: no further file
        if (user_interrupt()) break;
        char cwd[128];
        dos_current_dir(0, cwd);
        std::snprintf(record.directory, sizeof record.directory, "%s", cwd + 2);
        char full[160];
        const size_t n = std::strlen(cwd);
        std::snprintf(full, sizeof full, "%s%s%s", cwd, n && cwd[n - 1] == '\\' ? "" : "\\", record.name);
        show_text(full);
        backup_one(record, full);
    }
    walk_end();
    writer_finish();
    show_count(backup_writer.completed, " File(s) backuped.");
    clear_arrow();
}
