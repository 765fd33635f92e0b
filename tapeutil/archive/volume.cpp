// Volumes on the tape: finding one by name, placing and writing a new header,
// opening one for reading, and the geometry of the drive of an image volume.
#include <cstdio>
#include <cstring>

#include "pc/dos_api.h"
#include "tapeutil/archive/archive.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/scsi/tape_errors.h"
#include "tapeutil/shell/keyboard.h"
#include "tapeutil/shell/screen.h"
#include "tapeutil/shell/settings.h"
#include "tapeutil/shell/shell.h"
#include "tapeutil/archive/dos_calls.h"

DiskGeometry disk_geometry;
uint16_t tape_end_warning;

namespace {

constexpr uint8_t SPACE_END_OF_DATA = 3;
constexpr int32_t SPACE_MAX_BLOCKS = 0x7FFFFF;  // the CDB's 24-bit count is signed

// What the last find_volume met: headers read, and the error of a SPACE over
// a filemark that failed.
uint16_t volumes_seen;
uint16_t space_error;

// SPACE forward over a record's data, in steps that stay positive in the
// CDB's 24 bits (a record may claim up to 8 Mi blocks). Shows nothing.
int space_over_data(uint32_t size) {
    uint32_t blocks = data_blocks(size);
    do {  // a record's count of 0 goes out as it is
        const int32_t step = blocks > SPACE_MAX_BLOCKS ? SPACE_MAX_BLOCKS : static_cast<int32_t>(blocks);
        if (tape_space(SPACE_BLOCKS, step) != 0) return -1;
        blocks -= static_cast<uint32_t>(step);
    } while (blocks);
    return 0;
}

// From the beginning of the tape to the header of volume `index`, read.
int reach_volume(uint16_t index) {
    if (tape_rewind() != 0) return -1;
    if (index && tape_space(SPACE_FILEMARKS, index) != 0) return -1;
    return tape_read(1);
}

// An image volume's entries are its sector blocks, each whole on its own:
// from behind its header to the end of the recorded data.
int pass_image_blocks() {
    while (tape_space(SPACE_BLOCKS, SPACE_MAX_BLOCKS) == 0) {
    }
    return tape_error == TAPE_ERROR_BLANK_CHECK ? 0 : -1;
}

// A file volume's entries, from behind its header: the tape ends up behind
// the last one whose data is all there.
int pass_whole_entries(uint16_t index) {
    FileRecord record;
    uint32_t whole = 0;
    for (;;) {
        if (tape_read(1) != 0) return tape_error == TAPE_ERROR_BLANK_CHECK ? 0 : -1;  // right behind an entry
        decode_file_record(io_block_1, record);
        if (space_over_data(record.size) != 0) break;
        ++whole;
    }
    if (tape_error != TAPE_ERROR_BLANK_CHECK) return -1;
    // Cut inside this entry's data: back to its record block.
    if (reach_volume(index) != 0) return -1;
    for (uint32_t i = 0; i < whole; ++i) {
        if (tape_read(1) != 0) return -1;
        decode_file_record(io_block_1, record);
        if (space_over_data(record.size) != 0) return -1;
    }
    return 0;
}

// Volume `index`, the last on the tape, has no filemark: the SPACE over it
// met the end of the recorded data. It gets one behind its last whole entry
// (a file with all its data, or a sector block), where the new volume then
// follows.
int close_cut_volume(uint16_t index) {
    if (reach_volume(index) != 0) return -1;
    VolumeHeader header;
    decode_volume_header(io_block_1, header);
    if ((header.type == VOLUME_TYPE_IMAGE ? pass_image_blocks() : pass_whole_entries(index)) != 0) return -1;
    if (tape_write_filemarks(1) == 0) return 0;
    return write_taken_anyway() ? 0 : -1;
}

void build_header(VolumeHeader& h) {
    std::memset(&h, 0, sizeof h);
    h.time = dos_packed_time();
    h.date = dos_packed_date();
    h.id = settings.volume_id;
    h.type = settings.image_mode;
    std::snprintf(h.name, sizeof h.name, "%.13s", settings.volume_name);
    if (settings.image_mode) {
        h.geometry = disk_geometry;
    } else {
        // The path behind its drive letter and colon, then the pattern.
        join_dos_path(h.selection, sizeof h.selection, settings.path + 2, settings.file_spec);
    }
}

}  // namespace

