// The I/O port bus. Devices claim port ranges; every `inportb`/`outportb` of a
// program goes through here, which is where accesses are counted and charged.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/core/clock.h"

namespace pc {

class IoDevice {
public:
    virtual ~IoDevice() = default;
    virtual uint8_t io_read(uint16_t port) = 0;
    virtual void io_write(uint16_t port, uint8_t value) = 0;
};

class IoBus {
public:
    explicit IoBus(Clock& clock);

    // Ports first .. first+count-1 go to `device` from now on (a later claim wins).
    void claim(uint16_t first, uint16_t count, IoDevice* device);
    void release(IoDevice* device);

    // An unclaimed port reads as FFh (nothing drives the bus) and ignores writes.
    uint8_t read(uint16_t port) {
        ++reads_;
        clock_.charge_port_access();
        IoDevice* d = owner_[port];
        const uint8_t v = d ? d->io_read(port) : 0xFF;
        note_poll(port, v);
        note_cycle(port, v);
        return v;
    }
    void write(uint16_t port, uint8_t value) {
        ++writes_;
        clock_.charge_port_access();
        same_reads_ = 0;
        note_cycle(static_cast<uint32_t>(port) | kCycleWrite, value);
        if (IoDevice* d = owner_[port]) d->io_write(port, value);
    }

    // A program that reads one port again and again, with nothing in between,
    // and gets the same value each time is waiting on a status with nothing to
    // deliver. Past this many such reads, each further one lets more time pass
    // (virtual time only), so a long wait costs fewer host cycles.
    static constexpr uint32_t kPollReadsBeforeJump = 64;
    static constexpr int64_t kPollJumpNs = 9000;

    uint64_t reads() const { return reads_; }
    uint64_t writes() const { return writes_; }

    // A program that goes round one cycle of port accesses again and again
    // (up to kCycleMax accesses long: a register read through an adapter,
    // say), writing the same values and reading the same answers each time,
    // is watching a status that has nothing to deliver. Once a cycle has come
    // round twice its accesses no longer count here; every other access does.
    // A wait on the clock and such a status can so be told from work.
    static constexpr uint32_t kCycleMax = 32;
    uint64_t changing_accesses() const { return changing_; }

private:
    struct Range {
        uint16_t first, count;
        IoDevice* device;
    };
    void fill(const Range& r);

    void note_poll(uint16_t port, uint8_t v) {
        if (port == poll_port_ && v == poll_value_) {
            if (++same_reads_ > kPollReadsBeforeJump) clock_.charge_ns(kPollJumpNs);
            return;
        }
        poll_port_ = port;
        poll_value_ = v;
        same_reads_ = 0;
    }

    static constexpr uint32_t kCycleWrite = 0x10000;
    static constexpr uint32_t kCycleBuckets = 64;
    void note_cycle(uint32_t port_and_direction, uint8_t v) {
        const uint32_t code = port_and_direction << 8 | v;
        const uint32_t bucket = (port_and_direction * 31 + v) & (kCycleBuckets - 1);
        if (period_ != 0 && recent_[(count_ - period_) & (kCycleMax - 1)] == code) {
            if (repeated_ < 2 * kCycleMax) ++repeated_;
        } else {
            // A new cycle may start here: its length is the distance back to
            // this access's last occurrence.
            const uint64_t back = count_ - last_at_[bucket];
            period_ = back <= kCycleMax ? static_cast<uint32_t>(back) : 0;
            repeated_ = 0;
        }
        last_at_[bucket] = count_;
        recent_[count_ & (kCycleMax - 1)] = code;
        ++count_;
        if (period_ == 0 || repeated_ < 2 * period_) ++changing_;
    }

    Clock& clock_;
    std::vector<Range> ranges_;  // in claim order
    // The device answering each port: `ranges_` laid out, later claims on top.
    std::vector<IoDevice*> owner_;
    uint64_t reads_ = 0, writes_ = 0;
    uint16_t poll_port_ = 0;
    uint8_t poll_value_ = 0;
    uint32_t same_reads_ = 0;
    // The cycle watch: the last accesses, where each kind of access was seen
    // last, the cycle length being followed and how far it has repeated.
    uint32_t recent_[kCycleMax] = {};
    uint64_t last_at_[kCycleBuckets] = {};
    uint64_t count_ = kCycleMax + 1;  // so that no access has a last occurrence yet
    uint32_t period_ = 0;
    uint32_t repeated_ = 0;
    uint64_t changing_ = 0;
};

}  // namespace pc
