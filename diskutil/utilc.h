// The disk utility's shared data and routines.
//
// Three groups of files make up the program:
//   utilc_*.cpp  the logic: shell and menu, screen routines, partition tables, View
//   utilasm.cpp  the low-level routines: driver calls, screen mode, key reader,
//                machine restart flag (the boot loader image lives with write_boot)
//   utilsym.cpp  the message table MsgPtr
//
// All state is static and global, as the operations hand it to each other: the
// active drive's geometry in `drive`, its partition table in `part_tbl`/`part`.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Drives (shell)

// Geometry of one drive. `head` and `sector` are signed 8-bit on purpose: the
// partition arithmetic works with them as signed values (at most 127 each).
struct scsi_drive {
    int8_t head;        // number of heads
    uint8_t no;         // BIOS drive number, 80h and up
    int8_t sector;      // sectors per track
    uint16_t byte;      // bytes per sector
    uint16_t cylinder;  // number of cylinders
    uint16_t capacity;  // MB
};

extern scsi_drive drive;      // the active drive
extern uint8_t active_drive;  // BIOS number all operations work on
extern uint8_t scsi_first;    // BIOS number of the first SCSI drive
extern uint8_t scsi_end;      // scsi_first + scsi_totle - 1
extern uint8_t scsi_totle;    // number of SCSI drives the driver reports
extern uint16_t reboot;       // 1 once a table was written: Quit restarts

// BIOS key words (scan code high, character low).
enum : uint16_t {
    KEY_F1 = 0x3B00,
    KEY_F2 = 0x3C00,
    KEY_F3 = 0x3D00,
    KEY_F4 = 0x3E00,
    KEY_F5 = 0x3F00,
    KEY_F6 = 0x4000,
    KEY_F9 = 0x4300,
    KEY_ALT_F10 = 0x7100,
    KEY_ENTER = 0x1C0D,
    KEY_ESC = 0x011B,
    KEY_UP = 0x4800,
    KEY_DOWN = 0x5000,
};

// Results of main_fkey.
enum : uint16_t {
    MENU_PREFORMAT = 0,
    MENU_CREATE = 2,
    MENU_DELETE = 3,
    MENU_VIEW = 4,
    MENU_CHANGE = 5,
    MENU_QUICK_FORMAT = 6,
    MENU_QUIT = 0x4300,
};

// diskutil_main (diskutil_main.h) is the program's main.
void get_scsi();
void main_menu();
uint16_t main_fkey();
void dsp_drive_data(scsi_drive d);
int change();
void DOS_A();
void soft_reset_id();

// ---------------------------------------------------------------------------
// Screen, messages, keyboard

struct loc_msg {
    uint8_t mrow;
    uint8_t mcln;
    uint8_t matrb;
    const char* mptr;  // zero-terminated, code page 437
};

enum : uint8_t {
    ATR_NORMAL = 0x07,
    ATR_BRIGHT = 0x0F,
    ATR_REVERSE = 0x70,
    ATR_WARNING = 0x84,  // blinking red
};

constexpr int MSG_COUNT = 114;
extern const char* const MsgPtr[MSG_COUNT];  // numbers not in use hold ""

extern char buf[20];     // every number converted for display
extern char first_l[3];  // a drive letter: "C:"

void clr_scrn();
void set_cursor(uint8_t c_row, uint8_t c_column);
void loc_atrb_msg(uint8_t m_row, uint8_t m_cln, uint8_t m_atrb, const char* m_ptr);
// Right-aligned: the last character lands on m_cln.
void loc_atrb_no(uint8_t m_row, uint8_t m_cln, uint8_t m_atrb, const char* m_ptr);
void scro_up(uint8_t up_row, uint8_t up_column, uint8_t low_row, uint8_t low_column);
void erase_buttom(uint8_t ur, uint8_t uc, uint8_t lr, uint8_t lc);
void beep();
uint16_t getkey();  // throws away keys typed ahead, then waits for one

