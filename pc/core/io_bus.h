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
        return v;
    }
    void write(uint16_t port, uint8_t value) {
        ++writes_;
        clock_.charge_port_access();
        same_reads_ = 0;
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

    Clock& clock_;
    std::vector<Range> ranges_;  // in claim order
    // The device answering each port: `ranges_` laid out, later claims on top.
    std::vector<IoDevice*> owner_;
    uint64_t reads_ = 0, writes_ = 0;
    uint16_t poll_port_ = 0;
    uint8_t poll_value_ = 0;
    uint32_t same_reads_ = 0;
};

}  // namespace pc
