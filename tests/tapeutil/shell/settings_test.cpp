// The prompt line and its editor, the setting commands and the fields of the
// Disk and Tape frames.
#include <cstring>

#include "tapeutil/shell/screen.h"
#include "tests/tapeutil/shell/shell_fixture.h"

using namespace shelltest;

namespace {

struct Edit {
    const char* typed;
    // What is stored is in upper case, while the prompt line shows the letters as they were typed.
    const char* stored;
    const char* echoed;  // the prompt line just before Enter or Esc
};

TEST(Prompt, EditorTakesSizeMinusOneCharactersWithoutBlanks) {
    // The volume name takes eleven characters, so of thirteen letters the l and m are dropped.
    // Left deletes like Backspace: "abc" Left "d" gives "abd". On an empty line both do nothing.
    // Esc, or Enter with nothing typed, leaves the old name VOL0.
    const Edit cases[] = {
        {"\"abcdefghijklm\"", "ABCDEFGHIJK", "Volume Name: abcdefghijk"},
        {"\"a b\"", "AB", "Volume Name: ab"},
        {"\"abc\" Left \"d\"", "ABD", "Volume Name: abd"},
        {"\"abc\" Backspace Backspace", "A", "Volume Name: a"},
        {"Backspace Left \"x\"", "X", "Volume Name: x"},
        {"\"abc\" Right Tab Up Ctrl-A \"d\"", "ABD", "Volume Name: abd"},  // Ctrl-A is Left
        {"\"abc\" Esc", "VOL0", "Volume Name: abc"},
        {"", "VOL0", "Volume Name:"},
    };
    Folder f;
    for (const Edit& c : cases) {
        SCOPED_TRACE(c.typed);
        Rig r(f);
        r.type("b f v");
        r.type(c.typed);
        // A case that contains Esc already brings the key that closes the prompt. An Enter after
        // it would go to the menu and open the selected item.
        const bool esc = std::strstr(c.typed, "Esc") != nullptr;
        if (!esc) r.type("Enter");
        r.before_key(4, [&r] {  // the prompt is up, nothing typed yet
            EXPECT_FALSE(r.m_.screen().cursor_hidden());
            EXPECT_EQ(r.m_.screen().cursor_row, 4);
            // The text "Volume Name:" fills columns 2 to 13 and the blank is column 14.
            EXPECT_EQ(r.m_.screen().cursor_col, 15) << "one blank after the prompt";
        });
        const std::string echoed = c.echoed;
        // Set on the last key of the script, the Enter or Esc, because that key blanks the line.
        // The expected text is captured by value.
        r.before_key(r.fe_.script.size(), [&r, echoed] { EXPECT_EQ(rtrim(r.cells(4, 2, 78)), echoed); });
        EXPECT_EQ(r.run(), kStillWaiting);
        EXPECT_STREQ(settings.volume_name, c.stored);
        EXPECT_EQ(rtrim(r.cells(7, 61, 72)), c.stored);
        EXPECT_EQ(rtrim(r.cells(4, 2, 78)), "") << "the prompt line is blanked";
        EXPECT_TRUE(r.m_.screen().cursor_hidden());
        EXPECT_EQ(bar(r), "DISK PATH SUB-DIR FILE VOL-NAME APPEND GO") << "back at the node";
    }
}

struct Setting {
    const char* keys;
    // A drive letter in file mode, or the number of the physical drive in image mode, which can be
    // 0.
    uint8_t selector;  // first byte of the path
    uint16_t image_mode;
    const char* path_rest;  // the path from its root backslash
    const char* disk_field;
    // Null for a path longer than its field. The field is then compared with the first 30
    // characters of path_rest.
    const char* path_field;
};

TEST(Settings, DiskDriveIdAndPath) {
    // Every backslash is doubled for C++ and once more for the key script, so four in the source
    // are one typed key.
    const std::string forty = "ABCDEFGHIJ\\\\KLMNOPQRS\\\\TUVWXYZ012\\\\3456789";  // 40 characters typed
    const std::string forty_stored = "\\ABCDEFGHIJ\\KLMNOPQRS\\TUVWXYZ012\\3456789";
    const std::string typed_forty = "b f p \"" + forty + "\" Enter";
    // A bad entry ("3" as a letter, "8G" as a number) or an empty one leaves the drive as it was.
    // The case with two drives goes from 80h to C and shows that the letter ends image mode while
    // the path set in between is kept. A path typed without a leading backslash gets one, and a
    // new path replaces the old one instead of being added to it.
    const Setting cases[] = {
        {"b f d \"d\" Enter", 'D', 0, "\\", "D  ", "\\"},
        {"b f d \"3\" Enter", 'C', 0, "\\", "C  ", "\\"},
        {"b f d Enter", 'C', 0, "\\", "C  ", "\\"},
        {"b i d \"80\" Enter", 0x80, 1, "\\", "80H", "\\"},
        {"b i d \"8G\" Enter", 'C', 0, "\\", "C  ", "\\"},
        {"b i d \"0\" Enter", 0x00, 1, "\\", "00H", "\\"},
        {"b i d \"a1\" Enter", 0xA1, 1, "\\", "A1H", "\\"},
        {"b i d \"80\" Enter Esc f p \"x\" Enter d \"c\" Enter", 'C', 0, "\\X", "C  ", "\\X"},
        {"b f p \"\\\\data\\\\old\" Enter", 'C', 0, "\\DATA\\OLD", "C  ", "\\DATA\\OLD"},
        {"b f p \"data\\\\old\" Enter", 'C', 0, "\\DATA\\OLD", "C  ", "\\DATA\\OLD"},
        {"b f p \"data\\\\\" Enter", 'C', 0, "\\DATA\\", "C  ", "\\DATA\\"},
        {"b f p \"data\" Enter p \"\\\\\" Enter", 'C', 0, "\\", "C  ", "\\"},
        {typed_forty.c_str(), 'C', 0, forty_stored.c_str(), "C  ", nullptr},
    };
    Folder f;
    for (const Setting& c : cases) {
        SCOPED_TRACE(c.keys);
        Rig r(f);
        r.type(c.keys);
        EXPECT_EQ(r.run(), kStillWaiting);
        // Without the cast a drive number such as 80h would be negative where char is signed, and
        // would not match.
        EXPECT_EQ(static_cast<uint8_t>(settings.path[0]), c.selector);
        EXPECT_EQ(settings.image_mode, c.image_mode);
        // The comparison starts after the selector, because drive number 0 is a zero byte and
        // would end the string at once.
        EXPECT_STREQ(settings.path + 1, (std::string(":") + c.path_rest).c_str());
        EXPECT_EQ(r.cells(7, 8, 10), c.disk_field);
        EXPECT_EQ(rtrim(r.cells(8, 8, 37)), c.path_field ? c.path_field : std::string(c.path_rest).substr(0, 30));
        EXPECT_EQ(r.cells(8, 38, 38), "\xBA") << "the frame stays whole";
    }
}

TEST(Settings, FilesVolumeNameAndTheFlags) {
    Folder f;
    Rig r(f);
    r.type("b f f \"*.txt\" Enter v \"nightly\" Enter s n Esc a y Esc");
    // Key 22 is the a that opens APPEND. SUB-DIR is YES at the start, so this is where the NO can
    // be seen before the script sets it to YES again.
    r.before_key(22, [&r] {  // SUB-DIR NO chosen, APPEND not yet
        EXPECT_EQ(r.cells(7, 33, 35), "NO ");
        EXPECT_EQ(r.cells(8, 75, 77), "NO ");
    });
    r.type("s y");
    EXPECT_EQ(r.run(), kStillWaiting);
    EXPECT_STREQ(settings.file_spec, "*.TXT");
    EXPECT_EQ(rtrim(r.cells(9, 9, 20)), "*.TXT");
    EXPECT_STREQ(settings.volume_name, "NIGHTLY");
    EXPECT_EQ(settings.append, 1);
    EXPECT_EQ(r.cells(8, 75, 77), "YES");
    EXPECT_EQ(settings.subdirs, 1);
    EXPECT_EQ(r.cells(7, 33, 35), "YES");
}

TEST(Settings, SharedByEveryBranch) {
    Folder f;
    Rig r(f);
    // The path is set under BACKUP and looked at under LIST: two Esc lead from the file node back
    // to the main bar.
    r.type("b f p \"work\" Enter Esc Esc l d");
    r.run();
    EXPECT_EQ(bar(r), "DISK PATH SUB-DIR FILE GO");
    EXPECT_EQ(rtrim(r.cells(8, 8, 37)), "\\WORK");
    EXPECT_STREQ(settings.path, "C:\\WORK");
}

TEST(Settings, ParseHex) {
    const struct {
        const char* text;
        // Wider than the 16 bits of a result, so that -1 can mean a bad character and stay apart
        // from FFFFh. Of more than four digits the last four count: 12345 gives 2345h. An empty
        // text is 0 and not an error.
        int32_t value;
    } cases[] = {{"", 0},       {"0", 0},      {"80", 0x80},    {"ff", 0xFF}, {"FfA0", 0xFFA0},
                 {"12345", 0x2345}, {"8G", -1}, {" 1", -1},     {"-1", -1}};
    for (const auto& c : cases) EXPECT_EQ(parse_hex(c.text), c.value) << '"' << c.text << '"';
}

TEST(Fields, VolumeIdLeavesNoDigitsBehindAndTheVolumeType) {
    Folder f;
    Rig r(f);
    settings.volume_id = 65535;
    show_volume_id();
    EXPECT_EQ(r.cells(8, 59, 65), "65535  ");
    // The number gets shorter at each step, from five digits to two to one, so any digit that is
    // not blanked would show up in the next comparison.
    settings.volume_id = 12;
    show_volume_id();
    settings.volume_id = 0;
    show_volume_id();
    EXPECT_EQ(r.cells(8, 59, 65), "0      ");
    show_volume_type(1);
    EXPECT_EQ(r.cells(9, 61, 65), "Image");
    show_volume_type(0);
    EXPECT_EQ(r.cells(9, 61, 65), "File ");
}

TEST(Fields, YesNoQuestionCountsOnlyOneYAsYes) {
    const struct {
        const char* typed;
        int yes;
    } cases[] = {{"\"y\" Enter", 1}, {"\"Y\" Enter", 1}, {"\"n\" Enter", 0}, {"Enter", 0}, {"Esc", 0},
                 {"\"y\" Esc", 0},   {"\"yy\" Enter", 1}, {"\"j\" Enter", 0}};
    Folder f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Rig r(f);
        r.type(c.typed);
        // Neither of the two answers, so a question that used up the script without returning
        // fails the comparison below.
        int yes = -1;
        try {
            yes = ask_yes_no("Are you sure? [Y/N]");
        } catch (const pc::ScriptExhausted&) {
        }
        EXPECT_EQ(yes, c.yes);
        EXPECT_EQ(r.bells(), 1u);
    }
}

}  // namespace
