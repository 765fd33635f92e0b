// The pseudo-DMA block loops of READ, WRITE and RECOVER BUFFERED DATA: the
// controller in DMA mode, each byte moved by one strobe on the parallel port,
// paced by the ready signal (status bit 6), bounded by one deadline per call.
#pragma once

#include <cstdint>

struct ScsiRequest;

inline constexpr uint16_t BLOCK_BYTES = 512;
// About 59.3 seconds of BIOS ticks from the start of the whole transfer.
inline constexpr uint32_t TRANSFER_DEADLINE_TICKS = 1080;
inline constexpr uint32_t BIOS_TICKS_PER_DAY = 1573040;
// The pad byte that ends a shortest-timing write; the adapter drops it.
inline constexpr uint8_t WRITE_PAD_BYTE = 0x00;

// Transfer state, set by the data phase before a routine runs.
extern uint16_t blocks_left;        // 512-byte blocks still to move, at least 1
extern uint8_t* transfer_buffer;    // advances through the whole transfer
extern uint32_t transfer_deadline_start;
extern uint16_t poll_countdown;     // not-ready polls; the clock is read each time it wraps to 0
extern uint8_t pad_pending;

// 0, or -1 with request.status = STATUS_TRANSFER_FAILED.
int block_read(ScsiRequest& request);
int block_read_delayed(ScsiRequest& request);
int block_write(ScsiRequest& request);
int block_write_delayed(ScsiRequest& request);

void timeout_start();
int timeout_expired();  // 1 when the deadline has passed
// BIOS ticks now; ticks from `start` to now, across one midnight.
uint32_t bios_ticks();
uint32_t bios_ticks_since(uint32_t start);