// Blanks `count` columns from (row, column) in attribute 07h.
void blank_cols(uint8_t row, uint8_t column, uint8_t count);
// Converts into buf: signed 16-bit decimal, or lower-case hexadecimal.
const char* dec_text(int16_t value);
const char* hex_text(uint16_t value);

// ---------------------------------------------------------------------------
// Adapter disk-driver calls (INT 13h)

int jb_scsi(uint8_t* totle, uint8_t* first);  // 0; 1 no adapter/init failed; 2 no drive
uint16_t get_scsi_drive();                    // DX of function 80h: DH first, DL count
int drive_info(uint8_t no, int8_t* head, uint16_t* cylinder, int8_t* sector,
               uint16_t* byte, uint16_t* capacity);  // 0, or 1 on failure
// Head 0, one sector into a 512-byte buffer: 0, -1 read failure, -2 no 55h AAh.
int read_disk(uint8_t drv, uint16_t cynsect, void* buffer);
// The carry of function 03h: 0 written, 1 failed.
int write_disk(uint8_t drv, uint16_t cynsect, uint8_t head, uint8_t count, void* buffer);
int write_disk2(uint8_t drv, uint16_t cynsect, uint8_t head, uint8_t count, void* buffer);

// The preformat's defect list as it is edited (memory only; preformat builds the
// driver's big-endian wire format from it). Packed: 300 entries are the 2,700
// bytes the table is allocated with. Fields are only ever copied by value.
struct __attribute__((packed)) DefectTbl {
    uint32_t cylinder;
    uint8_t head;
    uint32_t index;  // bytes from index, or sector number
};
static_assert(sizeof(DefectTbl) == 9, "an entry is 9 bytes");
struct DeHead {
    uint16_t reserved;
    uint16_t DefectLen;  // number of entries
};
struct FmUnit {
    uint8_t Opcode;
    uint8_t ListType;
    uint8_t VendorUniq;
    uint16_t Interleave;
    uint8_t Link;
};
constexpr int DEFECT_MAX = 300;
int preformat(uint8_t drv, const FmUnit* cmd, const DeHead* head, const DefectTbl* defect);

// ---------------------------------------------------------------------------
// Preformat (utilc_prefmt.cpp)

constexpr uint8_t DTYPE_INDEX = 0x1C;   // Bytes From Index: FmtData, CmpLst, format 4
constexpr uint8_t DTYPE_SECTOR = 0x15;  // Physical Sector: FmtData, format 5
constexpr unsigned DEFECT_TABLE_BYTES = 2700;
constexpr int DEFECT_WINDOW = 12;       // entries the list window shows

extern DefectTbl* defect;  // null outside Preformat
extern DeHead DefectListHead;
extern FmUnit FmCmd;
extern uint8_t Dtype;
extern const char* dtype_msg;
extern uint16_t win_max;  // 1-based number of the last entry shown

int pre_for();  // the Preformat command: 0 when the user leaves, -1 after a failed format
int getDtype();
int getdefct(uint32_t InitCyn, uint16_t InitHead, uint32_t InitIndex, int idx, const char* d_msg);
void DspDefect();
void clr_mst();
int write_all();  // 0, or -1 when no zero-fill buffer could be had

// ---------------------------------------------------------------------------
// Numeric field editor (Preformat's fields and Create's size)

// Edits a 32-bit value shown in decimal with its last digit on (DspRow,
// DspCln). Enter takes the value; Esc or F9 cancel when the value is 0, 1 or
// InitValue, and otherwise clear it to 0. A digit that takes the value past
// UpBound leaves value modulo UpBound with `type` 1, only that digit with any
// other type. Each redraw first blanks the DigitNo columns left of DspCln.
constexpr uint32_t GETINT_CANCEL = 0xFFFFFFFF;
uint32_t GetInt(uint32_t InitValue, uint8_t DspRow, uint8_t DspCln, uint32_t UpBound, uint8_t DigitNo,
                int type);

