/*
 * Compares the first and last screen rows with copies kept from the previous call, stamps changed
 * ones with a call counter, then picks the row to hide.
 */
#include "pc/frontend/row_to_hide.h"

#include <algorithm>

namespace pc {

namespace {

bool same(const Cell& a, const Cell& b) { return a.ch == b.ch && a.attr == b.attr; }

// Shows nothing: blank characters, and no background colour behind them.
bool blank(const Cell& c) { return (c.ch == ' ' || c.ch == 0x00 || c.ch == 0xFF) && (c.attr & 0x70) == 0; }

}  // namespace

bool RowToHide::settle(const TextScreen& s) {
    ++moment_;
    std::array<bool, 2> blank_now{};
    for (size_t i = 0; i < 2; ++i) {
        const int row = i == 0 ? kFirst : kLast;
        const Cell* now = &s.at(row, 0);
        if (!std::equal(seen_[i].begin(), seen_[i].end(), now, same)) {
            std::copy_n(now, TextScreen::kCols, seen_[i].begin());
            changed_at_[i] = moment_;
        }
        // The copy matches the screen here, whether or not it was just refreshed.
        blank_now[i] = std::all_of(seen_[i].begin(), seen_[i].end(), blank);
    }
    const int before = row_;
    // When both or neither are blank, stamps decide: 5 and 9 hide the first row, 9 and 9 the last.
    if (blank_now[0] != blank_now[1]) row_ = blank_now[0] ? kFirst : kLast;
    else row_ = changed_at_[0] < changed_at_[1] ? kFirst : kLast;
    return row_ != before;
}

}  // namespace pc
