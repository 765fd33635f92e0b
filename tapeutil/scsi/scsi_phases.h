// One SCSI request as bus initiator (id 7) over the adapter's registers:
// bus free, arbitration, selection without ATN, then the target's phases.
#pragma once

#include <cstdint>

struct ScsiRequest;

// Request status values.
inline constexpr uint8_t STATUS_GOOD = 0x00;
inline constexpr uint8_t STATUS_CHECK_CONDITION = 0x02;
inline constexpr uint8_t STATUS_BUSY = 0x08;
inline constexpr uint8_t STATUS_TRANSFER_FAILED = 0x20;  // block transfer timed out or saw a parity error
inline constexpr uint8_t STATUS_BUS_FAILED = 0xBB;       // a wait timed out or the target broke the protocol

// Current SCSI bus status register (4) bits.
inline constexpr uint8_t BUS_BSY = 0x40;
inline constexpr uint8_t BUS_REQ = 0x20;
inline constexpr uint8_t BUS_MSG = 0x10;
inline constexpr uint8_t BUS_CD = 0x08;
inline constexpr uint8_t BUS_IO = 0x04;
inline constexpr uint8_t BUS_SEL = 0x02;
inline constexpr uint8_t BUS_PHASE_MASK = BUS_MSG | BUS_CD | BUS_IO;

// Phases as register 4 shows them.
inline constexpr uint8_t PHASE_DATA_OUT = 0x00;
inline constexpr uint8_t PHASE_DATA_IN = 0x04;
inline constexpr uint8_t PHASE_COMMAND = 0x08;
inline constexpr uint8_t PHASE_STATUS = 0x0C;
inline constexpr uint8_t PHASE_MESSAGE_OUT = 0x18;
inline constexpr uint8_t PHASE_MESSAGE_IN = 0x1C;

// Target command register (3) values for the expected phase.
inline constexpr uint8_t TCR_DATA_OUT = 0x00;
inline constexpr uint8_t TCR_DATA_IN = 0x01;
inline constexpr uint8_t TCR_COMMAND = 0x02;
inline constexpr uint8_t TCR_STATUS = 0x03;
inline constexpr uint8_t TCR_MESSAGE_IN = 0x07;

inline constexpr uint8_t INITIATOR_ID_BIT = 0x80;
inline constexpr uint8_t MESSAGE_COMMAND_COMPLETE = 0x00;

// Reads of a register before a wait gives up with STATUS_BUS_FAILED. The waits
// for REQ and for arbitration in progress use the same bound.
inline constexpr uint32_t WAIT_REGISTER_READS = 65536;
// The first REQ after the command block is waited for by the clock instead:
// a drive holds BSY there for as long as it works on the command (a rewind,
// a retension pass, a long erase of a whole cartridge: minutes to most of an
// hour). One hour of BIOS ticks.
inline constexpr uint32_t FIRST_REQUEST_WAIT_TICKS = 65543;

// Set by the CDB builders of the block commands: data phases then go through
// block_read_routine / block_write_routine.
extern uint8_t block_mode;
// Set by the CDB builders: bytes the request's buffer takes or gives in a
// byte-wise data phase; the target's bytes beyond it are acknowledged and dropped,
// and zeros are sent for what it asks beyond it.
extern uint32_t byte_transfer_limit;

// 0 when the target ended with GOOD, else -1 with the reason in request.status.
int scsi_execute(ScsiRequest& request);
// Pulses RST for the length of one register write.
void scsi_bus_reset();