// ---------------------------------------------------------------------------
// Partition table model
//
// One slot of part_tbl: the 16-byte on-disk entry, byte for byte, then the
// memory-only slot kind. Multi-byte fields are kept as little-endian bytes so
// a slot copies to and from a sector with memcpy and needs no packing.
//
//   +0 boot  +1 s_head  +2 s_cynsect[2]  +4 type  +5 e_head  +6 e_cynsect[2]
//   +8 sect_loc[4]  +12 totle_sect[4]  +16 id
//
// s_cynsect/e_cynsect: byte 0 = sector (bits 0-5) | cylinder bits 8-9 (bits
// 6-7), byte 1 = cylinder bits 0-7; read as a little-endian word this is the
// INT 13h CX value.
struct P {
    uint8_t boot;  // 80h: active
    uint8_t s_head;
    uint8_t s_cynsect[2];
    uint8_t type;  // system indicator
    uint8_t e_head;
    uint8_t e_cynsect[2];
    uint8_t sect_loc[4];
    uint8_t totle_sect[4];
    uint8_t id;  // slot kind, below
};
static_assert(sizeof(P) == 17, "a slot is the 16-byte entry and its kind");

constexpr int ENTRY_BYTES = 16;
constexpr int PART_ENTRY_OFFSET = 0x1BE;  // first of four entries in a table sector
constexpr int SIGNATURE_OFFSET = 0x1FE;

enum : uint8_t {
    SLOT_EMPTY = 0,
    SLOT_PRIMARY = 1,
    SLOT_EXTENDED = 2,  // MBR extended partition, or EBR link
    SLOT_LOGICAL = 3,
    SLOT_4A = 5,
    SLOT_OTHER = 6,
    SLOT_END = 0xFF,  // all 17 bytes FFh
};

