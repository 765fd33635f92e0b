// The tape side of the two backups: io_block_1 filled block by block and
// written 126 blocks at a time, with the count of entries (files, or for an
// image the sectors) whose blocks all reached the tape.
#pragma once

#include <cstdint>

enum WriterState : uint16_t {
    WRITER_OPEN = 0,         // writing
    WRITER_END_WARNING = 1,  // the drive warned of the medium's end: finish what is in hand
    WRITER_STOPPED = 2,      // a write failed: nothing more goes to the tape
};

struct BackupWriter {
    uint32_t fill;                 // bytes of io_block_1 taken, whole blocks
    uint32_t completed;            // entries whose last block is on the tape
    uint16_t state;
    // Entries whose last block waits in the buffer: that block's number (1
    // the first block) for each, so a write the drive took only in part
    // still counts the entries it holds whole.
    uint16_t ends;
    uint8_t end_block[126];
};

extern BackupWriter backup_writer;

void writer_start();
// Free room at the write position.
uint8_t* writer_room();
// `bytes` placed at the write position take their blocks (the rest of the
// last one cleared); a full buffer goes out. -1 when a write failed.
int writer_advance(uint32_t bytes, uint32_t entries_completed);
// The blocks in the buffer out now; -1 on failure (shown).
int writer_flush();
// The partial buffer and the filemark; at the medium's end says so.
void writer_finish();
