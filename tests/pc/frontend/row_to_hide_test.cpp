#include "pc/frontend/row_to_hide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kTop = pc::RowToHide::kFirst;
constexpr int kBottom = pc::RowToHide::kLast;

// One write of the program: `text` from column 0 of `row`, or, with no text,
// the whole row blanked as a scroll or clear does.
struct Write {
    int row;
    const char* text = nullptr;
    uint8_t attr = 0x07;
};

void apply(pc::TextScreen& s, const Write& w) {
    if (!w.text) {
        for (int col = 0; col < pc::TextScreen::kCols; ++col) s.at(w.row, col) = {};
        return;
    }
    for (size_t i = 0; w.text[i]; ++i) s.at(w.row, static_cast<int>(i)) = {static_cast<uint8_t>(w.text[i]), w.attr};
}

// Catches a row judged by its writes rather than its cells (a repaint of the
// same text, a change undone), a tie not given to the last row, and a blank
// row kept in view.
TEST(RowToHide, HidesTheEdgeRowThatChangedLeastRecentlyABlankOneFirst) {
    struct Case {
        const char* name;
        std::vector<std::vector<Write>> moments;  // the writes before each wait
        std::vector<int> hidden;                  // the row hidden after each wait
    };
    const Case cases[] = {
        {"a blank screen: the last row", {{}}, {kBottom}},
        {"the bottom written, the top blank", {{{kBottom, "[F9]..Return", 0x70}}}, {kTop}},
        {"the top written, the bottom blank", {{{kTop, "Title"}}}, {kBottom}},
        {"both painted together: a tie, the last row", {{{kTop, "Title"}, {kBottom, "Notice"}}}, {kBottom}},
        {"a prompt on the bottom after the paint, then the top changed",
         {{{kTop, "Title"}, {kBottom, "Notice"}}, {{kBottom, "Prompt"}}, {{kTop, "Other"}}},
         {kBottom, kTop, kBottom}},
        {"the bottom written again with what it holds is no change",
         {{{kTop, "Title"}, {kBottom, "Notice"}}, {{kTop, "Other"}}, {{kBottom, "Notice"}}},
         {kBottom, kBottom, kBottom}},
        {"a screen cleared and painted again the same is no change",
         {{{kTop, "Title"}, {kBottom, "Notice"}},
          {{kBottom, "Prompt"}},
          {{kTop}, {kBottom}, {kTop, "Title"}, {kBottom, "Prompt"}}},
         {kBottom, kTop, kTop}},
        {"an attribute alone is a change",
         {{{kTop, "Title"}, {kBottom, "Notice"}}, {{kBottom, "Notice", 0x70}}},
         {kBottom, kTop}},
        {"a change undone before the wait is no change",
         {{{kTop, "Title"}, {kBottom, "Notice"}}, {{kBottom, "Alert!"}, {kBottom, "Notice"}}},
         {kBottom, kBottom}},
        {"a message on the bottom that clears",
         {{{kTop, "Title"}}, {{kBottom, "All capacity allocated."}}, {{kBottom}}},
         {kBottom, kTop, kBottom}},
        {"a row blanked last still goes first", {{{kTop, "Title"}, {kBottom, "Notice"}}, {{kTop}}}, {kBottom, kTop}},
        {"blanks in reverse video show", {{{kBottom, "    ", 0x70}}}, {kTop}},
        {"both blank: the one that changed least recently",
         {{{kTop, "Title"}, {kBottom, "Notice"}}, {{kTop}}, {{kBottom}}},
         {kBottom, kTop, kTop}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::TextScreen s;
        pc::RowToHide hide;
        ASSERT_EQ(c.moments.size(), c.hidden.size());
        for (size_t i = 0; i < c.moments.size(); ++i) {
            SCOPED_TRACE("wait " + std::to_string(i + 1));
            const int before = hide.row();
            for (const Write& w : c.moments[i]) apply(s, w);
            const bool moved = hide.settle(s);
            EXPECT_EQ(hide.row(), c.hidden[i]);
            EXPECT_EQ(moved, hide.row() != before);
        }
    }
}

}  // namespace
