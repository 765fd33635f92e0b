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
        return d ? d->io_read(port) : 0xFF;
    }
    void write(uint16_t port, uint8_t value) {
        ++writes_;
        clock_.charge_port_access();
        if (IoDevice* d = owner_[port]) d->io_write(port, value);
    }

    uint64_t reads() const { return reads_; }
    uint64_t writes() const { return writes_; }

private:
    struct Range {
        uint16_t first, count;
        IoDevice* device;
    };
    void fill(const Range& r);

    Clock& clock_;
    std::vector<Range> ranges_;  // in claim order
    // The device answering each port: `ranges_` laid out, later claims on top.
    std::vector<IoDevice*> owner_;
    uint64_t reads_ = 0, writes_ = 0;
};

}  // namespace pc
