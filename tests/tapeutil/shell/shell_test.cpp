// Start-up, the screen, the menu tree and its keys, breaks, QUIT and the tape
// options, with the program run on a virtual PC.
#include <array>
#include <cstring>

#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/shell/shell.h"
#include "tests/tapeutil/shell/shell_fixture.h"

using namespace shelltest;

namespace {

// The 25 rows of the screen, with row 0 as the top border; row numbers in the tests count the same
// way. Blanks at the ends of lines are cut, and the borders are UTF-8 here, whereas cells() gives
// the raw bytes of the screen.
const char* const start_screen = R"(
╔═════════════════════════════ [Command] ══════════════════════════════════════╗
║ BACKUP RESTORE VERIFY LIST MACRO OPTIONS QUIT                     READY      ║
║ FILE IMAGE                                                                   ║
║                                                                              ║
║                                                                              ║
╚══════════════════════════════════════════════════════════════════════════════╝
╔══════════════ [Disk] ═══════════════╗       ╔════════════ [Tape] ════════════╗
║ Disk: C               Sub-dir: YES  ║       ║ Volume Name: VOL0              ║
║ Path: \                             ║       ║ Volume ID: 0       Append: NO  ║
║ Files: *.*            Mac:          ║       ║ Volume Type: File              ║
╚═════════════════════════════════════╝       ╚════════════════════════════════╝
╔═════════════════════════════ [Message] ══════════════════════════════════════╗
║                                                                              ║
║                                                                              ║
║ Tape Backup and Restore Utility Version 2.41                                 ║
║ Dravlin Portable SCSI System: tape backup through the parallel port          ║
║ For Intel 80286 or Above Class PC                                            ║
║                                                                              ║
║                                                                              ║
║                                                                              ║
║                                                                              ║
║                                                                              ║
╚══════════════════════════════════════════════════════════════════════════════╝
Tape Backup and Restore Utility Version 2.41
Dravlin Portable SCSI System: tape backup through the parallel port
)";

// The raw string above begins with the line break after its opening parenthesis, so one is put in
// front here to match.
std::string screen_of(const pc::TextScreen& s) { return "\n" + pc::screen_text(s); }

TEST(StartUp, ScreenAtTheFirstKey) {
    Folder f;
    Rig r(f);
    EXPECT_EQ(r.run(), kStillWaiting);
    // One wait means that the program asked for no key before the menu was up, so waits[0] is the
    // finished start screen.
    ASSERT_EQ(r.fe_.waits.size(), 1u);
    const pc::TextScreen& s = r.fe_.waits[0];
    EXPECT_EQ(screen_of(s), start_screen);
    EXPECT_TRUE(s.cursor_hidden());
    EXPECT_EQ(r.bells(), 0u);
    struct Spot {
        int row, col;
        uint8_t attr;
        const char* what;
    };
    // Text alone cannot show which word is selected. 70h is reverse, 0Fh bright and 07h normal.
    // RESTORE begins at column 9: its first letter is bright as the hot key, and the next one is
    // normal.
    const Spot spots[] = {
        {0, 30, 0x70, "frame title"}, {11, 40, 0x70, "frame title end"}, {0, 41, 0x07, "border after the title"},
        {1, 2, 0x70, "BACKUP selected"}, {1, 9, 0x0F, "R of RESTORE"},   {1, 10, 0x07, "rest of RESTORE"},
        {1, 43, 0x0F, "Q of QUIT"},       {1, 68, 0x70, "READY"},         {1, 72, 0x70, "READY"},
        {14, 2, 0x0F, "title block"},     {23, 0, 0x0F, "program title"}, {24, 0, 0x0F, "notice line"},
        {7, 2, 0x07, "label"},
    };
    for (const Spot& p : spots) EXPECT_EQ(s.at(p.row, p.col).attr, p.attr) << p.what;
}

