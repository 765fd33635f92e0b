// Catches a length word read as the wrong object (a reserved marker taken for
// a record, the error bit lost, an erase gap taken for data) and a frame whose
// pad or closing word lands elsewhere than another SIMH tool looks for it.
#include "formats/simh_tap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace formats::simh_tap;

TEST(SimhTap, EachWordSaysWhatItStandsFor) {
    const struct {
        uint32_t word;
        Word meaning;
        uint32_t length;
    } cases[] = {
        {0x00000000, Word::Filemark, 0},
        {0xFFFFFFFE, Word::EraseGap, 0},
        {0xFFFFFFFF, Word::EndOfMedium, 0},
        {0x00000200, Word::Record, 512},
        {0x00000001, Word::Record, 1},
        {0x00FFFFFF, Word::Record, 0xFFFFFF},
        {0x80000200, Word::BadRecord, 512},
        {0x80000000, Word::BadRecord, 0},  // the error bit on nothing: the reader decides
        {0x01000002, Word::Invalid, 0},    // a reserved bit in a length
        {0x40000200, Word::Invalid, 0},
        {0xFF000010, Word::Invalid, 0},    // a reserved marker
        {0xFFFFFFFD, Word::Invalid, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        const WordMeaning m = decode_word(c.word);
        EXPECT_EQ(m.word, c.meaning);
        if (c.meaning == Word::Record || c.meaning == Word::BadRecord) {
            EXPECT_EQ(m.length, c.length);
        }
    }
}

TEST(SimhTap, RecordFramesAreLengthDataPadLength) {
    const struct {
        std::vector<uint8_t> data;
        std::vector<uint8_t> frame;
    } cases[] = {
        {{1, 2}, {2, 0, 0, 0, 1, 2, 2, 0, 0, 0}},
        {{7, 8, 9}, {3, 0, 0, 0, 7, 8, 9, 0, 3, 0, 0, 0}},  // odd: a 0 pad, not counted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.size());
        const auto length = static_cast<uint32_t>(c.data.size());
        ASSERT_EQ(frame_bytes(length), c.frame.size());
        std::vector<uint8_t> out(c.frame.size(), 0xEE);
        put_record(c.data, out.data());
        EXPECT_EQ(out, c.frame);
        EXPECT_EQ(get_word(&out[closing_word_at(length)]), length);
    }
    uint8_t w[4];
    put_word(w, 0x80000200);
    EXPECT_EQ(w[0], 0x00);
    EXPECT_EQ(w[1], 0x02);
    EXPECT_EQ(w[3], 0x80);
    EXPECT_EQ(get_word(w), 0x80000200u);
}

}  // namespace
