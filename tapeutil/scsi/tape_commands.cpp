#include "tapeutil/scsi/tape_commands.h"

#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/scsi_phases.h"
#include "tapeutil/scsi/tape_errors.h"
#include "tapeutil/shell/screen.h"

ScsiRequest tape_request{};
uint8_t sense_data[SENSE_DATA_BYTES] = {};

namespace {

constexpr uint8_t READ_BLOCK_LIMITS_BYTES = 6;
constexpr uint8_t PARAM_FIXED = 0x01;
constexpr uint8_t PARAM_LONG = 0x01;
constexpr uint8_t PARAM_SELF_TEST = 0x04;
constexpr uint8_t MODE_BLOCK_DESCRIPTOR_BYTES = 8;
constexpr uint8_t MODE_BUFFERED = 0x10;
constexpr char rewinding_text[] = "Tape rewinding...";

void set_cdb(ScsiRequest& r, uint8_t op, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
    r.cdb_length = 6;
    r.cdb[0] = op;
    r.cdb[1] = b1;
    r.cdb[2] = b2;
    r.cdb[3] = b3;
    r.cdb[4] = b4;
    r.cdb[5] = 0x00;  // control byte
}

uint8_t c2(const ScsiRequest& r) { return static_cast<uint8_t>(r.count >> 16); }
uint8_t c1(const ScsiRequest& r) { return static_cast<uint8_t>(r.count >> 8); }
uint8_t c0(const ScsiRequest& r) { return static_cast<uint8_t>(r.count); }

// Op 00 00 00 00 00
template <uint8_t Op, uint32_t DataBytes = 0>
void cdb_plain(ScsiRequest& r) {
    set_cdb(r, Op, 0, 0, 0, 0);
    byte_transfer_limit = DataBytes;
}

// Op p 00 00 00 00
template <uint8_t Op>
void cdb_param(ScsiRequest& r) {
    set_cdb(r, Op, r.param, 0, 0, 0);
    byte_transfer_limit = 0;
}

// Op 00 00 00 p 00: p is the allocation or parameter list length
template <uint8_t Op>
void cdb_length(ScsiRequest& r) {
    set_cdb(r, Op, 0, 0, 0, r.param);
    byte_transfer_limit = r.param;
}

// Op p c2 c1 c0 00
template <uint8_t Op>
void cdb_count(ScsiRequest& r) {
    set_cdb(r, Op, r.param, c2(r), c1(r), c0(r));
    byte_transfer_limit = 0;
}

template <uint8_t Op>
void cdb_blocks(ScsiRequest& r) {
    cdb_count<Op>(r);
    block_mode = 1;
}

void cdb_seek_block(ScsiRequest& r) {
    set_cdb(r, 0x0C, r.param, c2(r) & 0x0F, c1(r), c0(r));
    byte_transfer_limit = 0;
}

void cdb_write_filemarks(ScsiRequest& r) {
    set_cdb(r, 0x10, 0, c2(r), c1(r), c0(r));
    byte_transfer_limit = 0;
}

void cdb_copy(ScsiRequest& r) {
    set_cdb(r, 0x18, 0, c2(r), c1(r), c0(r));
    const uint32_t list_bytes = r.count & 0xFFFFFF;
    byte_transfer_limit = list_bytes < IO_BLOCK_BYTES ? list_bytes : IO_BLOCK_BYTES;
}

void cdb_load_unload(ScsiRequest& r) {
    set_cdb(r, 0x1B, r.param, 0, 0, c0(r));
    byte_transfer_limit = 0;
}

void cdb_send_diagnostic(ScsiRequest& r) {
    set_cdb(r, 0x1D, r.param, 0, c1(r), c0(r));
    byte_transfer_limit = 0;
}

using CdbBuilder = void (*)(ScsiRequest&);

constexpr CdbBuilder cdb_builders[TAPE_COMMAND_COUNT] = {
    cdb_plain<0x00>,                           // TEST UNIT READY
    cdb_param<0x01>,                           // REWIND
    cdb_length<0x02>,                          // REQUEST BLOCK ADDRESS
    cdb_length<0x03>,                          // REQUEST SENSE
    cdb_plain<0x05, READ_BLOCK_LIMITS_BYTES>,  // READ BLOCK LIMITS
    cdb_blocks<0x08>,                          // READ(6)
    cdb_blocks<0x0A>,                          // WRITE(6)
    cdb_seek_block,                            // SEEK BLOCK
    cdb_write_filemarks,                       // WRITE FILEMARKS
    cdb_count<0x11>,                           // SPACE
    cdb_length<0x12>,                          // INQUIRY
    cdb_count<0x13>,                           // VERIFY(6)
    cdb_blocks<0x14>,                          // RECOVER BUFFERED DATA
    cdb_length<0x15>,                          // MODE SELECT(6)
    cdb_param<0x16>,                           // RESERVE UNIT
    cdb_param<0x17>,                           // RELEASE UNIT
    cdb_copy,                                  // COPY
    cdb_param<0x19>,                           // ERASE
    cdb_length<0x1A>,                          // MODE SENSE(6)
    cdb_load_unload,                           // LOAD UNLOAD
    cdb_send_diagnostic,                       // SEND DIAGNOSTIC
};

// Addresses tape_request for `command`; the other fields keep what they held.
void begin(TapeCommand command) {
    tape_request.command = command;
    tape_request.target_bit = tape_target_bit;
}

int run_with(TapeCommand command, uint8_t param) {
    begin(command);
    tape_request.param = param;
    return tape_execute();
}

// For the commands whose data goes elsewhere than io_block_1. The data pointer
// is put back afterwards: a READ issued next would otherwise move its blocks
// into a 3-byte buffer, the sense buffer or no buffer at all.
int run_with(TapeCommand command, uint8_t param, uint8_t* buffer) {
    uint8_t* const data_pointer = tape_request.buffer;
    tape_request.buffer = buffer;
    const int result = run_with(command, param);
    tape_request.buffer = data_pointer;
    return result;
}

// READ, WRITE and RECOVER BUFFERED DATA move whole blocks through io_block_1,
// which holds 126; a count outside 1 to 126 would run past it (or, at 0, make
// the block loop wrap), so it is refused before anything is sent.
int run_blocks(TapeCommand command, uint16_t blocks) {
    if (blocks == 0 || blocks > IO_BLOCK_BLOCKS) {
        tape_error = TAPE_ERROR_ILLEGAL_REQUEST;
        return -1;
    }
    begin(command);
    tape_request.param = PARAM_FIXED;
    tape_request.count = blocks;
    return tape_execute();
}

int execute_once_more(unsigned& busy_answers, unsigned& sense_repeats) {
    if (tape_request.status == STATUS_BUSY) {
        if (++busy_answers > BUSY_RETRY_LIMIT) {
            tape_error = TAPE_ERROR_UNKNOWN;
            return 0;
        }
        spin_delay(BUSY_PAUSE_SPIN);
        return 1;
    }
    if (tape_request.status == STATUS_CHECK_CONDITION)
        return tape_check_sense() && ++sense_repeats <= SENSE_RETRY_LIMIT;
    tape_error = TAPE_ERROR_UNKNOWN;
    return 0;
}

}  // namespace

