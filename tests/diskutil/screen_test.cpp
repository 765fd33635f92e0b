// The message table, the screen primitives and the cylinder/sector packing.
#include <cstring>

#include "tests/diskutil/diskutil_fixture.h"

using namespace dtest;

namespace {

TEST(MessageTable, BoxLinesHaveTheirShapeInCodePage437) {
    const struct {
        int msg;
        size_t length;
        uint8_t first, fill, last;
    } cases[] = {
        {27, 77, 0xDA, 0xC4, 0xBF}, {29, 77, 0xC0, 0xC4, 0xD9}, {28, 77, 0xB3, ' ', 0xB3},
        {34, 66, 0xCD, 0xCD, 0xCD}, {47, 68, 0xC9, 0xCD, 0xBB}, {48, 68, 0xBA, ' ', 0xBA},
        {49, 68, 0xC8, 0xCD, 0xBC}, {57, 77, '-', '-', '-'},    {62, 36, 0xC9, 0xCD, 0xBB},
        {63, 36, 0xBA, ' ', 0xBA},  {64, 36, 0xC8, 0xCD, 0xBC}, {67, 1, 0x18, 0x18, 0x18},
        {68, 1, 0x19, 0x19, 0x19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        // The bytes are read as unsigned because a code such as DAh is negative where plain char
        // is signed, and would then not equal the expected value.
        const auto* t = reinterpret_cast<const uint8_t*>(MsgPtr[c.msg]);
        // A wrong length has to end the test here: the middle and last positions below come from
        // the expected length and could lie outside a shorter text.
        ASSERT_EQ(std::strlen(MsgPtr[c.msg]), c.length);
        EXPECT_EQ(t[0], c.first);
        // With length 77 this looks at index 38. With length 1 the first, middle and last index
        // are all 0, so messages 67 and 68 repeat one value three times.
        EXPECT_EQ(t[c.length / 2], c.fill);
        EXPECT_EQ(t[c.length - 1], c.last);
    }
}

TEST(MessageTable, TextsWithBlanksKeepTheirLength) {
    const struct {
        int msg;
        size_t length;
    } cases[] = {{0, 37}, {16, 15}, {30, 52}, {31, 55}, {22, 29}, {51, 46}, {65, 53}, {87, 20}};
    for (const auto& c : cases) EXPECT_EQ(std::strlen(MsgPtr[c.msg]), c.length) << "message " << c.msg;
}

TEST(MessageTable, HasAllNumbersAndTheNoticesNameNoOne) {
    for (int i = 0; i < MSG_COUNT; ++i) EXPECT_NE(MsgPtr[i], nullptr) << i;
    for (int i : {32, 33}) {
        EXPECT_GT(std::strlen(MsgPtr[i]), 0u);
        EXPECT_LE(std::strlen(MsgPtr[i]), 80u - 11u) << "fits from column 11";
        EXPECT_EQ(std::strstr(MsgPtr[i], "Dravlin"), nullptr);
    }
}

class ScreenTest : public DiskutilTest {
protected:
    void SetUp() override { install(blank_disks({10})); }
};

TEST_F(ScreenTest, NumbersAreRightAlignedOnTheirLastColumn) {
    const struct {
        const char* text;
        uint8_t last;
        // The start column is last - length + 1: "12345" ending in column 10 starts in column 6,
        // and "512" ending in column 2 just reaches column 0.
        int first_col;
    } cases[] = {{"7", 10, 10}, {"12345", 10, 6}, {"80", 79, 78}, {"512", 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The cases share row 4, so without this the digits of "12345" would still stand there
        // when "80" is checked.
        clr_scrn();
        loc_atrb_no(4, c.last, 0x0F, c.text);
        const std::string r = row(4);
        EXPECT_EQ(r, std::string(static_cast<size_t>(c.first_col), ' ') + c.text);
        EXPECT_EQ(attr(4, c.last), 0x0F);
        EXPECT_EQ(m_.screen().cursor_col, c.last + 1) << "one column right of the last character";
    }
}

TEST_F(ScreenTest, TextsLeaveTheCursorOnTheLastCharacter) {
    loc_atrb_msg(3, 5, 0x70, "abc");
    EXPECT_EQ(row(3), "     abc");
    EXPECT_EQ(attr(3, 7), 0x70);
    // Unlike after loc_atrb_no, the cursor stays on the text: 5 + 3 - 1 = 7.
    EXPECT_EQ(m_.screen().cursor_col, 7);
    loc_atrb_msg(9, 9, 0x0F, "");
    EXPECT_EQ(m_.screen().cursor_row, 3) << "an empty text does not move the cursor";
}

TEST_F(ScreenTest, ScrollAndEraseWorkOnTheirWindowOnly) {
    for (uint8_t r = 10; r < 13; ++r) loc_atrb_msg(r, 0, 0x0F, std::string(10, static_cast<char>('a' + r - 10)).c_str());
    // The window is rows 10 to 12, columns 2 to 5. Those four columns take the letters of the row
    // below, the bottom row gets blanks in attribute 07h, and the columns outside keep theirs.
    scro_up(10, 2, 12, 5);
    EXPECT_EQ(row(10), "aabbbbaaaa");
    EXPECT_EQ(row(11), "bbccccbbbb");
    EXPECT_EQ(row(12), "cc    cccc");
    EXPECT_EQ(attr(12, 3), 0x07);
    erase_buttom(10, 0, 11, 79);
    EXPECT_EQ(row(10), "");
    EXPECT_EQ(row(11), "");
    EXPECT_EQ(row(12), "cc    cccc");
}

TEST_F(ScreenTest, BeepRingsTheBell) {
    beep();
    beep();
    EXPECT_EQ(bells(), 2u);
}

// The high byte holds the low eight cylinder bits; bits 6 and 7 of the low byte hold cylinder bits
// 8 and 9, above the six sector bits. For 2AAh/15h that is AAh and 80h + 15h = 95h. Sector 41h is
// cut to 1, so it cannot spill into the cylinder bits.
TEST(CylinderSector, PacksAsInt13hCx) {
    const struct {
        uint16_t cylinder;
        uint8_t sector;
        uint16_t word;
    } cases[] = {{0, 1, 0x0001}, {1, 1, 0x0101}, {255, 63, 0xFF3F}, {256, 1, 0x0041},
                 {1023, 63, 0xFFFF}, {0x2AA, 0x15, 0xAA95}, {5, 0x41, 0x0501}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cylinder << "/" << int(c.sector));
        EXPECT_EQ(getcynsect(c.cylinder, c.sector), c.word);
        uint8_t bytes[2];
        le16_put(bytes, c.word);
        EXPECT_EQ(cyn_of(bytes), c.cylinder);
    }
}

}  // namespace