// ---- Shared pieces ----------------------------------------------------------

int join_dos_path(char* out, size_t size, const char* directory, const char* name) {
    const size_t n = std::strlen(directory);
    return std::snprintf(out, size, "%s%s%s", directory, n && directory[n - 1] == '\\' ? "" : "\\", name);
}

void show_text(const char* text) { show_message(text, static_cast<int>(std::strlen(text))); }

void show_count(uint32_t count, const char* text) {
    char line[48];
    std::snprintf(line, sizeof line, "%lu%s", static_cast<unsigned long>(count), text);
    show_text(line);
}

int user_interrupt() {
    if (!((key_pressed() && get_key() == KEY_ESC) || interrupted)) return 0;
    tape_error = TAPE_ERROR_INTERRUPT;
    show_tape_error();
    return 1;
}

int write_taken_anyway() { return tape_error == TAPE_ERROR_NO_SENSE || tape_error == TAPE_ERROR_RECOVERED; }

int read_record_block() {
    if (tape_read(1) == 0) return 1;
    if (tape_error == TAPE_ERROR_NO_SENSE) return 0;
    show_tape_error();
    return -1;
}

int pass_over_data(uint32_t size) {
    if (space_over_data(size) == 0) return 0;
    if (tape_error != TAPE_ERROR_NO_SENSE) show_tape_error();
    return -1;
}

int volume_ends_here() { return tape_error == TAPE_ERROR_NO_SENSE || tape_error == TAPE_ERROR_BLANK_CHECK; }

int pass_over_file(uint32_t size) {
    if (space_over_data(size) == 0) return 0;
    if (volume_ends_here()) tape_error = TAPE_ERROR_FILE_CUT_SHORT;
    show_tape_error();
    return -1;
}

// ---- Volumes ------------------------------------------------------------------

int find_volume(VolumeHeader& header) {
    volumes_seen = 0;
    space_error = 0;
    if (tape_rewind() != 0) return 0;
    macro_clock_restart();
    show_text("Tape volume searching...");
    for (;;) {
        if (user_interrupt()) return 0;
        if (tape_read(1) != 0) return 0;
        if (!has_volume_signature(io_block_1)) {
            tape_error = TAPE_ERROR_BAD_FORMAT;
            show_tape_error();
            return 0;
        }
        decode_volume_header(io_block_1, header);
        ++volumes_seen;
        if (std::strcmp(header.name, settings.volume_name) == 0) {
            tape_error = 0;
            return 1;
        }
        if (tape_space(SPACE_FILEMARKS, 1) != 0) {
            space_error = tape_error;
            tape_error = TAPE_ERROR_VOLUME_NOT_FOUND;
            return 0;
        }
    }
}

int write_volume_header(uint16_t type) {
    tape_end_warning = 0;
    if (tape_prepare() != 0) return -1;
    if (type != settings.image_mode) {
        tape_error = TAPE_ERROR_ILLEGAL_REQUEST;
        return -1;
    }
    if (type == VOLUME_TYPE_IMAGE && get_disk_geometry(static_cast<uint8_t>(settings.path[0]), disk_geometry) != 0) {
        tape_error = TAPE_ERROR_ILLEGAL_REQUEST;
        return -1;
    }
    if (settings.append) {
        VolumeHeader last;
        last.id = 0xFFFF;
        if (find_volume(last) == 1) {
            tape_error = TAPE_ERROR_VOLUME_DUPLICATED;
            return -1;
        }
        if (tape_error == TAPE_ERROR_VOLUME_NOT_FOUND && space_error == TAPE_ERROR_BLANK_CHECK && volumes_seen) {
            // The last volume has no filemark (the tape ended without one).
            if (close_cut_volume(static_cast<uint16_t>(volumes_seen - 1)) != 0) return -1;
        } else if (tape_error != TAPE_ERROR_BLANK_CHECK) {
            return -1;
        } else if (tape_space(SPACE_END_OF_DATA, 0) != 0 && tape_error != TAPE_ERROR_ILLEGAL_REQUEST) {
            // The READ that failed at the blank tape may have left the drive
            // short of it; a drive without this SPACE is taken to be there.
            return -1;
        }
        settings.volume_id = static_cast<uint16_t>(last.id + 1);
    } else {
        if (tape_rewind() != 0) return -1;
        macro_clock_restart();
        settings.volume_id = 0;
    }
    volume_type = settings.image_mode;
    show_volume_id();
    show_volume_type(settings.image_mode);

    VolumeHeader h;
    build_header(h);
    encode_header_block(h, io_block_1);
    if (tape_write(1) == 0) return 0;
    if (!write_taken_anyway()) return -1;
    tape_end_warning = 1;
    return 0;
}

