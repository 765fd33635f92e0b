/*
 * Runs the command menu as a tree of nodes, each a row of words whose slots in menu_entries lead
 * to a deeper node or to a command. build_menu_tables has to run before menu_loop, which works
 * from menu_nodes. The loop draws the current node, takes a key, and then moves the highlight,
 * goes back to the parent or hands the node to activate. Its state is current_node plus the
 * highlight kept inside each node.
 */
#include "tapeutil/shell/menu.h"

#include <cstring>

#include "tapeutil/archive/archive_cmds.h"
#include "tapeutil/shell/keyboard.h"
#include "tapeutil/shell/screen.h"
#include "tapeutil/shell/settings.h"
#include "tapeutil/shell/shell.h"

MenuNode menu_nodes[MENU_NODE_COUNT];
uint16_t current_node = 0;

namespace {

// The bar stops at column 67 because show_status uses columns 68 to 78 of the same row, so
// redrawing the bar leaves the status word alone.
constexpr int BAR_ROW = 1, BAR_COL = 2, BAR_END_COL = 67;
constexpr int HELP_ROW = 2, HELP_COL = 2, HELP_END_COL = 78;

struct NodeText {
    const char* items;
    const char* hot_keys;
    uint16_t parent;
};

// The place in this table is the node number used by menu_entries and by the parent column, so
// inserting a node renumbers those behind it in both. Each row needs one hot key per word, in the
// same order and without repeats, because the key search takes the first match.
constexpr NodeText node_texts[MENU_NODE_COUNT] = {
    {"BACKUP RESTORE VERIFY LIST MACRO OPTIONS QUIT", "BRVLMOQ", 0},
    {"FILE IMAGE", "FI", 0},
    {"DISK PATH SUB-DIR FILE VOL-NAME APPEND GO", "DPSFVAG", 1},
    {"YES NO", "YN", 2},
    {"YES NO", "YN", 2},
    {"DRIVE-ID VOL-NAME APPEND GO", "DVAG", 1},
    {"YES NO", "YN", 5},
    {"FILE IMAGE", "FI", 0},
    {"DISK PATH SUB-DIR FILE VOL-NAME GO", "DPSFVG", 7},
    {"YES NO", "YN", 8},
    {"DRIVE-ID VOL-NAME GO", "DVG", 7},
    {"FILE IMAGE", "FI", 0},
    {"DISK PATH SUB-DIR FILE VOL-NAME GO", "DPSFVG", 11},
    {"YES NO", "YN", 12},
    {"DRIVE-ID VOL-NAME GO", "DVG", 11},
    {"DISK TAPE", "DT", 0},
    {"DISK PATH SUB-DIR FILE GO", "DPSFG", 15},
    {"YES NO", "YN", 16},
    {"CONTENTS VOL-NAME", "CV", 15},
    {"VOL-NAME PATH SUB-DIR FILE GO", "VPSFG", 18},
    {"YES NO", "YN", 19},
    {"CREATE RUN", "CR", 0},
    {"reWIND ERASE RESET", "WER", 0},
};

// Counts blanks and adds one, so a double blank would add a word and shift the slots of the nodes
// behind it. "CREATE RUN" gives 2.
int word_count(const char* text) {
    int n = 1;
    for (; *text; ++text)
        if (*text == ' ') ++n;
    return n;
}

}  // namespace

// Node after node; a command's number is its place among the commands here.
const int16_t menu_entries[MENU_ENTRY_COUNT] = {
    1,   7,   11,  15,  21,  22,  -1,        // 0: BACKUP RESTORE VERIFY LIST MACRO OPTIONS QUIT
    2,   5,                                  // 1: BACKUP FILE IMAGE
    -2,  -3,  3,   -4,  -5,  4,   -6,        // 2: BACKUP FILE
    -7,  -8,                                 // 3: its SUB-DIR
    -9,  -10,                                // 4: its APPEND
    -11, -12, 6,   -13,                      // 5: BACKUP IMAGE
    -14, -15,                                // 6: its APPEND
    8,   10,                                 // 7: RESTORE FILE IMAGE
    -16, -17, 9,   -18, -19, -20,            // 8: RESTORE FILE
    -21, -22,                                // 9: its SUB-DIR
    -23, -24, -25,                           // 10: RESTORE IMAGE
    12,  14,                                 // 11: VERIFY FILE IMAGE
    -26, -27, 13,  -28, -29, -30,            // 12: VERIFY FILE
    -31, -32,                                // 13: its SUB-DIR
    -33, -34, -35,                           // 14: VERIFY IMAGE
    16,  18,                                 // 15: LIST DISK TAPE
    -36, -37, 17,  -38, -39,                 // 16: LIST DISK
    -40, -41,                                // 17: its SUB-DIR
    19,  -42,                                // 18: LIST TAPE
    -43, -44, 20,  -45, -46,                 // 19: LIST TAPE CONTENTS
    -47, -48,                                // 20: its SUB-DIR
    -49, -50,                                // 21: MACRO
    -51, -52, -53,                           // 22: OPTIONS
};

