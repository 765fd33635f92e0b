// The tape command layer: the shared request block, the numbered command set
// with its CDBs, one wrapper per command, the retrying runner and tape_prepare.
#pragma once

#include <cstdint>

// Internal command numbers; each selects one CDB builder.
enum TapeCommand : uint8_t {
    TAPE_TEST_UNIT_READY = 0,
    TAPE_REWIND = 1,
    TAPE_REQUEST_BLOCK_ADDRESS = 2,
    TAPE_REQUEST_SENSE = 3,
    TAPE_READ_BLOCK_LIMITS = 4,
    TAPE_READ = 5,
    TAPE_WRITE = 6,
    TAPE_SEEK_BLOCK = 7,
    TAPE_WRITE_FILEMARKS = 8,
    TAPE_SPACE = 9,
    TAPE_INQUIRY = 10,
    TAPE_VERIFY = 11,
    TAPE_RECOVER_BUFFERED_DATA = 12,
    TAPE_MODE_SELECT = 13,
    TAPE_RESERVE_UNIT = 14,
    TAPE_RELEASE_UNIT = 15,
    TAPE_COPY = 16,
    TAPE_ERASE = 17,
    TAPE_MODE_SENSE = 18,
    TAPE_LOAD_UNLOAD = 19,
    TAPE_SEND_DIAGNOSTIC = 20,
    TAPE_COMMAND_COUNT = 21,
};

struct ScsiRequest {
    uint8_t command;     // TapeCommand
    uint8_t target_bit;  // 1 << SCSI id
    uint8_t status;      // STATUS_* of scsi_phases.h, written by the bus layer
    uint8_t param;       // fixed/long/immediate bit, a length, or the SPACE code
    uint32_t count;      // blocks, filemarks, SPACE count, block address, by command
    uint8_t* buffer;     // data of the data phase
    uint8_t cdb_length;  // always 6
    uint8_t cdb[6];
};

inline constexpr uint16_t TAPE_BLOCK_BYTES = 512;
inline constexpr uint16_t IO_BLOCK_BLOCKS = 126;
inline constexpr uint16_t IO_BLOCK_BYTES = IO_BLOCK_BLOCKS * TAPE_BLOCK_BYTES;  // 64,512
inline constexpr uint8_t SENSE_DATA_BYTES = 23;
inline constexpr uint8_t INQUIRY_BYTES = 36;
inline constexpr uint8_t MODE_PARAMETER_BYTES = 12;

// SPACE codes and LOAD UNLOAD bits.
inline constexpr uint8_t SPACE_BLOCKS = 0;
inline constexpr uint8_t SPACE_FILEMARKS = 1;
inline constexpr uint8_t LOAD_UNLOAD_LOAD = 0x01;
inline constexpr uint8_t LOAD_UNLOAD_RETENSION = 0x02;

// Bounds of tape_execute's retries of one command: BUSY answers (each after a
// pause of BUSY_PAUSE_SPIN delay units), and repeats asked for by the sense
// (UNIT ATTENTION, ABORTED COMMAND). A drive that goes on past them fails the
// command instead of holding the program.
inline constexpr uint16_t BUSY_PAUSE_SPIN = 65535;
inline constexpr unsigned BUSY_RETRY_LIMIT = 1000;
inline constexpr unsigned SENSE_RETRY_LIMIT = 16;

// Start-up points tape_request.buffer at io_block_1, the data buffer of every
// command that names no other; the wrappers that name another put it back.
extern ScsiRequest tape_request;
extern uint8_t sense_data[SENSE_DATA_BYTES];

// Fills cdb_length, cdb, block_mode and byte_transfer_limit from command,
// param, count; -1 for a number that is no command.
int build_cdb(ScsiRequest& request);

// Each returns 0, or -1 with tape_error set.
int tape_test_unit_ready();
int tape_rewind();
int tape_request_block_address(uint8_t* buffer);
int tape_request_sense();
int tape_read_block_limits();
int tape_read(uint16_t blocks);
int tape_write(uint16_t blocks);
int tape_seek_block(uint32_t address);
int tape_write_filemarks(uint16_t count);
int tape_space(uint8_t code, int32_t count);
int tape_inquiry();
int tape_verify(uint16_t blocks);
int tape_recover_buffered_data();
int tape_mode_select(uint8_t mode_byte, uint8_t density);
int tape_reserve_unit();
int tape_release_unit();
int tape_copy();
int tape_erase();
int tape_mode_sense();
int tape_load_unload(uint8_t bits);
int tape_send_diagnostic();

int tape_execute();
// Makes sure the drive uses 512-byte blocks; -1 when it is not ready.
int tape_prepare();
