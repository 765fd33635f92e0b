// The BIOS keyboard buffer: 16 slots of 16-bit key words (scan code << 8 | character).
// As in the BIOS, one slot always stays free, so it holds at most 15 keys.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class KeyBuffer {
public:
    static constexpr int kSlots = 16;

    bool empty() const { return head_ == tail_; }
    bool full() const { return next(tail_) == head_; }
    int size() const { return (tail_ - head_ + kSlots) % kSlots; }

    // False (and the key is lost) when the buffer is full: the BIOS beeps then.
    bool push(uint16_t key) {
        if (full()) return false;
        slots_[static_cast<size_t>(tail_)] = key;
        tail_ = next(tail_);
        return true;
    }
    uint16_t peek() const { return slots_[static_cast<size_t>(head_)]; }
    uint16_t pop() {
        const uint16_t k = slots_[static_cast<size_t>(head_)];
        head_ = next(head_);
        return k;
    }
    void clear() { head_ = tail_ = 0; }

private:
    static int next(int i) { return (i + 1) % kSlots; }
    std::array<uint16_t, kSlots> slots_{};
    int head_ = 0, tail_ = 0;
};

}  // namespace pc
