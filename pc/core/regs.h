// Register set of a software-interrupt call, as a DOS C program sees it.
//
// The 16-bit registers and their 8-bit halves share storage (x.ax and h.al/h.ah
// are the same bytes), so a caller can fill AH and AL and a service can read AX.
// Far pointers that a service takes or returns (ES:BX, DS:DX, DS:SI, DS:BX, a
// returned DX:AX) are carried as host pointers beside the registers: the virtual
// PC has no segmented memory, only the host's.
#pragma once

#include <bit>
#include <cstdint>

namespace pc {

static_assert(std::endian::native == std::endian::little,
              "the register halves rely on a little-endian host");

struct WordRegs {
    uint16_t ax, bx, cx, dx, si, di, cflag, flags;  // flags: the FLAGS word, ZF is bit 6
};

struct ByteRegs {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};

struct Regs {
    union {
        WordRegs x;
        ByteRegs h;
    };
    void* es_bx = nullptr;        // buffer of INT 13h 02h/03h, find record, ...
    void* ds_dx = nullptr;        // DOS path names and file buffers, DTA
    void* ds_si = nullptr;        // command block of the disk driver's 82h
    void* ds_bx = nullptr;        // defect list of the disk driver's 82h
    const void* far_result = nullptr;  // a far pointer a service returns (DX:AX, ES:BX)

    Regs() : x{} {}
    bool carry() const { return x.cflag != 0; }
    void set_carry(bool on) {
        x.cflag = on ? 1 : 0;
        x.flags = static_cast<uint16_t>(on ? x.flags | kCarryFlag : x.flags & ~kCarryFlag);
    }
    // ZF, as INT 16h 01h and DOS 06h report "nothing waiting".
    bool zero() const { return (x.flags & kZeroFlag) != 0; }
    void set_zero(bool on) { x.flags = static_cast<uint16_t>(on ? x.flags | kZeroFlag : x.flags & ~kZeroFlag); }

    static constexpr uint16_t kCarryFlag = 0x0001;
    static constexpr uint16_t kZeroFlag = 0x0040;
};

}  // namespace pc
