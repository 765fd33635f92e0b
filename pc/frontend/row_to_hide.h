// Which row of the 25 a terminal of 24 lines leaves out: the first or the
// last, whichever changed least recently, so that what a program wrote last
// (a prompt or a message on the bottom row, say) stays in view.
//
// When a row changed is judged only at the moments the program stops to wait,
// for a key or for a device: a row changed at such a moment when its cells,
// characters and attributes, differ from what they were at the moment before.
// So a write that puts back what was there is no change, nor is a screen
// cleared and painted again with the same text; and rows that changed between
// the same two moments (painted together) changed equally recently. Judging
// at each write instead would let the order in which a program paints its
// screen decide, and judging at each redraw would let the terminal's speed.
//
// The choice: a blank row (blank characters on black) before one that shows
// something; else the one that changed least recently; on a tie the last row.
#pragma once

#include <array>
#include <cstdint>

#include "pc/core/text_screen.h"

namespace pc {

class RowToHide {
public:
    static constexpr int kFirst = 0;
    static constexpr int kLast = TextScreen::kRows - 1;

    // The program waits: takes note of what changed since it last did. True
    // when the row to hide is now the other one.
    bool settle(const TextScreen& s);

    int row() const { return row_; }

private:
    using Row = std::array<Cell, TextScreen::kCols>;

    std::array<Row, 2> seen_{};             // the first and the last row at the last moment
    std::array<uint64_t, 2> changed_at_{};  // the moment each changed at
    uint64_t moment_ = 0;
    int row_ = kLast;
};

}  // namespace pc
