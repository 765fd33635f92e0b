// The tape side of the two backups: io_block_1 filled block by block and
// written 126 blocks at a time, with the count of entries (files, or for an
// image the sectors) whose blocks all reached the tape.
#pragma once

#include <cstdint>

enum WriterState : uint16_t {
    WRITER_OPEN = 0,         // writing
    WRITER_END_WARNING = 1,  // the drive warned of the medium's end: finish what is in hand
    WRITER_STOPPED = 2,      // a write failed: nothing new goes to the tape
};

struct BackupWriter {
    uint32_t fill;                 // bytes of io_block_1 taken, whole blocks
    uint32_t completed;            // entries whose last block is on the tape
    uint16_t state;
    // File backups: the blocks a failed WRITE did not take go out once more
    // (below). An image backup writes nothing twice.
    uint16_t write_again;
    // Blocks at the start of io_block_1 waiting for that second WRITE.
    uint16_t again_blocks;
    uint16_t medium_end;           // the drive told of the medium's end
    uint16_t overflow_shown;       // "Volume overflow." is on the pane already
    // Entries whose last block waits in the buffer: that block's number (1
    // the first block) for each, so a write the drive took only in part
    // still counts the entries it holds whole.
    uint16_t ends;
    uint8_t end_block[126];
};

extern BackupWriter backup_writer;

// `write_again`: 1 for a file backup, 0 for an image.
void writer_start(uint16_t write_again);
// Free room at the write position.
uint8_t* writer_room();
// `bytes` placed at the write position take their blocks (the rest of the
// last one cleared); a full buffer goes out. -1 when a write failed.
int writer_advance(uint32_t bytes, uint32_t entries_completed);
// The blocks in the buffer out now; -1 on failure (shown).
int writer_flush();
// The partial buffer, the second write of what a failed one left, and the
// filemark; at the medium's end says so, once.
void writer_finish();
