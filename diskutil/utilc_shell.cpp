// Start-up, the main menu, the drive box, Change Drive and Quit.
#include "diskutil/diskutil_main.h"
#include "diskutil/utilc.h"
#include "pc/dos_api.h"

// Describes the active drive; change() replaces it whole, and only after the new drive has
// answered its query.
scsi_drive drive;
uint8_t active_drive;
uint8_t scsi_first;
// Number of the last drive, inclusive: change() wraps to scsi_first after it.
uint8_t scsi_end;
uint8_t scsi_totle;
// Cleared at start-up and set to 1 by write_err(); quit() offers the reset only when it is exactly
// 1.
uint16_t reboot;

namespace {

constexpr int kFailStatus = 255;  // main's -1 as DOS passes it on
constexpr uint16_t kKbdControllerPort = 0x64;
// Command FEh makes the PC's keyboard controller pulse the processor's reset line.
constexpr uint8_t kKbdPulseReset = 0xFE;

// The main screen: each text from MsgPtr at its place, and for a menu line
// the key name written bright into its brackets.
struct ScreenItem {
    uint8_t row, column, atrb;
    int msg;
    const char* key;
};

constexpr ScreenItem kMainItems[] = {
    {0, 11, ATR_BRIGHT, 30, nullptr},  {1, 11, ATR_BRIGHT, 31, nullptr},
    {2, 11, ATR_BRIGHT, 32, nullptr},  {3, 11, ATR_BRIGHT, 33, nullptr},
    {5, 6, ATR_NORMAL, 34, nullptr},   {7, 27, ATR_BRIGHT, 35, nullptr},
    {9, 22, ATR_NORMAL, 36, "F1"},     {11, 22, ATR_NORMAL, 38, "F3"},
    {12, 22, ATR_NORMAL, 39, "F4"},    {13, 22, ATR_NORMAL, 40, "F5"},
    {14, 22, ATR_NORMAL, 43, "F6"},    {17, 22, ATR_NORMAL, 41, "F9"},
    {19, 34, ATR_NORMAL, 42, nullptr},
};
constexpr int kChangeDriveMsg = 43;
// Menu texts start at column 22 with a blank and a bracket, so column 24 is the first of the two
// blanks inside the brackets.
constexpr uint8_t kKeyNameColumn = 24;

constexpr uint8_t kBoxRow = 21;
constexpr uint8_t kNumberRow = 22;

}  // namespace

// Splits the word from get_scsi_drive(): the low byte is the count, the high byte the first drive.
// For example 8002h gives two drives, 80h to 81h, with 80h active.
void get_scsi() {
    const uint16_t dx = get_scsi_drive();
    scsi_totle = static_cast<uint8_t>(dx & 0xFF);
    scsi_first = static_cast<uint8_t>(dx >> 8);
    active_drive = scsi_first;
    scsi_end = static_cast<uint8_t>(scsi_first + scsi_totle - 1);
}

void dsp_drive_data(scsi_drive d) {
    // The box texts go out first, because their blanks would wipe numbers already drawn.
    for (uint8_t i = 0; i < 3; ++i) loc_atrb_msg(static_cast<uint8_t>(kBoxRow + i), 1, ATR_NORMAL, MsgPtr[27 + i]);
    loc_atrb_no(kNumberRow, 10, ATR_BRIGHT, hex_text(d.no));
    loc_atrb_no(kNumberRow, 17, ATR_BRIGHT, dec_text(d.head));
    loc_atrb_no(kNumberRow, 27, ATR_BRIGHT, dec_text(static_cast<int16_t>(d.cylinder)));
    loc_atrb_no(kNumberRow, 40, ATR_BRIGHT, dec_text(d.sector));
    loc_atrb_no(kNumberRow, 57, ATR_BRIGHT, dec_text(static_cast<int16_t>(d.byte)));
    loc_atrb_no(kNumberRow, 73, ATR_BRIGHT, dec_text(static_cast<int16_t>(d.capacity)));
}

void main_menu() {
    clr_scrn();
    for (const ScreenItem& item : kMainItems) {
        // Tests the same condition as F6 in main_fkey(), so the line is shown only when its key
        // works.
        if (item.msg == kChangeDriveMsg && scsi_totle <= 1) continue;
        loc_atrb_msg(item.row, item.column, item.atrb, MsgPtr[item.msg]);
        if (item.key) loc_atrb_msg(item.row, kKeyNameColumn, ATR_BRIGHT, item.key);
    }
    dsp_drive_data(drive);
}

