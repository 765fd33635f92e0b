// The tape utility's start-up: menus, memory, the break handler, a macro named
// on the command line, the screen, the tape drive, then the menu loop for good.
#include "tapeutil/tapeutil_main.h"

#include <cstring>

#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/shell/keyboard.h"
#include "tapeutil/shell/menu.h"
#include "tapeutil/shell/screen.h"
#include "tapeutil/shell/settings.h"
#include "tapeutil/shell/shell.h"

int tapeutil_main(int argc, char** argv) {
    build_menu_tables();
    init_settings();
    init_keyboard();
    interrupted = 0;

    alloc_io_blocks();
    tape_request.buffer = io_block_1;
    install_break_handler();

    int macro_refused = 0;
    if (argc > 1 && argv[1] && argv[1][0]) macro_refused = macro_start_playback(argv[1]) != 0;
    paint_screen();
    show_title();
    // The repaint took the refusal off the screen; it is said again.
    if (macro_refused) show_message(macro_message, static_cast<int>(std::strlen(macro_message)));
    find_tape_drive();

    for (;;) {
        try {
            menu_loop();
        } catch (const MenuRestart&) {
            waiting_for_key = 0;  // the key wait was left by the jump, not by its return
        }
    }
}
