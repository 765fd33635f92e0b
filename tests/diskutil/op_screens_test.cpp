// The screens of View, Create, Delete and the quick format as the user sees
// them: each text at its row and column, in its attribute.
#include "tests/diskutil/ops_fixture.h"

using namespace otest;

namespace {

// A table's LBA is its cylinder times this: with 64 heads and 32 sectors it is 2048, so cylinder 5
// begins at sector 10240.
constexpr uint32_t kCyl = kHeads * kSectors;

// A primary on cylinders 0-4 and the extended partition over 5-19, with
// logical drives on 5-8 and 9-19 (C: D: E:), or none.
void layout(const std::string& path, bool logicals) {
    // The primary starts at head 1, which leaves the first track to the table. The extended entry
    // starts at head 0, because the first table of the chain sits in its first sector.
    write_sector(path, 0, table_sector({{0x06, 0, 1, 1, 4, 63, 32}, {0x05, 5, 0, 1, 19, 63, 32}}));
    if (!logicals) return;
    write_sector(path, 5 * kCyl,
                 table_sector({{0x01, 5, 1, 1, 8, 63, 32}, {0x05, 9, 0, 1, 19, 63, 32}}, 5 * kCyl, 5 * kCyl));
    // No second entry here: the missing link ends the chain at E:.
    write_sector(path, 9 * kCyl, table_sector({{0x04, 9, 1, 1, 19, 63, 32}}, 9 * kCyl));
}

// One run of cells on the 80-column screen, rows and columns counted from 0. Blanks in the text
// count too, so a string of spaces demands that the cells were erased.
struct Text {
    int row, column;
    std::string text;
    uint8_t attr;
};

// Indexes the program's own message table, so a reworded message does not break these cases, but a
// moved index does.
std::string msg(int n) { return MsgPtr[n]; }

TEST(OperationScreens, TextsStandWhereAndHowTheUserSeesThem) {
    const struct {
        const char* name;
        bool logicals;
        std::initializer_list<uint16_t> keys;  // the screen is read where the script ends
        std::vector<Text> texts;
    } cases[] = {
        {"Create: the offered size and the size field", false, {KEY_F3},
         {{5, 26, msg(4), ATR_BRIGHT}, {20, 17, "Available : ", ATR_NORMAL}, {20, 31, "16", ATR_BRIGHT},
          {20, 34, "M", ATR_NORMAL}, {20, 37, "Setting Capacity : ", ATR_NORMAL}, {20, 58, "16", ATR_BRIGHT},
          {20, 61, "M", ATR_NORMAL}, {24, 54, msg(5), ATR_REVERSE}}},
        {"Delete: the prompt lines", true, {KEY_F4},
         {{5, 26, msg(17), ATR_BRIGHT}, {21, 34, msg(18), ATR_NORMAL}, {24, 1, msg(19), ATR_REVERSE},
          {24, 54, msg(5), ATR_REVERSE}}},
        {"Delete: a letter chosen", true, {KEY_F4, ch('d')},
         {{21, 34, std::string(16, ' '), ATR_NORMAL}, {22, 10, msg(10), ATR_WARNING}, {23, 10, "Drive ", ATR_NORMAL},
          {23, 16, "D:", ATR_BRIGHT}, {23, 18, msg(11).substr(8), ATR_NORMAL}, {24, 56, msg(12), ATR_REVERSE}}},
        {"Delete: a removal marked in the list", true, {KEY_F4, ch('e'), KEY_ENTER},
         {{10, 20, "E:", ATR_BRIGHT}, {10, 25, msg(16), ATR_BRIGHT}, {21, 34, msg(18), ATR_NORMAL}}},
        {"Delete: the primary refused while others remain", true, {KEY_F4, ch('c'), KEY_ENTER},
         {{24, 1, msg(15), ATR_NORMAL}}},
        {"Delete: everything deleted with F1", true, {KEY_F4, KEY_F1, 0x1579},
         {{24, 13, msg(14), ATR_REVERSE}, {24, 67, std::string(13, ' '), ATR_NORMAL}}},
        {"Quick format: the warning", true, {KEY_ALT_F10},
         {{12, 11, msg(44), ATR_WARNING}, {13, 11, msg(45), ATR_NORMAL}, {14, 11, msg(46), ATR_NORMAL}}},
        {"View: the list", true, {KEY_F5},
         {{5, 32, msg(21), ATR_BRIGHT}, {7, 0, msg(24), ATR_BRIGHT}, {8, 0, "  1       0    4", ATR_NORMAL},
          {8, 20, "C:", ATR_BRIGHT}, {8, 25, "  5   No", ATR_NORMAL}, {10, 0, "  3       9   19", ATR_NORMAL},
          {10, 20, "E:", ATR_BRIGHT}, {10, 25, " 11   No", ATR_NORMAL}, {24, 25, msg(22), ATR_REVERSE}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpsRig rig(20);
        // Has to follow the constructor, which rewrites the whole image with its pattern. Without
        // logical drives, sector 10240 keeps that pattern and ends in 5Ah 5Ah, not in a table
        // signature.
        layout(rig.path, c.logicals);
        rig.start();
        rig.keys(c.keys);
        // The script runs out while the program waits for another key, so the screen read below is
        // the one the last scripted key left.
        EXPECT_EQ(rig.run(), kStillWaiting);
        for (const Text& t : c.texts) {
            SCOPED_TRACE(testing::Message() << "row " << t.row << ", column " << t.column << ": \"" << t.text << "\"");
            std::string shown = rig.row(t.row);
            // Padding to the full width keeps substr from throwing when a row is shorter than the
            // column, and lets expected blanks match at the end of a row.
            shown.resize(80, ' ');
            EXPECT_EQ(shown.substr(static_cast<size_t>(t.column), t.text.size()), t.text);
            for (size_t i = 0; i < t.text.size(); ++i)
                EXPECT_EQ(rig.attr(t.row, t.column + static_cast<int>(i)), t.attr) << "column " << t.column + i;
        }
    }
}

}  // namespace