int open_volume(int any_type) {
    if (tape_prepare() != 0) return -1;
    VolumeHeader h;
    if (find_volume(h) == 0) return -1;
    volume_type = h.type;
    show_volume_type(h.type);
    if (!any_type) {
        if (settings.image_mode != h.type) {
            tape_error = TAPE_ERROR_ILLEGAL_REQUEST;
            return -1;
        }
        if (h.type == VOLUME_TYPE_IMAGE &&
            get_disk_geometry(static_cast<uint8_t>(settings.path[0]), disk_geometry) != 0) {
            tape_error = TAPE_ERROR_ILLEGAL_REQUEST;
            return -1;
        }
    }
    std::snprintf(settings.volume_name, sizeof settings.volume_name, "%.13s", h.name);
    blank_field(7, 61, 72);
    video_write_text(screen_pos(7, 61), settings.volume_name, static_cast<int>(std::strlen(settings.volume_name)),
                     ATTR_NORMAL);
    settings.volume_id = h.id;
    show_volume_id();
    macro_clock_restart();
    return 0;
}

int begin_volume_read(TapeStatus status, Arrow arrow, const char* question) {
    if (!require_tape_drive()) return -1;
    show_status(status);
    show_arrow(arrow);
    clear_messages();
    if (question && !ask_yes_no(question)) {
        clear_arrow();
        return -1;
    }
    if (open_volume(0) != 0) {
        clear_arrow();
        show_tape_error();
        return -1;
    }
    return 0;
}

// ---- Geometry -------------------------------------------------------------------

int floppy_geometry(uint8_t drive, DiskGeometry& geometry) {
    if (bios_disk_op(0x02, drive, 0, 0, 1, 1, io_block_1) < 0 && bios_disk_op(0x02, drive, 0, 0, 1, 1, io_block_1) < 0)
        return -1;
    const uint16_t sectors = get_le16(io_block_1 + 24);
    const uint16_t heads = get_le16(io_block_1 + 26);
    const uint16_t total = get_le16(io_block_1 + 19);
    // A parameter block INT 13h cannot follow (no sectors or heads, more
    // than 63 sectors or 255 heads) or that gives no cylinder or more than a
    // floppy's 255 is no geometry.
    if (sectors == 0 || sectors > 63 || heads == 0 || heads > 255) return -1;
    const uint32_t cylinders = total / sectors / heads;
    if (cylinders == 0 || cylinders > 255) return -1;
    geometry = {static_cast<uint16_t>(cylinders), heads, sectors};
    return 0;
}

int bios_geometry(uint8_t drive, DiskGeometry& geometry) {
    Regs r;
    for (int attempt = 0;; ++attempt) {
        r = Regs();
        r.h.ah = 0x08;
        r.h.dl = drive;
        int86(0x13, r);
        if (!r.carry()) break;
        if (attempt == 1) return -1;
    }
    const uint16_t sectors = r.h.cl & 0x3F;
    if (sectors == 0) return -1;
    geometry.heads = static_cast<uint16_t>(r.h.dh + 1);
    geometry.sectors = sectors;
    geometry.cylinders = static_cast<uint16_t>(((r.h.cl & 0xC0) << 2 | r.h.ch) + 1);
    return 0;
}

int get_disk_geometry(uint8_t drive, DiskGeometry& geometry) {
    if (drive < 2) return floppy_geometry(drive, geometry);
    if (drive < 0x80) return -1;
    return bios_geometry(drive, geometry);
}