// Indexed by the negated slot; 0 is a filler, as slot 0 would mean a node. One function can stand
// under several numbers, such as set_disk_cmd under 2, 16, 26 and 36, which lets each place in the
// menu have its own text in menu_help. The two tables must stay in step.
const MenuCommand menu_commands[MENU_COMMAND_COUNT + 1] = {
    nullptr,
    quit_cmd,
    set_disk_cmd, set_path_cmd, set_files_cmd, set_volume_name_cmd, backup_files_cmd,  // 2-6
    subdir_yes_cmd, subdir_no_cmd, append_yes_cmd, append_no_cmd,                      // 7-10
    set_drive_id_cmd, set_volume_name_cmd, backup_image_cmd, append_yes_cmd, append_no_cmd,  // 11-15
    set_disk_cmd, set_path_cmd, set_files_cmd, set_volume_name_cmd, restore_cmd,       // 16-20
    subdir_yes_cmd, subdir_no_cmd,                                                     // 21-22
    set_drive_id_cmd, set_volume_name_cmd, restore_cmd,                                // 23-25
    set_disk_cmd, set_path_cmd, set_files_cmd, set_volume_name_cmd, verify_cmd,        // 26-30
    subdir_yes_cmd, subdir_no_cmd,                                                     // 31-32
    set_drive_id_cmd, set_volume_name_cmd, verify_cmd,                                 // 33-35
    set_disk_cmd, set_path_cmd, set_files_cmd, list_disk_cmd,                          // 36-39
    subdir_yes_cmd, subdir_no_cmd,                                                     // 40-41
    list_volumes_cmd,                                                                  // 42
    set_volume_name_cmd, set_path_cmd, set_files_cmd, list_tape_cmd,                   // 43-46
    subdir_yes_cmd, subdir_no_cmd,                                                     // 47-48
    macro_create_cmd, macro_run_cmd,                                                   // 49-50
    rewind_cmd, erase_cmd, reset_cmd,                                                  // 51-53
};

const char* const menu_help[MENU_COMMAND_COUNT + 1] = {
    nullptr,
    "Exit tape operation.",
    "Which disk to backup.",
    "Whick path to start from for backup.",
    "Which file(s) to backup.",
    "Set tape volume name.",
    "Start backup operation.",
    "Backup with sub-directory.",
    "Backup with non sub-directory.",
    "Append the data into the tape.",
    "Write data into the beginning of the tape.",
    "Which physical drive to backup.",
    "Set tape volume name.",
    "Start backup operation.",
    "Append the data into the tape.",
    "Write data into the beginning of the tape.",
    "Which disk to restore files.",
    "Which path to start from for restore.",
    "Which file(s) to restore.",
    "Which volume to restore.",
    "Start restore operation.",
    "Restore with sub-directory.",
    "Restore with non sub-directory.",
    "Which physical drive to restore image.",
    "Which volume to restore.",
    "Start restore operation.",
    "Which disk to verify files.",
    "Which path to start from for verify.",
    "Which file(s) to verify.",
    "Which volume to verify.",
    "Start verify operation.",
    "Verify with sub-directory.",
    "Verify with non sub-directory.",
    "Which physical drive to verify image.",
    "Which volume to verify.",
    "Start verify operation.",
    "Which disk to list.",
    "Whick path to start from for listing.",
    "Which file(s) to list.",
    "List all files on disk.",
    "List with sub-directory.",
    "List with non sub-directory.",
    "List all volume names in the tape.",
    "Which volume to list.",
    "Whick path to start from for listing.",
    "Which file(s) to list.",
    "List all files on tape.",
    "List with sub-directory.",
    "List with non sub-directory.",
    "Create a macro file.",
    "Load and run a macro file.",
    "Rewind and retension tape.",
    "Erase tape contents.",
    "Reset tape controller.",
};

// Gives each node its run of slots by adding up the word counts before it. Nodes 0 and 1 have 7
// and 2 words, so node 2 starts at slot 9; its third item, SUB-DIR, is slot 11, which holds 3 and
// opens node 3. The counts must add up to MENU_ENTRY_COUNT.
void build_menu_tables() {
    uint16_t first = 0;
    for (int n = 0; n < MENU_NODE_COUNT; ++n) {
        const NodeText& t = node_texts[n];
        const auto count = static_cast<uint16_t>(word_count(t.items));
        menu_nodes[n] = MenuNode{t.items, t.hot_keys, 0, t.parent, first, count};
        first = static_cast<uint16_t>(first + count);
    }
    current_node = 0;
}

