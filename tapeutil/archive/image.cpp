// BACKUP IMAGE GO and the image restore: a BIOS drive sector by sector, in
// linear order, through INT 13h, one track (or the room left) per call.
#include <cstdio>
#include <cstring>

#include "pc/dos_api.h"
#include "tapeutil/archive/archive.h"
#include "tapeutil/archive/archive_cmds.h"
#include "tapeutil/archive/backup_writer.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/scsi/tape_errors.h"
#include "tapeutil/shell/keyboard.h"
#include "tapeutil/shell/screen.h"
#include "tapeutil/shell/settings.h"
#include "tapeutil/shell/shell.h"

namespace {

// The question of a sector that failed, on row 20; 1 for Y.
int ask_sector_error(const char* question, int cursor_col) {
    video_write_text(screen_pos(20, 2), question, static_cast<int>(std::strlen(question)), ATTR_NORMAL);
    video_set_cursor(screen_pos(20, cursor_col));
    video_set_cursor_shape(CURSOR_VISIBLE);
    const uint8_t key = get_key();
    video_set_cursor_shape(CURSOR_HIDDEN);
    // Any key but Y means no, and the question then stays on the row; only a Y blanks it.
    if (key != 'y' && key != 'Y') return 0;
    blank_field(20, 2, cursor_col);
    return 1;
}

uint32_t disk_total() {
    return static_cast<uint32_t>(disk_geometry.heads) * disk_geometry.sectors * disk_geometry.cylinders;
}

}  // namespace

int bios_disk_op(uint8_t operation, uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                 uint8_t count, uint8_t* buffer) {
    Regs r;
    r.h.ah = operation;
    r.h.al = count;
    r.h.ch = static_cast<uint8_t>(cylinder);
    // Bits 8 and 9 of the cylinder travel in the top two bits of CL, above the 6-bit sector:
    // cylinder 515, sector 5 gives CH 3 and CL 85h. Cylinders above 1023 do not fit.
    r.h.cl = static_cast<uint8_t>((cylinder >> 2 & 0xC0) | (sector & 0x3F));
    r.h.dh = head;
    r.h.dl = drive;
    r.es_bx = buffer;
    int86(0x13, r);
    // Success returns the count asked for, not one reported by the BIOS; a call that fails part
    // way is simply -1.
    return r.carry() ? -1 : count;
}

// Turns a linear sector into cylinder, head and 1-based sector. With 4 heads of 17 sectors, sector
// 100 is cylinder 1, rest 32, so head 1, sector 16. A start past the drive's end gives 0, which
// the backup loop takes as its normal end.
int disk_transfer(uint8_t operation, uint32_t sector, uint8_t count, uint8_t* buffer) {
    const uint16_t track = static_cast<uint16_t>(disk_geometry.heads * disk_geometry.sectors);
    if (sector >= disk_total()) return 0;
    const uint32_t cylinder = sector / track;
    const uint32_t r = sector % track;
    // The first byte of the path goes to DL unconverted: here it is the BIOS drive number itself,
    // not a letter.
    return bios_disk_op(operation, static_cast<uint8_t>(settings.path[0]), static_cast<uint16_t>(cylinder),
                        static_cast<uint8_t>(r / disk_geometry.sectors),
                        static_cast<uint8_t>(r % disk_geometry.sectors + 1), count, buffer);
}

void show_chs_heading() { video_write_text(screen_pos(15, 30), "Cylinder Head Sector", 20, ATTR_NORMAL); }

void show_chs(uint32_t sector) {
    const uint32_t per_cylinder = static_cast<uint32_t>(disk_geometry.heads) * disk_geometry.sectors;
    const uint32_t rest = sector % per_cylinder;
    char field[32];
    // The widths 8, 5 and 7 make the 20 columns of the heading, so each number ends under its
    // word.
    std::snprintf(field, sizeof field, "%8lu%5lu%7lu", static_cast<unsigned long>(sector / per_cylinder),
                  static_cast<unsigned long>(rest / disk_geometry.sectors),
                  static_cast<unsigned long>(rest % disk_geometry.sectors + 1));
    video_write_text(screen_pos(16, 30), field, 20, ATTR_NORMAL);
}

// The count shown is of the sectors whose blocks the drive took. At the
// drive's early warning the image stops there: it has no entry to finish.
void backup_image_cmd() {
    if (begin_backup(VOLUME_TYPE_IMAGE) != 0) return;
    writer_start(0);
    uint32_t sector = 0;
    uint16_t count = disk_geometry.sectors;
    show_chs_heading();
    while (backup_writer.state == WRITER_OPEN) {
        const int n = disk_transfer(0x02, sector, static_cast<uint8_t>(count), writer_room());
        if (n == 0) break;  // the whole drive is read
        show_chs(sector);
        // A break here drops the sectors just read: they have not been handed to the writer.
        if (user_interrupt()) break;
        if (n < 0) {
            if (!ask_sector_error("Read sector error. Continue? [Y/N]", 37)) break;
            count = 1;  // the first sector asked for is taken as it stands in the buffer
        }
        sector += count;
        if (writer_advance(count * TAPE_BLOCK_BYTES, count) != 0) break;
        // Reads up to the track's end, which also brings the loop back in step after a single
        // sector. The room left caps it, or the read would run past io_block_1: with 7 blocks
        // free, a 17-sector track goes as 7, then 10.
        count = static_cast<uint16_t>(disk_geometry.sectors - sector % disk_geometry.sectors);
        const uint32_t free_blocks = (IO_BLOCK_BYTES - backup_writer.fill) / TAPE_BLOCK_BYTES;
        if (count > free_blocks) count = static_cast<uint16_t>(free_blocks);
    }
    // Reached from every exit of the loop, so an image stopped early still gets its buffered
    // blocks written and its filemark.
    writer_finish();
    show_count(backup_writer.completed, " Sectors backuped.");
    clear_arrow();
}

void restore_image() {
    uint32_t sector = 0;
    const uint32_t total = disk_total();
    show_chs_heading();
    while (sector < total) {
        if (tape_read(disk_geometry.sectors) != 0) {
            if (tape_error != TAPE_ERROR_NO_SENSE) show_tape_error();  // not the volume's filemark
            break;
        }
        if (user_interrupt()) break;
        uint16_t count = disk_geometry.sectors;
        uint8_t* at = io_block_1;
        // After a Y, one sector is left unwritten and the rest of the track is tried again; sector
        // and buffer position move together, so each block still meets its own sector.
        while (count > 0) {
            const int n = disk_transfer(0x03, sector, static_cast<uint8_t>(count), at);
            if (n > 0) {
                show_chs(sector);
                sector += count;
                break;
            }
            if (n == 0 || !ask_sector_error("Write sector error. Continue? [Y/N]", 38)) goto done;
            ++sector;
            --count;
            at += TAPE_BLOCK_BYTES;
        }
    }
done:
    show_count(sector, " Sectors restored.");
    clear_arrow();
}
