// VERIFY GO: a volume read back and compared with the disk, files against
// the DISK drive, an image against the DRIVE-ID drive. Writes nothing.
#include <cstdio>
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

uint32_t ok_count, fail_count, missing_count;

enum Compared { COMPARED, STOP };

// One selected record. A tape that fails inside the data makes the file
// "Fail." and ends the verify: where the drive stands is not known. So does
// a volume that ends inside the data (its filemark, a size beyond it, or the
// end of a volume cut without one): the file is not all on the tape.
Compared verify_one(const FileRecord& r) {
    char name[168] = {settings.path[0], ':'};
    join_dos_path(name + 2, sizeof name - 2, r.directory, r.name);
    show_text(name);
    uint32_t remaining = r.size;
    const int handle = record_path_is_safe(r) ? dos_open_file(name, 0) : -1;
    if (handle < 0) {
        ++missing_count;
        beep();
        show_text("File not found.");
        return pass_over_data(remaining) == 0 ? COMPARED : STOP;
    }
    int result = -1;
    bool tape_failed = false;
    if (dos_file_length(handle) == static_cast<int32_t>(r.size) && static_cast<int32_t>(r.size) >= 0) {
        for (;;) {
            const int got = read_far(handle, io_block_2, IO_BLOCK_BYTES);
            if (got <= 0) {
                result = got;  // 0 at the end, -1 for a DOS error
                break;
            }
            // Never more than the record holds: a file grown since would
            // read into the next record.
            const uint32_t take = static_cast<uint32_t>(got) < remaining ? static_cast<uint32_t>(got) : remaining;
            const uint32_t blocks = data_blocks(take);
            if (take == 0 || tape_read(static_cast<uint16_t>(blocks)) != 0) {
                tape_failed = take != 0;
                result = 1;
                break;
            }
            // What is left on the tape, in the whole blocks just read.
            const uint32_t read_bytes = blocks * TAPE_BLOCK_BYTES;
            remaining -= read_bytes < remaining ? read_bytes : remaining;
            if (take < static_cast<uint32_t>(got) || far_compare(io_block_2, io_block_1, static_cast<uint16_t>(take))) {
                result = got;
                break;
            }
            // A read that ended inside a block before the file's end: the
            // file and its blocks are out of step from here on.
            if (take % TAPE_BLOCK_BYTES && remaining) {
                result = got;
                break;
            }
        }
    }
    dos_close_file(handle);
    if (result == 0) {
        ++ok_count;
        show_text("Ok.");
    } else {
        ++fail_count;
        beep();
        show_text("Fail.");
    }
    if (tape_failed) {
        if (!volume_ends_here()) show_tape_error();
        return STOP;
    }
    return pass_over_data(remaining) == 0 ? COMPARED : STOP;
}

int ask_mismatch() {
    static constexpr char question[] = "Sector mismatched. Continue? [Y/N]";
    video_write_text(screen_pos(20, 2), question, sizeof question - 1, ATTR_NORMAL);
    video_set_cursor(screen_pos(20, 37));
    video_set_cursor_shape(CURSOR_VISIBLE);
    const uint8_t key = get_key();
    video_set_cursor_shape(CURSOR_HIDDEN);
    if (key != 'y' && key != 'Y') return 0;
    blank_field(20, 2, 37);
    return 1;
}

}  // namespace

void verify_files() {
    ok_count = fail_count = missing_count = 0;
    if (seek_start_path()) {
        for (;;) {
            if (user_interrupt()) break;
            FileRecord r;
            decode_file_record(io_block_1, r);
            const int sel = select_record(r);
            if (sel == 1 && ok_count + fail_count + missing_count) break;
            if (sel == 0) {
                if (verify_one(r) == STOP) break;
            } else if (pass_over_data(r.size) != 0) {
                break;
            }
            if (read_record_block() != 1) break;
        }
    }
    show_count(ok_count, " File(s) ok.");
    if (fail_count) show_count(fail_count, " File(s) fail.");
    if (missing_count) show_count(missing_count, " File(s) not found.");
    clear_arrow();
}

void verify_image() {
    uint32_t sector = 0, mismatched = 0;
    const uint32_t total =
        static_cast<uint32_t>(disk_geometry.cylinders) * disk_geometry.heads * disk_geometry.sectors;
    show_chs_heading();
    while (sector < total) {
        if (tape_read(disk_geometry.sectors) != 0) {
            if (tape_error != TAPE_ERROR_NO_SENSE) show_tape_error();
            break;
        }
        if (user_interrupt()) break;
        disk_transfer(0x02, sector, static_cast<uint8_t>(disk_geometry.sectors), io_block_2);
        show_chs(sector);
        bool stop = false;
        for (uint16_t i = 0; i < disk_geometry.sectors && !stop; ++i) {
            const uint32_t at = static_cast<uint32_t>(i) * TAPE_BLOCK_BYTES;
            if (far_compare(io_block_2 + at, io_block_1 + at, TAPE_BLOCK_BYTES)) {
                ++mismatched;
                show_chs(sector);
                stop = !ask_mismatch();
            }
            ++sector;
        }
        if (stop) break;
    }
    if (mismatched) show_count(mismatched, " Sectors mismatched.");
    show_count(sector - mismatched, " Sectors matched.");
    clear_arrow();
}

void verify_cmd() {
    // No question: verify writes nothing.
    if (begin_volume_read(TapeStatus::VERIFY, Arrow::BOTH_WAYS, nullptr) != 0) return;
    if (volume_type == VOLUME_TYPE_FILE)
        verify_files();
    else
        verify_image();
}