namespace {

void draw_node(const MenuNode& n) {
    draw_menu_bar(n.selected, n.items, n.hot_keys);
    draw_help_line(menu_entries[n.first_entry + n.selected]);
}

// Opening a node just changes current_node, and the next pass of menu_loop draws it. Running a
// command leaves current_node alone here, so after YES or NO the same submenu is still up until
// Esc.
void activate(MenuNode& n) {
    const int16_t slot = menu_entries[n.first_entry + n.selected];
    if (slot >= 0) {
        current_node = static_cast<uint16_t>(slot);
        // The opened node starts at its first item, while the node being left keeps its highlight
        // for the return by Esc.
        menu_nodes[slot].selected = 0;
        return;
    }
    // A hot key may have moved the highlight since the last drawing, so bar and help are brought
    // up to date before the command starts.
    draw_node(n);
    menu_commands[-slot]();
}

}  // namespace

void menu_loop() {
    for (;;) {
        // A break during the last command must not be taken for one in the next.
        interrupted = 0;
        MenuNode& n = menu_nodes[current_node];
        draw_node(n);
        show_status(TapeStatus::READY);
        uint8_t key = get_key();
        if (key == KEY_LEFT) {
            // Adding count first keeps the sum from going below zero: from item 0 of 7 it gives 6,
            // the last item.
            n.selected = static_cast<uint16_t>((n.selected + n.count - 1) % n.count);
        } else if (key == KEY_RIGHT) {
            n.selected = static_cast<uint16_t>((n.selected + 1) % n.count);
        } else if (key == KEY_ENTER) {
            activate(n);
        } else if (key == KEY_ESC) {
            // Node 0 is its own parent, so Esc at the top changes nothing.
            current_node = n.parent;
        } else if (key >= 0x20 && key <= 0x7E) {
            if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
            // The range test above keeps out 0, which strchr would match at the terminator, giving
            // an item number one past the last.
            const char* hit = std::strchr(n.hot_keys, key);
            if (hit) {
                // The letter's place is the item number: S in "DPSFVAG" gives 2, SUB-DIR.
                n.selected = static_cast<uint16_t>(hit - n.hot_keys);
                activate(n);
            }
        }
    }
}

// Paints in three layers, where a later one overwrites the earlier: plain text, one bright letter
// per word, then the selected word in reverse. An offset in items is also the column offset from
// BAR_COL.
void draw_menu_bar(uint16_t selected, const char* items, const char* hot_keys) {
    blank_field(BAR_ROW, BAR_COL, BAR_END_COL);
    const int length = static_cast<int>(std::strlen(items));
    video_write_text(screen_pos(BAR_ROW, BAR_COL), items, length, ATTR_NORMAL);
    // Each word's hot key in bright, wherever in the word it stands ("reWIND").
    int word = 0;
    for (int i = 0; i < length && hot_keys[word];) {
        int end = i;
        while (end < length && items[end] != ' ') ++end;
        for (int k = i; k < end; ++k)
            if (items[k] == hot_keys[word]) {
                video_write_text(screen_pos(BAR_ROW, BAR_COL + k), items + k, 1, ATTR_BRIGHT);
                break;
            }
        ++word;
        i = end;
        while (i < length && items[i] == ' ') ++i;
    }
    // The selected word in reverse video, over its bright letter.
    int start = 0;
    // Steps over one word and its blank per turn. With item 1 of "FILE IMAGE" selected, start ends
    // at 5 and the word is written from column 7.
    for (int w = 0; w < selected && start < length; ++w) {
        while (start < length && items[start] != ' ') ++start;
        while (start < length && items[start] == ' ') ++start;
    }
    int end = start;
    while (end < length && items[end] != ' ') ++end;
    video_write_text(screen_pos(BAR_ROW, BAR_COL + start), items + start, end - start, ATTR_REVERSE);
}

// A submenu's help is the list of words in the node it opens; a command has its own text. Slot 0
// would reach the null entry of menu_help, so menu_entries must not hold a 0.
void draw_help_line(int16_t slot) {
    blank_field(HELP_ROW, HELP_COL, HELP_END_COL);
    const char* text = slot > 0 ? menu_nodes[slot].items : menu_help[-slot];
    video_write_text(screen_pos(HELP_ROW, HELP_COL), text, static_cast<int>(std::strlen(text)), ATTR_NORMAL);
}
