#include "formats/simh_tap.h"

#include <cstring>

namespace formats::simh_tap {

namespace {

constexpr uint32_t kReservedBits = 0x7F000000;  // zero in a length; set in every FFxxxxxx marker

}  // namespace

WordMeaning decode_word(uint32_t w) {
    switch (w) {
        case kFilemarkWord: return {Word::Filemark};
        case kEraseGapWord: return {Word::EraseGap};
        case kEndOfMediumWord: return {Word::EndOfMedium};
        default: break;
    }
    if ((w & kReservedBits) != 0) return {Word::Invalid};
    return {(w & kErrorFlag) ? Word::BadRecord : Word::Record, w & kLengthMask};
}

void put_record(std::span<const uint8_t> data, uint8_t* out) {
    const auto length = static_cast<uint32_t>(data.size());
    put_word(out, length);
    std::memcpy(out + kWordBytes, data.data(), data.size());
    if (length & 1) out[kWordBytes + length] = 0;
    put_word(out + closing_word_at(length), length);
}

}  // namespace formats::simh_tap