TEST(StartUp, BarOfTheOptionsNodeShowsItsHotKeysBright) {
    Folder f;
    Rig r(f);
    r.type("o");
    r.run();
    EXPECT_EQ(bar(r), "reWIND ERASE RESET");
    EXPECT_EQ(help(r), "Rewind and retension tape.");
    std::string attrs;
    // One letter for each cell: r for reverse, B for bright, a dot for anything else. ERASE begins
    // at column 9 and RESET at column 15, which are the two B in the expected string.
    for (int c = 2; c <= 20; ++c) attrs += r.attr(1, c) == 0x70 ? 'r' : r.attr(1, c) == 0x0F ? 'B' : '.';
    EXPECT_EQ(attrs, "rrrrrr.B.....B.....") << "reWIND reverse with no bright W, E and R bright";
    // RESET ends at column 19. The main bar was longer, so everything up to the status field at
    // column 68 must have been blanked.
    EXPECT_EQ(r.cells(1, 20, 67), std::string(48, ' ')) << "the longer bar before it is gone";
}

struct Walk {
    const char* keys;
    const char* bar;
    const char* highlighted;
    // For an item that opens a submenu this is the bar of that submenu; for a command it is a
    // sentence of its own.
    const char* help;
};

TEST(Menu, WalkOfTheTree) {
    const char* main_bar = "BACKUP RESTORE VERIFY LIST MACRO OPTIONS QUIT";
    // The selection wraps at both ends, so Left from BACKUP gives QUIT and seven Rights come back
    // to BACKUP. Ctrl-A and Ctrl-B act as Left and Right. Keys with no meaning at a node change
    // nothing. After Esc the item that was opened is still selected, but a YES NO node opened
    // again starts at YES, as "b f s n Esc S" shows.
    const Walk cases[] = {
        {"Left", main_bar, "QUIT", "Exit tape operation."},
        {"Left Right", main_bar, "BACKUP", "FILE IMAGE"},
        {"Right Right Right Right Right Right Right", main_bar, "BACKUP", "FILE IMAGE"},
        {"Ctrl-A", main_bar, "QUIT", "Exit tape operation."},
        {"Ctrl-B Ctrl-B Ctrl-B", main_bar, "LIST", "DISK TAPE"},
        {"Up Down F1 Home x \"1\" Ctrl-Z", main_bar, "BACKUP", "FILE IMAGE"},
        {"Esc", main_bar, "BACKUP", "FILE IMAGE"},
        {"l", "DISK TAPE", "DISK", "DISK PATH SUB-DIR FILE GO"},
        {"L", "DISK TAPE", "DISK", "DISK PATH SUB-DIR FILE GO"},
        {"l t", "CONTENTS VOL-NAME", "CONTENTS", "VOL-NAME PATH SUB-DIR FILE GO"},
        {"l t Right", "CONTENTS VOL-NAME", "VOL-NAME", "List all volume names in the tape."},
        {"l t c", "VOL-NAME PATH SUB-DIR FILE GO", "VOL-NAME", "Which volume to list."},
        {"b f", "DISK PATH SUB-DIR FILE VOL-NAME APPEND GO", "DISK", "Which disk to backup."},
        {"b f Right", "DISK PATH SUB-DIR FILE VOL-NAME APPEND GO", "PATH", "Whick path to start from for backup."},
        {"b f s", "YES NO", "YES", "Backup with sub-directory."},
        {"b f s Esc", "DISK PATH SUB-DIR FILE VOL-NAME APPEND GO", "SUB-DIR", "YES NO"},
        {"b f s n", "YES NO", "NO", "Backup with non sub-directory."},
        {"b f s n Esc S", "YES NO", "YES", "Backup with sub-directory."},
        {"b f a Left", "YES NO", "NO", "Write data into the beginning of the tape."},
        {"b i", "DRIVE-ID VOL-NAME APPEND GO", "DRIVE-ID", "Which physical drive to backup."},
        {"b i a", "YES NO", "YES", "Append the data into the tape."},
        {"b Esc", main_bar, "BACKUP", "FILE IMAGE"},
        {"r Esc", main_bar, "RESTORE", "FILE IMAGE"},
        {"r i", "DRIVE-ID VOL-NAME GO", "DRIVE-ID", "Which physical drive to restore image."},
        {"r f s Right", "YES NO", "NO", "Restore with non sub-directory."},
        {"v f Left", "DISK PATH SUB-DIR FILE VOL-NAME GO", "GO", "Start verify operation."},
        {"v i Right", "DRIVE-ID VOL-NAME GO", "VOL-NAME", "Which volume to verify."},
        {"l d s Right", "YES NO", "NO", "List with non sub-directory."},
        {"m", "CREATE RUN", "CREATE", "Create a macro file."},
        {"Right Right Right Right Enter Right", "CREATE RUN", "RUN", "Load and run a macro file."},
        {"m Esc", main_bar, "MACRO", "CREATE RUN"},
        {"o Right", "reWIND ERASE RESET", "ERASE", "Erase tape contents."},
        {"o Left", "reWIND ERASE RESET", "RESET", "Reset tape controller."},
    };
    Folder f;
    for (const Walk& c : cases) {
        SCOPED_TRACE(c.keys);
        Rig r(f);
        r.type(c.keys);
        EXPECT_EQ(r.run(), kStillWaiting);
        EXPECT_EQ(bar(r), c.bar);
        EXPECT_EQ(highlighted(r), c.highlighted);
        EXPECT_EQ(help(r), c.help);
        EXPECT_EQ(status(r), "READY");
    }
}

