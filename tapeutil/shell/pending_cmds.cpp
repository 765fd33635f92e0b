// Stand-ins for the archive commands until their operations are part of the
// program: each says so in the message pane.
#include <cstring>

#include "tapeutil/archive/archive_cmds.h"
#include "tapeutil/shell/screen.h"

namespace {

void not_yet() {
    static constexpr char text[] = "This command is not available yet.";
    beep();
    show_message(text, sizeof text - 1);
}

}  // namespace

void backup_files_cmd() { not_yet(); }
void backup_image_cmd() { not_yet(); }
void restore_cmd() { not_yet(); }
void verify_cmd() { not_yet(); }
void list_disk_cmd() { not_yet(); }
void list_volumes_cmd() { not_yet(); }
void list_tape_cmd() { not_yet(); }