inline uint16_t le16_get(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
inline uint32_t le32_get(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}
inline void le16_put(uint8_t* b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void le32_put(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
// 10-bit cylinder of a packed cylinder/sector field.
inline uint16_t cyn_of(const uint8_t* cynsect) {
    return static_cast<uint16_t>((cynsect[0] & 0xC0) << 2 | cynsect[1]);
}

constexpr int PAIR_COUNT = 26;  // the MBR and 25 EBRs
constexpr int SLOT_COUNT = 2 * PAIR_COUNT;
constexpr int ROW_COUNT = 24;   // lettered rows: C to Z
extern P part_tbl[SLOT_COUNT];
static_assert(sizeof(part_tbl) == 884, "26 pairs of 17-byte slots");

// One listed partition (every slot neither empty nor of kind 2).
struct d_s {
    uint8_t d_id;    // drive letter
    uint8_t d_type;  // the slot's kind
    uint8_t s_head;
    uint8_t s_sect;
    uint8_t e_head;
    uint8_t e_sect;
    uint16_t s_cyn;
    uint16_t e_cyn;
    uint32_t size_in_sect;
};
extern d_s part[ROW_COUNT];

// Per-drive counters, indexed by BIOS drive number AND 0Fh. Drives 80h to 88h
// are expected; the arrays cover every value of the index so a tenth drive
// cannot write past them.
constexpr int DRIVE_SLOTS = 16;
extern uint8_t pri_no[DRIVE_SLOTS];      // 1 when the MBR holds a primary DOS partition
extern uint8_t dos_p[DRIVE_SLOTS];       // logical DOS drives
extern uint8_t j_p[DRIVE_SLOTS];         // type-4Ah partitions
extern uint8_t total_part[DRIVE_SLOTS];  // drive letters the drive takes

// The table sector buffer. Defined with the reading code (utilc_part.cpp):
// reading fills it, and write_part builds its sectors in it, so bytes 253 to
// 445 of a written sector are what the last read left there.
extern uint8_t master_record[512];
extern uint16_t nxt_cyn_sect;  // packed cylinder/sector of the next table sector; 0 ends
extern uint16_t first_view;    // 1: part_tbl is stale and must be read again
extern uint16_t start_cyn;     // results of get_cyn_size
extern uint16_t end_cyn;
extern uint32_t capaty;

// Where the table came from, recorded by the reader. Pair k goes back to
// the sector it was read from (pair_sect[k], a packed cylinder/sector at
// head 0; 0 when not recorded: the pair is placed by its first slot), and
// every table sector read keeps its bytes 253 to 445 for the next write.
constexpr int KEEP_FROM = 253;
constexpr int KEEP_BYTES = PART_ENTRY_OFFSET - KEEP_FROM;
extern uint16_t pair_sect[PAIR_COUNT];
extern uint16_t tbl_sect[PAIR_COUNT];  // table sectors read, the MBR first
extern uint8_t tbl_keep[PAIR_COUNT][KEEP_BYTES];
extern int tbl_sect_no;
// What the table as read is, for Create and Delete, which change only the
// first kind: TBL_OWN read whole and laid out the way this program lays
// tables out (entries where it puts them, corners that agree with the
// geometry); TBL_FOREIGN read whole but laid out otherwise (message 90);
// TBL_CUT a chain that could not be read whole: an EBR unreadable, without
// 55h AAh, linking back to a sector already read, or more than the table
// holds (message 91). An MBR without 55h AAh (an unpartitioned disk) and a
// first EBR without it (an extended partition that holds nothing yet) end
// the chain as a whole one.
enum : uint16_t { TBL_OWN = 0, TBL_FOREIGN = 1, TBL_CUT = 2 };
extern uint16_t tbl_state;
extern uint8_t row_slot[ROW_COUNT];  // the slot each row of part was built from
extern int part_rows;                // rows of part in use

// Index of the table sector `cynsect` in tbl_sect, or -1.
int find_tbl_sect(uint16_t cynsect);
// Records a table sector (and its kept bytes) that was written.
void add_tbl_sect(uint16_t cynsect, const uint8_t* sector);
// 1 when the p_no-th lettered partition of the drive gets a letter (C to Z).
int has_letter(uint8_t drive_id, int p_no);

uint16_t getcynsect(uint16_t cylinder, uint8_t sector);
int get_part_tbl(uint8_t drive_id);  // total_part of the drive, -1 MBR unreadable
void set_drive_id(uint8_t drive_id);
uint8_t find_id(uint8_t drive_id, int p_no);
void get_drives_part();
int get_part_info(uint8_t drive_id);  // -1 after a read failure (message shown)
void get_cyn_size(const P* part_item);
void read_err();

// ---------------------------------------------------------------------------
// Operations

int view();
int part_exist();
void dsp_part_info();

// Written by the partition writer (write_part.cpp).
// Writes every pair to its table sector, from the first pair on, or from the
// last one back with WRITE_BACKWARDS. At the first sector that fails nothing
// more is written, message 93 is shown, reboot and first_view are set and the
// result is -1; else 0.
enum : int { WRITE_FORWARDS = 0, WRITE_BACKWARDS = 1 };
int write_part(int order = WRITE_FORWARDS);
void write_boot(uint8_t* buffer);  // 512 bytes: loader image and 55h AAh
// Message 93 and its consequences: the disk no longer holds what part_tbl says.
void write_err();
// Message 90 or 91, by tbl_state, on the prompt and status line: why the
// table as read can only be viewed; a beep, then a key is waited for.
void unchangeable_msg();

// Create Partition (utilc_create.cpp).
extern uint16_t sect_mega;
extern uint16_t set_part_id;
extern uint16_t part_start;
int create();
uint16_t get_gap();
uint16_t find_gap();
uint16_t gap_size(uint16_t start, uint16_t end);
void set_part(uint16_t size);
void set_primary(uint16_t size);
void set_first(uint16_t size);
void set_normal(uint16_t size);
void set_last(uint16_t size);
void get_blank_tbl();
void clear_fat(int x);

// Delete Partition and the quick format (utilc_delete.cpp). `delete` is a
// C++ keyword, so Delete Partition is delete_part.
extern uint16_t part_chg;
extern uint8_t part_record[512];
int delete_part();
int del(int r);
int chk_parts();
void del_msg();
void all_delete_msg();
int dwrite();         // 1 wiped, 0 not asked to, -1 a table sector write failed
int clear_master();   // 0, or -1 after a failed write (message 93 shown)