TEST(Menu, TreeHasItsSizeAndEveryCommandItsOwnHelp) {
    build_menu_tables();
    // Running totals over the nodes in order: the entries passed so far and the commands met among
    // them. They give the expected place and number of the next one.
    int slots = 0, commands = 0;
    for (int n = 0; n < MENU_NODE_COUNT; ++n) {
        // The entries of all nodes lie one after another in menu_entries without gaps, so a node
        // has to start where the counts before it add up to. An item added to one node moves the
        // start of every later node.
        EXPECT_EQ(menu_nodes[n].first_entry, slots) << "node " << n;
        // A hot key belongs to the item at the same position, so there must be exactly as many
        // letters as items.
        EXPECT_EQ(std::strlen(menu_nodes[n].hot_keys), menu_nodes[n].count) << "node " << n;
        for (int i = 0; i < menu_nodes[n].count; ++i) {
            // An entry of 0 or more is the number of the node it opens. A negative one is a
            // command: the first in slot order is -1, the next -2, and so on.
            const int16_t e = menu_entries[slots + i];
            if (e >= 0) {
                EXPECT_EQ(menu_nodes[e].parent, n) << "node " << e << " opens from the node Esc goes back to";
            } else {
                EXPECT_EQ(-e, ++commands) << "commands are numbered in slot order";
            }
        }
        slots += menu_nodes[n].count;
    }
    EXPECT_EQ(slots, MENU_ENTRY_COUNT);
    EXPECT_EQ(commands, MENU_COMMAND_COUNT);
}

TEST(Menu, QuitByItsLetterInEitherCaseClearsTheScreen) {
    Folder f;
    for (const char* keys : {"q", "Q", "Left Enter"}) {
        SCOPED_TRACE(keys);
        Rig r(f);
        // The third way in reaches QUIT by wrapping left from BACKUP. All three must end with
        // status 0 and not by running out of keys.
        r.type(keys);
        EXPECT_EQ(r.run(), 0);
        // Blanks at line ends are cut, so a cleared screen is 25 empty lines.
        EXPECT_EQ(pc::screen_text(r.m_.screen()), std::string(25, '\n'));
        EXPECT_FALSE(r.m_.screen().cursor_hidden());
    }
}

