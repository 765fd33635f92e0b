#include "tapeutil/scsi/tape_errors.h"

#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/scsi_phases.h"
#include "tapeutil/scsi/tape_commands.h"

uint16_t tape_error = 0;

namespace {

constexpr uint8_t SENSE_RESPONSE_MASK = 0x7F;  // bit 7 is the valid bit of the information bytes
constexpr uint8_t SENSE_CURRENT_FIXED = 0x70;
constexpr uint8_t SENSE_KEY_MASK = 0x0F;
constexpr uint8_t SENSE_INFORMATION_VALID = 0x80;
constexpr int SENSE_INFORMATION_AT = 3;  // four bytes, most significant first

constexpr int TEXT_UNKNOWN = 11;
constexpr const char* error_texts[] = {
    "No sense.",       "Recovered error.", "Not ready.",       "Medium error.",
    "Hardware error.", "Illegal request.", "Unit attention",   "Data protect.",
    "Blank check.",    "Aborted command.", "Volume overflow.", "Unknown error.",
    "***** INTERRUPT *****", "Illegal tape format.", "Too many volumes.", "Volume name not found.",
    "Volume name duplicated.", "File incomplete on tape.", "Directory cannot be entered.",
};

constexpr uint8_t error_message_map[TAPE_ERROR_CODE_COUNT] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8,  // sense keys NO SENSE to BLANK CHECK
    11, 11,                     // vendor specific, COPY ABORTED
    9,                          // ABORTED COMMAND
    11,                         // EQUAL
    10,                         // VOLUME OVERFLOW
    11, 11, 11,                 // MISCOMPARE, reserved, no usable sense
    12, 13, 14, 15, 16,         // the utility's own codes 17 to 21
    17, 18,                     // and 22, 23
};

ScsiRequest sense_request{};

}  // namespace

int tape_check_sense() {
    sense_request.command = TAPE_REQUEST_SENSE;
    sense_request.target_bit = tape_target_bit;
    sense_request.param = SENSE_DATA_BYTES;
    sense_request.buffer = sense_data;
    // A target may send less than asked for; what it leaves out must not be
    // read as the sense of an earlier failure.
    for (uint8_t& b : sense_data) b = 0;
    if (scsi_execute(sense_request) != 0 || (sense_data[0] & SENSE_RESPONSE_MASK) != SENSE_CURRENT_FIXED)
        tape_error = TAPE_ERROR_UNKNOWN;
    else
        tape_error = sense_data[2] & SENSE_KEY_MASK;
    return tape_error == TAPE_ERROR_UNIT_ATTENTION || tape_error == TAPE_ERROR_ABORTED_COMMAND ? 1 : 0;
}

int tape_sense_information(uint32_t& information) {
    // Codes below 16 are sense keys: sense_data is that failure's, current and fixed.
    if (tape_error >= TAPE_ERROR_UNKNOWN || !(sense_data[0] & SENSE_INFORMATION_VALID)) return 0;
    const uint8_t* p = sense_data + SENSE_INFORMATION_AT;
    information = static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    return 1;
}

const char* tape_error_text(uint16_t code) {
    return code < TAPE_ERROR_CODE_COUNT ? error_texts[error_message_map[code]] : error_texts[TEXT_UNKNOWN];
}
