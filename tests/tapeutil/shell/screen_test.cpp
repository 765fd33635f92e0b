// The screen services the tape layers report through.
#include <gtest/gtest.h>

#include <string>

#include "pc/dos_api.h"
#include "tapeutil/shell/screen.h"
#include "tests/tapeutil/fakes.h"

namespace {

// Calls the screen services directly on a machine that has only its video set up. No menu loop
// runs, so a test sees exactly the writes of the calls it makes.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        tapetest::install_video(m);
        // A global of the program that outlasts a test. One test below clears it, so it is set
        // again before each of them.
        no_tape_drive = 1;
    }
    std::string row(int r, int from = 0, int to = 79) { return tapetest::screen_row(m, r, from, to); }
    pc::Machine m{pc::TimeMode::Virtual};
    // Built after the machine it refers to and, as members go in reverse order, destroyed before
    // it.
    pc::MachineScope scope{m};
};

TEST_F(ScreenTest, LongMessageSplitsAt77AndThePaneScrollsAsALog) {
    show_message("first", 5);
    std::string text;
    for (int i = 0; i < 100; ++i) text += static_cast<char>('A' + i % 26);
    show_message(text.c_str(), 100);
    // The 100 characters take two lines, 77 in columns 2 to 78 and 23 in columns 2 to 24. Both
    // enter at row 21, so "first" has moved up from there to row 19.
    EXPECT_EQ(row(19, 2, 6), "first");
    EXPECT_EQ(row(20, 2, 78), text.substr(0, 77));
    EXPECT_EQ(row(21, 2, 24), text.substr(77));
    EXPECT_EQ(row(21, 25, 78), std::string(54, ' '));
    EXPECT_EQ(m.screen().at(21, 0).ch, ' ');  // outside the pane, left alone
    // An empty message adds no line: the pane does not scroll, and the last text stays on row 21.
    show_message("", 0);
    EXPECT_EQ(row(21, 2, 24), text.substr(77));
    clear_messages();
    for (int r = 12; r <= 21; ++r) EXPECT_EQ(row(r, 1, 78), std::string(78, ' ')) << r;
}

TEST_F(ScreenTest, TapeErrorBeepsAndShowsItsText) {
    tape_error = TAPE_ERROR_INTERRUPT;
    show_tape_error();
    EXPECT_EQ(row(21, 2, 22), "***** INTERRUPT *****");
    EXPECT_EQ(m.screen().bells, 1u);
}

TEST_F(ScreenTest, RequireTapeDriveRefusesOnlyWithoutADrive) {
    // 0 means that the caller must not go on, and the reason has been shown already. 1 means go
    // on, with neither a message nor a bell.
    EXPECT_EQ(require_tape_drive(), 0);
    EXPECT_EQ(row(21, 2, 24), "No tape drive attached.");
    EXPECT_EQ(m.screen().bells, 1u);
    clear_messages();
    no_tape_drive = 0;
    EXPECT_EQ(require_tape_drive(), 1);
    EXPECT_EQ(row(21, 2, 24), std::string(23, ' '));
    EXPECT_EQ(m.screen().bells, 1u);
}

TEST_F(ScreenTest, StatusWordBlinksExceptReadyAndLeavesNoTail) {
    show_status(TapeStatus::RESTORE);
    EXPECT_EQ(row(1, 68, 78), "RESTORE    ");
    EXPECT_EQ(m.screen().at(1, 68).attr, ATTR_BLINK_REVERSE);
    // READY is two letters shorter than RESTORE, so the field has to be filled up with blanks or
    // an "RE" would stay behind it.
    show_status(TapeStatus::READY);
    EXPECT_EQ(row(1, 68, 78), "READY      ");
    EXPECT_EQ(m.screen().at(1, 68).attr, ATTR_REVERSE);
}

// A cell with attribute 0 is written in 07h; a text is written in the attribute given.
TEST_F(ScreenTest, CellDefaultsAZeroAttributeAndTextDoesNot) {
    const struct {
        bool text;
        uint8_t attribute, expected;
    } cases[] = {{false, 0x00, ATTR_NORMAL}, {false, 0x8F, 0x8F}, {true, 0x00, 0x00}, {true, 0x70, 0x70}};
    for (const auto& c : cases) {
        // The cell call takes one word with the attribute in the high byte and the character in
        // the low one: 8Fh and 'a' make 8F61h.
        if (c.text) video_write_text(screen_pos(3, 10), "ab", 2, c.attribute);
        else video_write_cell(screen_pos(3, 10), static_cast<uint16_t>(c.attribute << 8 | 'a'));
        EXPECT_EQ(m.screen().at(3, 10).ch, 'a') << c.text << " " << int{c.attribute};
        EXPECT_EQ(m.screen().at(3, 10).attr, c.expected) << c.text << " " << int{c.attribute};
    }
    // Left by the last case, a text of two characters in 70h. A case added after it could change
    // what stands here.
    EXPECT_EQ(m.screen().at(3, 11).ch, 'b');
    EXPECT_EQ(m.screen().at(3, 11).attr, 0x70);
}

TEST_F(ScreenTest, BoxDrawsCornersEdgesAndSides) {
    // Both corners given are part of the box: its sides stand in columns 46 and 79 themselves, not
    // beside them.
    draw_box(screen_pos(6, 46), screen_pos(10, 79), double_box);
    EXPECT_EQ(m.screen().at(6, 46).ch, 0xC9);
    EXPECT_EQ(m.screen().at(6, 79).ch, 0xBB);
    EXPECT_EQ(m.screen().at(10, 46).ch, 0xC8);
    EXPECT_EQ(m.screen().at(10, 79).ch, 0xBC);
    EXPECT_EQ(m.screen().at(6, 60).ch, 0xCD);
    EXPECT_EQ(m.screen().at(10, 47).ch, 0xCD);
    EXPECT_EQ(m.screen().at(8, 46).ch, 0xBA);
    EXPECT_EQ(m.screen().at(8, 79).ch, 0xBA);
    EXPECT_EQ(m.screen().at(8, 60).ch, ' ');
    EXPECT_EQ(m.screen().at(8, 79).attr, ATTR_NORMAL);
}

}  // namespace