int build_cdb(ScsiRequest& request) {
    if (request.command >= TAPE_COMMAND_COUNT) return -1;
    cdb_builders[request.command](request);
    if (!request.buffer) byte_transfer_limit = 0;
    return 0;
}

int tape_execute() {
    unsigned busy_answers = 0;
    unsigned sense_repeats = 0;
    for (;;) {
        if (scsi_execute(tape_request) == 0) return 0;
        if (!execute_once_more(busy_answers, sense_repeats)) return -1;
    }
}

int tape_test_unit_ready() {
    begin(TAPE_TEST_UNIT_READY);
    return tape_execute();
}

int tape_rewind() {
    show_message(rewinding_text, sizeof rewinding_text - 1);
    return run_with(TAPE_REWIND, 0);
}

int tape_request_block_address(uint8_t* buffer) { return run_with(TAPE_REQUEST_BLOCK_ADDRESS, 3, buffer); }

int tape_request_sense() { return run_with(TAPE_REQUEST_SENSE, SENSE_DATA_BYTES, sense_data); }

int tape_read_block_limits() {
    begin(TAPE_READ_BLOCK_LIMITS);
    return tape_execute();
}

int tape_read(uint16_t blocks) { return run_blocks(TAPE_READ, blocks); }
int tape_write(uint16_t blocks) { return run_blocks(TAPE_WRITE, blocks); }

int tape_seek_block(uint32_t address) {
    tape_request.count = address;
    return run_with(TAPE_SEEK_BLOCK, 0);
}

int tape_write_filemarks(uint16_t count) {
    begin(TAPE_WRITE_FILEMARKS);
    tape_request.count = count;
    return tape_execute();
}

int tape_space(uint8_t code, int32_t count) {
    tape_request.count = static_cast<uint32_t>(count);  // two's complement: the CDB's 24 bits count backwards
    return run_with(TAPE_SPACE, code);
}

int tape_inquiry() { return run_with(TAPE_INQUIRY, INQUIRY_BYTES); }

int tape_verify(uint16_t blocks) {
    tape_request.count = blocks;
    return run_with(TAPE_VERIFY, PARAM_FIXED);
}

int tape_recover_buffered_data() { return run_blocks(TAPE_RECOVER_BUFFERED_DATA, 1); }

int tape_mode_select(uint8_t mode_byte, uint8_t density) {
    uint8_t* list = tape_request.buffer;
    for (int i = 0; i < MODE_PARAMETER_BYTES; ++i) list[i] = 0;
    list[2] = mode_byte;
    list[3] = MODE_BLOCK_DESCRIPTOR_BYTES;
    list[4] = density;
    list[10] = TAPE_BLOCK_BYTES >> 8;  // block length 000200h in bytes 9 to 11
    return run_with(TAPE_MODE_SELECT, MODE_PARAMETER_BYTES);
}

int tape_reserve_unit() { return run_with(TAPE_RESERVE_UNIT, 0); }
int tape_release_unit() { return run_with(TAPE_RELEASE_UNIT, 0); }

int tape_copy() {
    begin(TAPE_COPY);
    return tape_execute();
}

int tape_erase() { return run_with(TAPE_ERASE, PARAM_LONG); }

int tape_mode_sense() { return run_with(TAPE_MODE_SENSE, MODE_PARAMETER_BYTES); }

int tape_load_unload(uint8_t bits) {
    tape_request.count = bits;
    return run_with(TAPE_LOAD_UNLOAD, 0);
}

int tape_send_diagnostic() {
    tape_request.count = 0;
    return run_with(TAPE_SEND_DIAGNOSTIC, PARAM_SELF_TEST, nullptr);
}

int tape_prepare() {
    if (tape_test_unit_ready() != 0) return -1;
    tape_mode_sense();
    const uint8_t* header = tape_request.buffer;
    // Bytes 9 to 11: the block length of the first block descriptor.
    if (header[9] != 0x00 || header[10] != 0x02 || header[11] != 0x00) tape_mode_select(MODE_BUFFERED, 0);
    return 0;
}
