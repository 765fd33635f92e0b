// The menu bar on row 1 of the Command frame, its help line on row 2, and the
// fixed tree of nodes the bar shows.
#pragma once

#include <cstdint>

struct MenuNode {
    const char* items;     // the item names, separated by single blanks
    const char* hot_keys;  // one upper-case letter per item
    uint16_t selected;     // the highlighted item
    uint16_t parent;       // where Esc goes; node 0 is its own parent
    uint16_t first_entry;  // first slot in menu_entries
    uint16_t count;        // items
};

inline constexpr int MENU_NODE_COUNT = 23;
inline constexpr int MENU_ENTRY_COUNT = 75;
inline constexpr int MENU_COMMAND_COUNT = 53;
inline constexpr uint16_t MACRO_ITEM = 4;  // MACRO on node 0

using MenuCommand = void (*)();

extern MenuNode menu_nodes[MENU_NODE_COUNT];
// A slot >= 0 opens that node; a slot < 0 runs command -slot.
extern const int16_t menu_entries[MENU_ENTRY_COUNT];
extern const MenuCommand menu_commands[MENU_COMMAND_COUNT + 1];  // by command number
extern const char* const menu_help[MENU_COMMAND_COUNT + 1];
extern uint16_t current_node;

// Points every node at its texts and slots; node 0 current, first items highlighted.
void build_menu_tables();
// Never returns.
void menu_loop();
void draw_menu_bar(uint16_t selected, const char* items, const char* hot_keys);
void draw_help_line(int16_t slot);
