// The SIMH .tap framing of a tape image: a sequence of objects from the start
// of the file (beginning of tape) towards its end.
//
//   data record            filemark      end of medium (optional)
//   +--------+------+----+ +----------+  +------------+
//   | len n  | data | n  | | 00000000 |  |  FFFFFFFF  |
//   +--------+------+----+ +----------+  +------------+
//    4 bytes  n bytes,      4 bytes       4 bytes
//             padded to even
//
// Lengths are 32-bit little-endian; bit 31 marks a record that was recorded
// with an error, bits 24 to 30 are zero and bits 0 to 23 hold the length. The
// pad byte of an odd record is written as 0 and not counted in the length.
// FFFFFFFE is an erase gap, passed over in both directions; the other
// FFxxxxxx markers are reserved and read as a damaged tape.
//
// The tape drive's medium and tapearc both frame through here; what each
// accepts beyond the framing (tapearc takes nothing but 512-byte records) is
// their own.
#pragma once

#include <cstdint>
#include <span>

namespace formats::simh_tap {

inline constexpr uint32_t kWordBytes = 4;
inline constexpr uint32_t kFilemarkWord = 0x00000000;
inline constexpr uint32_t kEraseGapWord = 0xFFFFFFFE;
inline constexpr uint32_t kEndOfMediumWord = 0xFFFFFFFF;
inline constexpr uint32_t kErrorFlag = 0x80000000;  // the record was recorded with an error
inline constexpr uint32_t kLengthMask = 0x00FFFFFF;
inline constexpr uint32_t kMaxRecordBytes = kLengthMask;

inline uint32_t get_word(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void put_word(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// What a word standing where an object begins (or, going backward, ends) says.
enum class Word {
    Filemark,
    EraseGap,
    EndOfMedium,
    Record,     // a record's length word
    BadRecord,  // the same, with the error flag (the length may then be 0)
    Invalid,    // a reserved marker or a length with reserved bits set
};
struct WordMeaning {
    Word word;
    uint32_t length = 0;  // Record and BadRecord: the data bytes
};
WordMeaning decode_word(uint32_t w);

// Where the closing word of a record of `length` bytes lies, from the frame's
// start. A frame holds together when the word there equals the opening word.
inline constexpr uint64_t closing_word_at(uint32_t length) { return kWordBytes + length + (length & 1); }
// Bytes a record of `length` bytes takes on the file, with its framing.
inline constexpr uint64_t frame_bytes(uint32_t length) { return closing_word_at(length) + kWordBytes; }

// Writes the frame of a record of `data` (1 to kMaxRecordBytes bytes) at
// `out`, frame_bytes(data.size()) bytes long, the pad byte 0.
void put_record(std::span<const uint8_t> data, uint8_t* out);

}  // namespace formats::simh_tap
