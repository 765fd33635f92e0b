/*
 * Exercises the int 10h text services against the machine's 80 x 25 screen. The fixture's helpers
 * load registers and issue the interrupt, and the tests then look at the screen's cells and cursor
 * directly, at the BIOS data area, or at what the fake front end was told. Most tests that move or
 * overwrite text first fill the page with a pattern that encodes each cell's position, so a cell
 * that moved, changed or was wrongly touched gives itself away.
 */
#include <string>

#include "tests/pc/bios/bios_fixture.h"

namespace {

using bios_test::BiosTest;

class VideoTest : public BiosTest {
protected:
    void SetUp() override { install(); }

    // Every cell tells where it is: character 'A' + row, attribute = column.
    void fill_pattern() {
        for (int row = 0; row < 25; ++row)
            for (int col = 0; col < 80; ++col)
                m.screen().at(row, col) = {static_cast<uint8_t>('A' + row), static_cast<uint8_t>(col)};
    }
    void set_cursor(uint8_t row, uint8_t col) {
        Regs r = ah(0x02);
        r.h.dh = row;
        r.h.dl = col;
        call(0x10, r);
    }
    // Serves functions 09h and 0Ah alike. The attribute is passed in BL both times, which lets a
    // test prove that 0Ah ignores it.
    void write(uint8_t fn, char ch, uint8_t attr, uint16_t count) {
        Regs r = ah(fn);
        r.h.al = static_cast<uint8_t>(ch);
        r.h.bl = attr;
        r.x.cx = count;
        call(0x10, r);
    }
    // Function 06h scrolls up and 07h down. Both corners belong to the window, and a line count of
    // 0 blanks all of it.
    void scroll(uint8_t fn, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
        Regs r = ah(fn);
        r.h.al = lines;
        r.h.bh = attr;
        r.h.ch = top;
        r.h.cl = left;
        r.h.dh = bottom;
        r.h.dl = right;
        call(0x10, r);
    }
    // Function 0Eh takes one character per call and moves the cursor itself, so the text continues
    // from wherever the last call left it.
    void tty(const std::string& text) {
        for (char c : text) {
            Regs r = ah(0x0E);
            r.h.al = static_cast<uint8_t>(c);
            call(0x10, r);
        }
    }
    std::string row_text(int row, int from = 0, int count = 80) {
        std::string s;
        for (int c = from; c < from + count; ++c) s += static_cast<char>(m.screen().at(row, c).ch);
        return s;
    }
    // Flattens characters and attributes of the whole page into one string, so a single comparison
    // shows that nothing changed.
    std::string cells() {
        std::string s;
        for (const pc::Cell& c : m.screen().cells) s += {static_cast<char>(c.ch), static_cast<char>(c.attr)};
        return s;
    }
    std::pair<int, int> cursor() { return {m.screen().cursor_row, m.screen().cursor_col}; }
    // Refers to the live screen, not a snapshot: a reference kept across a call shows the new
    // contents.
    const pc::Cell& cell(int row, int col) { return m.screen().at(row, col); }
};

TEST_F(VideoTest, SetModeClearsUnlessBitSevenAndMapsUnknownModesToColour) {
    struct Case {
        uint8_t al, mode;
        bool cleared;
        uint16_t shape;
    };
    // 13h and 00h both end up as mode 3. 87h is mode 7 with bit 7 set, which keeps the page but
    // still homes the cursor and sets the monochrome shape.
    for (const Case c : {Case{0x03, 3, true, 0x0607}, Case{0x07, 7, true, 0x0B0C}, Case{0x13, 3, true, 0x0607},
                         Case{0x00, 3, true, 0x0607}, Case{0x87, 7, false, 0x0B0C}}) {
        SCOPED_TRACE(testing::Message() << "AL=" << std::hex << int{c.al});
        fill_pattern();
        // Moves the cursor off the origin, or the check for (0, 0) below would prove nothing.
        set_cursor(10, 10);
        Regs r = ah(0x00);
        r.h.al = c.al;
        call(0x10, r);
        EXPECT_EQ(m.screen().mode, c.mode);
        EXPECT_EQ(cursor(), std::make_pair(0, 0));
        EXPECT_EQ(m.screen().cursor_shape, c.shape);
        // An untouched cell at row 12 holds 'A' + 12 = 'M', with its column, 40, as attribute.
        EXPECT_EQ(cell(12, 40).ch, c.cleared ? ' ' : 'M');
        EXPECT_EQ(cell(12, 40).attr, c.cleared ? 0x07 : 40);
        const Regs got = call(0x10, ah(0x0F));
        EXPECT_EQ(got.h.al, c.mode);
        EXPECT_EQ(got.h.ah, 80);
        EXPECT_EQ(peekb(0x40, 0x49), c.mode);
    }
}

TEST_F(VideoTest, CursorPositionAndShapeReadBackAndPagesOtherThanZeroAreIgnored) {
    set_cursor(12, 34);
    Regs shape = ah(0x01);
    shape.x.cx = 0x2B0C;
    call(0x10, shape);
    EXPECT_TRUE(m.screen().cursor_hidden());

    Regs other = ah(0x02);
    // Page 1: if it were not ignored, the cursor would read back as (3, 4).
    other.h.bh = 1;
    other.h.dh = 3;
    other.h.dl = 4;
    call(0x10, other);

    const Regs got = call(0x10, ah(0x03));
    EXPECT_EQ(got.h.dh, 12);
    EXPECT_EQ(got.h.dl, 34);
    EXPECT_EQ(got.x.cx, 0x2B0C);
    // The data area keeps the row in the high byte: 12 and 34 make 0C22h.
    EXPECT_EQ(peek(0x40, 0x50), 12 << 8 | 34);
}

TEST_F(VideoTest, WriteCharAttrLeavesTheCursorRunsOnToTheNextRowAndStopsAtThePageEnd) {
    fill_pattern();
    set_cursor(3, 78);
    // Two cells fit in row 3 and the third goes to column 0 of row 4. The next cell keeps its 'E'
    // and attribute 1.
    write(0x09, 'X', 0x1F, 3);
    EXPECT_EQ(row_text(3, 77, 3), "DXX");
    EXPECT_EQ(row_text(4, 0, 2), "XE");
    EXPECT_EQ(cell(4, 0).attr, 0x1F);
    EXPECT_EQ(cell(4, 1).attr, 1);
    EXPECT_EQ(cursor(), std::make_pair(3, 78));

    set_cursor(24, 78);
    write(0x09, 'Z', 0x70, 500);  // far more than is left of the page
    EXPECT_EQ(row_text(24, 77, 3), "YZZ");
    EXPECT_EQ(cell(0, 0).ch, 'A') << "the count must not wrap to the top of the page";
    EXPECT_EQ(cursor(), std::make_pair(24, 78));
}

TEST_F(VideoTest, WriteCharKeepsAttributesAndReadCellReturnsBoth) {
    fill_pattern();
    set_cursor(5, 10);
    // 4Eh must have no effect; the cell at column 11 keeps attribute 11.
    write(0x0A, '*', 0x4E, 2);
    EXPECT_EQ(row_text(5, 10, 3), "**F");
    EXPECT_EQ(cell(5, 11).attr, 11);
    set_cursor(5, 11);
    const Regs got = call(0x10, ah(0x08));
    EXPECT_EQ(got.h.al, '*');
    EXPECT_EQ(got.h.ah, 11);
}

TEST_F(VideoTest, ScrollUpOneLineFillsTheNewBottomLineAndKeepsTheRestOfTheScreen) {
    fill_pattern();
    // The window covers rows 2-5 and columns 10-20, 11 cells wide. Row 2 receives row 3 ('D'), row
    // 4 receives row 5 ('F'), and row 5 is blanked with attribute 70h.
    scroll(0x06, 1, 0x70, 2, 10, 5, 20);
    EXPECT_EQ(row_text(2, 10, 11), std::string(11, 'D'));
    EXPECT_EQ(row_text(4, 10, 11), std::string(11, 'F'));
    EXPECT_EQ(row_text(5, 10, 11), std::string(11, ' '));
    EXPECT_EQ(cell(5, 10).attr, 0x70);
    EXPECT_EQ(cell(5, 20).attr, 0x70);
    EXPECT_EQ(cell(2, 10).attr, 10) << "moved cells keep their attribute";
    EXPECT_EQ(row_text(2, 9, 1) + row_text(2, 21, 1), "CC") << "columns beside the window";
    EXPECT_EQ(row_text(1, 10, 1) + row_text(6, 10, 1), "BG") << "rows above and below the window";
}

TEST_F(VideoTest, ScrollDownMovesLinesTheOtherWay) {
    fill_pattern();
    scroll(0x07, 2, 0x1E, 2, 0, 6, 79);
    EXPECT_EQ(row_text(2), std::string(80, ' '));
    EXPECT_EQ(row_text(3), std::string(80, ' '));
    EXPECT_EQ(cell(3, 79).attr, 0x1E);
    // Row 4 now holds old row 2 and row 6 old row 4, while row 7 lies below the window and stays
    // 'H'.
    EXPECT_EQ(row_text(4, 0, 1) + row_text(6, 0, 1) + row_text(7, 0, 1), "CEH");
}

TEST_F(VideoTest, ScrollBlanksTheWindowForZeroOrTooManyLinesAndClampsTheWindow) {
    struct Case {
        uint8_t lines, bottom, right;
    };
    // Rows 7-10 are four lines, so a count of 4 already pushes everything out, as do 0 and 200.
    // The last case reaches past the page and must be cut to row 24, column 79.
    for (const Case c : {Case{0, 10, 40}, Case{4, 10, 40}, Case{200, 10, 40}, Case{0, 99, 200}}) {
        SCOPED_TRACE(testing::Message() << "lines " << int{c.lines} << " to " << int{c.bottom} << "," << int{c.right});
        fill_pattern();
        scroll(0x06, c.lines, 0x07, 7, 30, c.bottom, c.right);
        const int last_row = c.bottom > 24 ? 24 : c.bottom;
        const int last_col = c.right > 79 ? 79 : c.right;
        for (int row = 7; row <= last_row; ++row)
            EXPECT_EQ(row_text(row, 30, last_col - 29), std::string(static_cast<size_t>(last_col - 29), ' '))
                << "row " << row;
        EXPECT_EQ(cell(7, 29).ch, 'H');
        EXPECT_EQ(cell(6, 30).ch, 'G');
        // A window clamped to the last row has no row beneath it to check.
        if (last_row < 24) {
            EXPECT_EQ(cell(last_row + 1, 30).ch, 'A' + last_row + 1);
        }
    }
}

TEST_F(VideoTest, TeletypeBellSoundsWithoutTouchingTheScreen) {
    set_cursor(4, 4);
    const std::string before = cells();
    tty("\a");
    // The bell is both counted by the screen and passed on to the front end.
    EXPECT_EQ(m.screen().bells, 1u);
    EXPECT_EQ(fe.bells, 1);
    EXPECT_EQ(cells(), before);
    EXPECT_EQ(cursor(), std::make_pair(4, 4));
}

TEST_F(VideoTest, TeletypeKeepsTheCellAttributeAndHandlesCarriageReturnLineFeedAndBackspace) {
    m.screen().at(2, 1).attr = 0x4F;
    set_cursor(2, 0);
    // Backspace only steps back, so 'c' overwrites 'b'. The carriage return then goes to column 0
    // and the line feed down to row 3, where 'd' lands.
    tty("ab\bc\r\nd");
    EXPECT_EQ(row_text(2, 0, 3), "ac ");
    EXPECT_EQ(cell(2, 1).attr, 0x4F);
    EXPECT_EQ(row_text(3, 0, 1), "d");
    EXPECT_EQ(cursor(), std::make_pair(3, 1));
    set_cursor(3, 0);
    tty("\b");
    // At column 0 backspace stays put and does not climb to the row above.
    EXPECT_EQ(cursor(), std::make_pair(3, 0));
}

TEST_F(VideoTest, TeletypeWrapsAtTheRightEdgeAndScrollsAtTheBottom) {
    fill_pattern();
    // Gives the corner cell an attribute found nowhere else in the pattern, so the new line's
    // colour can be traced to it.
    m.screen().at(24, 79).attr = 0x5A;
    set_cursor(24, 79);
    tty("!");
    EXPECT_EQ(cursor(), std::make_pair(24, 0));
    // The character was written at row 24 before the wrap scrolled the page, so it is found one
    // row higher.
    EXPECT_EQ(row_text(23, 79, 1), "!");
    EXPECT_EQ(row_text(0, 0, 1), "B") << "the whole page moved up";
    EXPECT_EQ(row_text(24), std::string(80, ' '));
    EXPECT_EQ(cell(24, 0).attr, 0x5A) << "the new line takes the attribute under the cursor";
    // A line feed on the bottom row scrolls again, bringing the original row 2 ('C') to the top.
    tty("\n");
    EXPECT_EQ(row_text(0, 0, 1), "C");
    EXPECT_EQ(cursor(), std::make_pair(24, 0));
}

TEST_F(VideoTest, ChangesReachTheFrontEnd) {
    const uint64_t generation = m.screen().generation;
    const int changes = fe.screen_changes;
    write(0x09, 'q', 0x07, 1);
    set_cursor(1, 1);
    // The write and the cursor move count as one change each, so a front end also hears of a
    // cursor that moves without any text changing.
    EXPECT_EQ(m.screen().generation, generation + 2);
    EXPECT_EQ(fe.screen_changes, changes + 2);
}

}  // namespace
