// Start-up, the screen layout, break handling and QUIT of the tape utility.
#pragma once

#include <cstdint>

// The two 64,512-byte DOS blocks: the tape data buffer of every command, and
// the disk-side buffer that verify compares against.
extern uint8_t* io_block_1;
extern uint8_t* io_block_2;
// Set by a Ctrl-C or Ctrl-Break; long operations poll it. The menu loop
// clears it before each key.
extern uint16_t interrupted;

// Thrown by on_break, only from inside the key wait, back to the point
// before the menu loop.
struct MenuRestart {};

void alloc_io_blocks();
[[noreturn]] void fatal_no_memory();
void paint_screen();
void show_title();
void install_break_handler();
void on_break();
[[noreturn]] void quit_cmd();
