// The BIOS data area, segment 0040h: the part of low memory that BIOS and programs share.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

namespace bda {
inline constexpr uint16_t kSegment = 0x0040;
inline constexpr uint16_t kEquipment = 0x10;       // word: bits 4-5 = 11b for a monochrome 80x25 display
inline constexpr uint16_t kTickCount = 0x6C;       // dword: timer ticks since midnight
inline constexpr uint16_t kMidnightFlag = 0x70;    // byte: non-zero once the tick count passed midnight
inline constexpr uint16_t kWarmBootFlag = 0x72;    // word: 1234h skips the memory test on restart
inline constexpr uint16_t kSize = 0x100;
}  // namespace bda

class BiosDataArea {
public:
    uint8_t read8(uint16_t off) const { return off < bda::kSize ? mem_[off] : 0; }
    uint16_t read16(uint16_t off) const { return static_cast<uint16_t>(read8(off) | read8(off + 1) << 8); }
    uint32_t read32(uint16_t off) const { return read16(off) | static_cast<uint32_t>(read16(off + 2)) << 16; }
    void write8(uint16_t off, uint8_t v) {
        if (off < bda::kSize) mem_[off] = v;
    }
    void write16(uint16_t off, uint16_t v) {
        write8(off, static_cast<uint8_t>(v));
        write8(off + 1, static_cast<uint8_t>(v >> 8));
    }
    void write32(uint16_t off, uint32_t v) {
        write16(off, static_cast<uint16_t>(v));
        write16(off + 2, static_cast<uint16_t>(v >> 16));
    }

private:
    std::array<uint8_t, bda::kSize> mem_{};
};

}  // namespace pc
