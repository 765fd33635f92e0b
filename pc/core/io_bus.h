// The I/O port bus. Devices claim port ranges; every `inportb`/`outportb` of a
// program goes through here, which is where accesses are counted and charged.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

class Clock;

class IoDevice {
public:
    virtual ~IoDevice() = default;
    virtual uint8_t io_read(uint16_t port) = 0;
    virtual void io_write(uint16_t port, uint8_t value) = 0;
};

class IoBus {
public:
    explicit IoBus(Clock& clock) : clock_(clock) {}

    // Ports first .. first+count-1 go to `device` from now on (a later claim wins).
    void claim(uint16_t first, uint16_t count, IoDevice* device);
    void release(IoDevice* device);

    // An unclaimed port reads as FFh (nothing drives the bus) and ignores writes.
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);

    uint64_t reads() const { return reads_; }
    uint64_t writes() const { return writes_; }

private:
    struct Range {
        uint16_t first, count;
        IoDevice* device;
    };
    IoDevice* find(uint16_t port) const;

    Clock& clock_;
    std::vector<Range> ranges_;
    uint64_t reads_ = 0, writes_ = 0;
};

}  // namespace pc
