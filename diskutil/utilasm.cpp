// Low-level routines: the calls into the adapter's resident disk driver, the
// screen mode, the key reader and the machine restart flag.
#include <cstring>

#include "diskutil/utilc.h"
#include "pc/dos_api.h"

namespace {

// Each disk routine below follows one pattern: it loads a fresh Regs, raises this interrupt
// through int86 and takes the carry flag as the sign of failure. The driver's own status code is
// not passed on, so callers learn only that a call failed.
constexpr int kDiskInt = 0x13;

// Driver functions (INT 13h AH).
constexpr uint8_t kReadSectors = 0x02;
constexpr uint8_t kWriteSectors = 0x03;
constexpr uint8_t kDiskType = 0x15;
constexpr uint8_t kAdapterDrives = 0x80;
constexpr uint8_t kFormatUnit = 0x82;  // with AL = 06h
constexpr uint8_t kFormatUnitSub = 0x06;
constexpr uint8_t kDriveInfoBlock = 0x83;

// Fields of the 83h information block.
constexpr int kInfoCylinders = 0x00;     // 16-bit
constexpr int kInfoHeads = 0x02;         // 8-bit
// A stored 4 therefore means 4 * 128 = 512 bytes per sector.
constexpr int kInfoBlockUnits = 0x0C;    // 16-bit, bytes per sector / 128
constexpr int kInfoSectors = 0x0E;       // 8-bit, per track

constexpr uint16_t kSignature = 0xAA55;

constexpr uint16_t kBdaSeg = 0x0040;
constexpr uint16_t kBdaEquipment = 0x0010;
constexpr uint16_t kBdaWarmBoot = 0x0072;
constexpr uint16_t kWarmBootSkipTest = 0x1234;

// FORMAT UNIT wire format: the 6-byte CDB, then the list header and its
// 8-byte descriptors, all big-endian.
constexpr int kCdbBytes = 6;
constexpr int kListHeadBytes = 4;
constexpr int kDescriptorBytes = 8;
// Sized for the longest list: 6 + 4 + 300 * 8 = 2410 bytes. preformat must cap its entry count at
// DEFECT_MAX to stay inside.
uint8_t format_area[kCdbBytes + kListHeadBytes + DEFECT_MAX * kDescriptorBytes];

// Stores the low `bytes` bytes of v, highest first, and drops anything above them: v = 012345h
// with bytes = 3 gives 01h, 23h, 45h.
void put_be(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// cynsect goes into CX unchanged, so it must already be packed: cylinder 300 (12Ch), sector 1 is
// 2C41h, with cylinder bits 8-9 in the top of the low byte.
int disk_write(uint8_t drv, uint16_t cynsect, uint8_t head, uint8_t count, void* buffer) {
    Regs r;
    r.h.ah = kWriteSectors;
    r.h.al = count;
    r.x.cx = cynsect;
    r.h.dh = head;
    r.h.dl = drv;
    r.es_bx = buffer;
    int86(kDiskInt, r);
    return r.carry() ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Driver calls

uint16_t get_scsi_drive() {
    Regs r;
    r.h.ah = kAdapterDrives;
    int86(kDiskInt, r);
    return r.x.dx;
}

// The outputs are written only when the result is 0; on 1 or 2 the caller's variables keep their
// old values.
int jb_scsi(uint8_t* totle, uint8_t* first) {
    Regs r;
    r.h.ah = kAdapterDrives;
    int86(kDiskInt, r);
    if (r.carry()) return 1;
    if (r.h.dl == 0 && r.h.dh == 0) return 2;
    *totle = r.h.dl;
    *first = r.h.dh;
    return 0;
}

int drive_info(uint8_t no, int8_t* head, uint16_t* cylinder, int8_t* sector, uint16_t* byte,
               uint16_t* capacity) {
    Regs r;
    r.h.ah = kDriveInfoBlock;
    r.h.dl = no;
    int86(kDiskInt, r);
    if (r.carry() || r.far_result == nullptr) return 1;
    const auto* info = static_cast<const uint8_t*>(r.far_result);
    *cylinder = le16_get(info + kInfoCylinders);
    *head = static_cast<int8_t>(info[kInfoHeads]);
    *byte = static_cast<uint16_t>(le16_get(info + kInfoBlockUnits) * 128);
    *sector = static_cast<int8_t>(info[kInfoSectors]);

    // A second call is needed because the block supplies no total here; this one returns the
    // sector count as a 32-bit value, high word in CX. Shifting by 11 divides by 2048, the
    // 512-byte sectors in a megabyte, and one is added: 204800 sectors give 100 + 1 = 101.
    Regs t;
    t.h.ah = kDiskType;
    t.h.dl = no;
    int86(kDiskInt, t);
    const uint32_t sectors = static_cast<uint32_t>(t.x.cx) << 16 | t.x.dx;
    *capacity = static_cast<uint16_t>((sectors >> 11) + 1);
    return 0;
}

int read_disk(uint8_t drv, uint16_t cynsect, void* buffer) {
    Regs r;
    r.h.ah = kReadSectors;
    r.h.al = 1;
    r.x.cx = cynsect;
    r.h.dh = 0;
    r.h.dl = drv;
    r.es_bx = buffer;
    int86(kDiskInt, r);
    if (r.carry()) return -1;
    // The sector is already in the buffer at this point, so -2 still leaves its contents there,
    // unlike a read that failed.
    if (le16_get(static_cast<const uint8_t*>(buffer) + SIGNATURE_OFFSET) != kSignature) return -2;
    return 0;
}

int write_disk(uint8_t drv, uint16_t cynsect, uint8_t head, uint8_t count, void* buffer) {
    return disk_write(drv, cynsect, head, count, buffer);
}

int write_disk2(uint8_t drv, uint16_t cynsect, uint8_t head, uint8_t count, void* buffer) {
    return disk_write(drv, cynsect, head, count, buffer);
}

int preformat(uint8_t drv, const FmUnit* cmd, const DeHead* head, const DefectTbl* defect) {
    // Entries beyond the cap are left out, and the length sent below counts only those copied.
    const int count = head->DefectLen < DEFECT_MAX ? head->DefectLen : DEFECT_MAX;
    // Clears descriptors left by an earlier, longer list.
    std::memset(format_area, 0, sizeof format_area);
    uint8_t* cdb = format_area;
    cdb[0] = cmd->Opcode;
    cdb[1] = cmd->ListType;
    cdb[2] = cmd->VendorUniq;
    put_be(cdb + 3, cmd->Interleave, 2);
    cdb[5] = cmd->Link;

    uint8_t* list = format_area + kCdbBytes;
    put_be(list, head->reserved, 2);
    // The header wants the length in bytes, not entries: 3 defects are sent as 24.
    put_be(list + 2, static_cast<uint32_t>(count * kDescriptorBytes), 2);
    for (int i = 0; i < count; ++i) {
        uint8_t* d = list + kListHeadBytes + i * kDescriptorBytes;
        put_be(d, defect[i].cylinder & 0xFFFFFF, 3);
        d[3] = defect[i].head;
        put_be(d + 4, defect[i].index, 4);
    }

    Regs r;
    r.h.ah = kFormatUnit;
    r.h.al = kFormatUnitSub;
    r.h.dl = drv;
    r.ds_si = cdb;
    r.ds_bx = list;
    int86(kDiskInt, r);
    return r.carry() ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Screen mode, keys, restart flag

void clr_scrn() {
    // Bits 4-5 of the equipment word both set: the machine started in 80x25 monochrome.
    const bool mono = (peekb(kBdaSeg, kBdaEquipment) & 0x30) == 0x30;
    // Setting a video mode also clears the screen; mode 7 is the monochrome text mode, 3 the 80x25
    // colour one.
    Regs r;
    r.h.ah = 0x00;
    r.h.al = mono ? 7 : 3;
    int86(0x10, r);
}

// Function 01h only peeks and sets the zero flag when no key waits, so the blocking function 00h
// runs in the loop only to remove a key known to be there. Without this, an Enter typed ahead
// could confirm a deletion.
uint16_t getkey() {
    for (;;) {
        Regs s;
        s.h.ah = 0x01;
        int86(0x16, s);
        if (s.zero()) break;
        Regs d;
        d.h.ah = 0x00;
        int86(0x16, d);
    }
    Regs r;
    r.h.ah = 0x00;
    int86(0x16, r);
    return r.x.ax;
}

// Only leaves the mark that makes the BIOS skip its memory test at the next warm start; it does
// not restart the machine.
void soft_reset_id() { poke(kBdaSeg, kBdaWarmBoot, kWarmBootSkipTest); }