// Each GO of the archive reaches its command: on a blank tape the backups and
// the restore ask first, the others end at the tape's blank start.
TEST(Menu, ArchiveCommandsRunFromTheirMenus) {
    Folder f;
    const struct {
        const char* keys;
        int row;
        const char* text;
    } cases[] = {
        {"b f g", 4, "Are you sure? [Y/N]"}, {"b i g", 4, "Are you sure? [Y/N]"},
        {"r f g", 4, "Are you sure? [Y/N]"}, {"r i g", 4, "Are you sure? [Y/N]"},
        {"v f g", 21, "Blank check."},       {"v i g", 21, "Blank check."},
        {"l d g", 21, "0 File(s) listed."},  {"l t v", 21, "Tape rewinding..."},
        {"l t c g", 21, "Blank check."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Rig r(f);
        r.type(c.keys);
        // The result is not looked at. A command that asks ends with the question still on row 4
        // because there is no key left to answer it, and the others leave their text on row 21,
        // the newest line of the message pane.
        r.run();
        EXPECT_NE(r.cells(c.row, 0, 79).find(c.text), std::string::npos) << r.cells(c.row, 0, 79);
    }
}

// ---- Breaks ----

TEST(Break, AtTheMenuRepaintsAndShowsTheSameNodeAndItem) {
    Folder f;
    Rig r(f);
    r.type("b f Right Ctrl-C");
    EXPECT_EQ(r.run(), kStillWaiting);
    // The start screen is the model for the repainted one. Rows 14 to 16 held the program title,
    // so they are replaced by the empty row 13.
    std::vector<std::string> expect = Rig::lines(r.fe_.waits[0]);
    for (int row = 14; row <= 16; ++row) expect[static_cast<size_t>(row)] = expect[13];  // the title is not shown again
    const std::vector<std::string> now = Rig::lines(r.m_.screen());
    // Begins at row 3, because the bar and the help line belong to another node than on the start
    // screen. Those are checked on their own below.
    for (int row = 3; row < 25; ++row) EXPECT_EQ(now[static_cast<size_t>(row)], expect[static_cast<size_t>(row)]) << row;
    EXPECT_EQ(bar(r), "DISK PATH SUB-DIR FILE VOL-NAME APPEND GO");
    EXPECT_EQ(highlighted(r), "PATH");
    EXPECT_EQ(status(r), "READY");
    EXPECT_EQ(interrupted, 0) << "cleared before the next key";
}

TEST(Break, AtAPromptDropsItAndTheLoopGoesOn) {
    Folder f;
    Rig r(f);
    r.type("b f p \"abc\" Ctrl-C");
    // Shows that the menu takes keys again. Right moves off PATH, the p opens it by its letter,
    // and the new entry has to be X alone, without the abc that was dropped.
    r.type("Right \"p\" \"x\" Enter");
    r.before_key(8, [&r] {  // waiting for the key after Ctrl-C
        // The whole row is compared, frame included, so a prompt wiped too far would show as well.
        EXPECT_EQ(r.row(4), "║                                                                              ║");
        EXPECT_TRUE(r.m_.screen().cursor_hidden());
        EXPECT_EQ(highlighted(r), "PATH");
        EXPECT_STREQ(settings.path, "C:\\");
    });
    EXPECT_EQ(r.run(), kStillWaiting);
    EXPECT_STREQ(settings.path, "C:\\X");
    EXPECT_EQ(rtrim(r.cells(8, 8, 37)), "\\X");
}

// ---- Memory ----

TEST(StartUp, TwoBlocksOf64512BytesOrInsufficientMemory) {
    struct Case {
        uint32_t free_bytes;
        bool runs;
    };
    // Each block is 4,032 paragraphs behind a paragraph of DOS's own.
    const Case cases[] = {{2 * 4033 * 16, true}, {2 * 4033 * 16 - 16, false}, {4033 * 16 - 16, false}, {64 * 1024, false}};
    Folder f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free_bytes);
        Rig r(f, {.free_memory_bytes = c.free_bytes});
        if (c.runs) {
            EXPECT_EQ(r.run(), kStillWaiting);
            continue;
        }
        // Too little memory ends the program with status 0 as well, so it is the message and the
        // missing wait for a key that tell this from a run that worked.
        EXPECT_EQ(r.run(), 0);
        EXPECT_TRUE(r.fe_.waits.empty());
        std::string expect(25, '\n');
        // Put in front of the first line break, so the message must stand on the top row of a
        // screen that is otherwise empty.
        expect.insert(0, "Insufficient memmory");
        EXPECT_EQ(pc::screen_text(r.m_.screen()), expect);
        EXPECT_FALSE(r.m_.screen().cursor_hidden());
    }
}

// ---- Tape options ----

std::vector<uint8_t> block(uint8_t fill) { return std::vector<uint8_t>(512, fill); }

TEST(TapeOptions, RewindRetensionsFromWhereverTheTapeStands) {
    Folder f;
    Rig r(f);
    r.type("o w");
    // The records are written while the menu waits for the w. By then the start-up is over, so it
    // cannot have moved the tape, and the tape stands behind two records when the rewind begins.
    r.before_key(2, [&r] {
        r.drive().medium().write_record(block(1));
        r.drive().medium().write_record(block(2));
    });
    r.run();
    EXPECT_EQ(r.drive().medium().position_bytes(), 0u);
    // The records are still there, so this was a rewind and not an erase.
    EXPECT_GT(r.drive().medium().size_bytes(), 0u);
    EXPECT_EQ(rtrim(r.cells(21, 2, 78)), "Tape rewinding...");
    EXPECT_EQ(highlighted(r), "reWIND");
    EXPECT_EQ(r.bells(), 0u);
}

