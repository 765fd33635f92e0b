// Sense handling and the utility's tape error codes with their texts.
#pragma once

#include <cstdint>

// Codes 0 to 15 are the sense keys; the rest are the utility's own.
enum TapeErrorCode : uint16_t {
    TAPE_ERROR_NO_SENSE = 0,
    TAPE_ERROR_RECOVERED = 1,
    TAPE_ERROR_NOT_READY = 2,
    TAPE_ERROR_MEDIUM = 3,
    TAPE_ERROR_HARDWARE = 4,
    TAPE_ERROR_ILLEGAL_REQUEST = 5,
    TAPE_ERROR_UNIT_ATTENTION = 6,
    TAPE_ERROR_DATA_PROTECT = 7,
    TAPE_ERROR_BLANK_CHECK = 8,
    TAPE_ERROR_VENDOR_SPECIFIC = 9,
    TAPE_ERROR_COPY_ABORTED = 10,
    TAPE_ERROR_ABORTED_COMMAND = 11,
    TAPE_ERROR_EQUAL = 12,
    TAPE_ERROR_VOLUME_OVERFLOW = 13,
    TAPE_ERROR_MISCOMPARE = 14,
    TAPE_ERROR_RESERVED_KEY = 15,
    TAPE_ERROR_UNKNOWN = 16,         // failed without usable sense
    TAPE_ERROR_INTERRUPT = 17,       // Esc or Ctrl-Break
    TAPE_ERROR_BAD_FORMAT = 18,      // not this utility's volume format
    TAPE_ERROR_TOO_MANY_VOLUMES = 19,
    TAPE_ERROR_VOLUME_NOT_FOUND = 20,
    TAPE_ERROR_VOLUME_DUPLICATED = 21,
    TAPE_ERROR_FILE_CUT_SHORT = 22,  // the volume ends inside a file's data
    TAPE_ERROR_DIR_NOT_ENTERED = 23, // a subdirectory DOS will not make current
    TAPE_ERROR_CODE_COUNT = 24,
};

// The last failure's code; success leaves it alone.
extern uint16_t tape_error;

// After CHECK CONDITION: REQUEST SENSE on a request of its own, tape_error set
// from the sense key (or 16). 1 when the failed command is to be repeated.
int tape_check_sense();

// The INFORMATION field (sense bytes 3 to 6) of the failure in tape_error,
// when that failure came with current sense and the drive marked the field
// valid (bit 7 of byte 0). After a READ or WRITE of fixed blocks it is the
// count of blocks asked for that were not transferred. 1 with it in
// `information`; 0 when the drive gave none.
int tape_sense_information(uint32_t& information);

// The text the message pane shows for `code`.
const char* tape_error_text(uint16_t code);