uint16_t main_fkey() {
    // "Select : _" starts at column 34, which puts its underscore at column 43.
    set_cursor(19, 43);
    for (;;) {
        switch (getkey()) {
        case KEY_F1: return MENU_PREFORMAT;
        case KEY_F3: return MENU_CREATE;
        case KEY_F4: return MENU_DELETE;
        case KEY_F5: return MENU_VIEW;
        case KEY_F6:
            if (scsi_totle > 1) return MENU_CHANGE;
            break;
        // Accepted although kMainItems has no line for it.
        case KEY_ALT_F10: return MENU_QUICK_FORMAT;
        case KEY_F9: return MENU_QUIT;
        default: break;
        }
        // Reached by unknown keys and by F6 with fewer than two drives; the loop then waits for
        // another key.
        beep();
    }
}

// Queries straight into the global drive, so active_drive must be set first. Zero means success.
static int query_drive() {
    drive.no = active_drive;
    return drive_info(drive.no, &drive.head, &drive.cylinder, &drive.sector, &drive.byte,
                      &drive.capacity);
}

// Goes on round the ring past drives whose query fails (message 3 for each),
// asking each before its tables are read. When no other drive answers, the
// active drive stays, with its geometry, box and tables.
int change() {
    uint8_t next = active_drive;
    for (;;) {
        // With drives 80h to 82h, 82h is followed by 80h.
        next = next == scsi_end ? scsi_first : static_cast<uint8_t>(next + 1);
        // Back at the start, no other drive has answered. With a single drive this ends the first
        // pass without a query.
        if (next == active_drive) return 0;
        // A local copy takes the answer, so a failed query leaves the global drive untouched.
        scsi_drive d{};
        d.no = next;
        if (drive_info(d.no, &d.head, &d.cylinder, &d.sector, &d.byte, &d.capacity) == 0) {
            active_drive = next;
            drive = d;
            get_drives_part();
            dsp_drive_data(drive);
            return 1;
        }
        loc_atrb_msg(24, 1, ATR_NORMAL, MsgPtr[3]);
        // The wait lets the message be read before its line is blanked and the next drive is
        // tried.
        getkey();
        blank_cols(24, 1, 76);
    }
}

void DOS_A() {
    for (uint8_t i = 0; i < 3; ++i) loc_atrb_msg(static_cast<uint8_t>(12 + i), 5, ATR_BRIGHT, MsgPtr[47 + i]);
}

static void quit() {
    if (reboot == 1) {
        DOS_A();
        loc_atrb_msg(13, 17, ATR_REVERSE, MsgPtr[51]);
        // Alt-F10 leaves without the reset; other keys carry it out.
        if (getkey() != KEY_ALT_F10) {
            soft_reset_id();
            outportb(kKbdControllerPort, kKbdPulseReset);
        }
    }
    clr_scrn();
}

static int start_up() {
    switch (jb_scsi(&scsi_totle, &scsi_first)) {
    case 1:
        beep();
        loc_atrb_msg(23, 0, ATR_NORMAL, "  ");
        loc_atrb_msg(23, 1, ATR_BRIGHT, MsgPtr[0]);
        loc_atrb_msg(24, 1, ATR_BRIGHT, MsgPtr[1]);
        return -1;
    case 2:
        beep();
        loc_atrb_msg(24, 0, ATR_BRIGHT, MsgPtr[2]);
        return -1;
    default: break;
    }
    reboot = 0;
    // Replaces the count and first drive that jb_scsi() stored, and sets active_drive, which
    // query_drive() needs.
    get_scsi();
    if (query_drive() != 0) {
        beep();
        loc_atrb_msg(24, 1, ATR_BRIGHT, MsgPtr[3]);
        return -1;
    }
    return 0;
}

int diskutil_main(int, char**) {
    if (start_up() != 0) return kFailStatus;
    get_drives_part();
    main_menu();
    for (;;) {
        const uint16_t op = main_fkey();
        // Tested outside the switch, where a break would leave only the switch and not the loop.
        if (op == MENU_QUIT) break;
        switch (op) {
        case MENU_PREFORMAT: pre_for(); break;
        case MENU_CREATE: create(); break;
        case MENU_DELETE: delete_part(); break;
        case MENU_VIEW: view(); break;
        case MENU_QUICK_FORMAT: dwrite(); break;
        case MENU_CHANGE: change(); continue;  // redraws the drive box itself
        default: break;
        }
        main_menu();
    }
    quit();
    return 0;
}