TEST(TapeOptions, EraseOnlyAfterYes) {
    struct Case {
        const char* answer;
        bool erased;
    };
    const Case cases[] = {{"\"y\" Enter", true}, {"\"Y\" Enter", true}, {"\"n\" Enter", false},
                          {"Enter", false},      {"Esc", false},       {"\"y\" Esc", false},
                          {"\"x\" Enter", false}};
    Folder f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Rig r(f);
        r.type("o e");
        r.type(c.answer);
        // Key 2 is the e. The tape gets a record and a filemark and is left standing behind them,
        // so both its size and its position tell whether the erase ran.
        r.before_key(2, [&r] {
            r.drive().medium().write_record(block(1));
            r.drive().medium().write_filemark();
        });
        // Key 3 is the first key of the answer, or the Enter or Esc itself, so the question has to
        // be on the screen by then.
        r.before_key(3, [&r] { EXPECT_EQ(rtrim(r.cells(4, 2, 78)), "Are you sure? [Y/N]"); });
        r.run();
        // Both sides are booleans: the tape must be empty after a yes and must still hold its data
        // after any other answer.
        EXPECT_EQ(r.drive().medium().size_bytes() == 0, c.erased);
        EXPECT_EQ(r.drive().medium().position_bytes() == 0, c.erased) << "not even rewound without a yes";
        EXPECT_EQ(rtrim(r.cells(21, 2, 78)), c.erased ? "Tape rewinding..." : "");
        EXPECT_EQ(r.bells(), 1u) << "the question's bell";
        EXPECT_EQ(highlighted(r), "ERASE");
    }
}

TEST(TapeOptions, ResetPutsTheDriveBackToItsPowerOnModeAndNotReWind) {
    Folder f;
    Rig r(f);
    r.type("o r");
    r.before_key(2, [&r] {
        // Changes the block size from the drive's own to 512 bytes. Without that, the 1,024 bytes
        // expected after the reset would prove nothing.
        ASSERT_EQ(tape_prepare(), 0);
        r.drive().medium().write_record(block(1));
        EXPECT_EQ(r.drive().block_bytes(), 512u);
    });
    r.run();
    EXPECT_EQ(highlighted(r), "RESET") << "r is RESET's key, not reWIND's";
    EXPECT_EQ(r.drive().block_bytes(), 1024u);
    // The record written above left the tape away from its start, so a position of 0 would mean
    // that r had run reWIND.
    EXPECT_GT(r.drive().medium().position_bytes(), 0u) << "no rewind";
    EXPECT_EQ(rtrim(r.cells(21, 2, 78)), "");
    EXPECT_EQ(reset_pending, 1);
}

TEST(TapeOptions, WithoutATapeDriveTheyRefuseWhileSettingsAndMacrosWork) {
    Folder f;
    Rig r(f, {.tape_drive = false});
    // The e is followed directly by the r of RESET. ERASE must refuse before it asks its question,
    // or the question would take that r as its answer.
    r.type("o w e r Esc b f v \"daily\" Enter Esc Esc m c \"mac\" Enter Ctrl-Z");
    r.before_key(2, [&r] {
        EXPECT_EQ(rtrim(r.cells(21, 2, 78)), "No tape drive attached.") << "said at start-up";
        EXPECT_EQ(r.bells(), 1u);
    });
    EXPECT_EQ(r.run(), kStillWaiting);
    // One line from the start-up and one from each of the three tape options, so the four lowest
    // rows of the pane read the same.
    for (int row = 18; row <= 21; ++row) EXPECT_EQ(rtrim(r.cells(row, 2, 78)), "No tape drive attached.") << row;
    // The same four, one bell for each refusal. A question from ERASE would have added a fifth.
    EXPECT_EQ(r.bells(), 4u);
    EXPECT_STREQ(settings.volume_name, "DAILY");
    EXPECT_EQ(rtrim(r.cells(7, 61, 72)), "DAILY");
    // A recording ended at once holds one record of five bytes.
    EXPECT_EQ(f.read("MAC.MAC").size(), 5u) << "the Ctrl-Z record";
}

}  // namespace
