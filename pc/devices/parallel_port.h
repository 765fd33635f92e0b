// A PC parallel port (the plain, output-only kind): the data latch, the status
// inputs and the control latch at base+0, base+1 and base+2, and whatever hangs
// on its cable.
//
// The registers carry the cable's inversions, as on every PC port: status bit 7
// reads the BUSY line inverted, and control bits 0, 1 and 3 drive STROBE, AUTOFD
// and SELECT IN inverted (writing 1 asserts the active-low line). INIT (bit 2)
// goes out as written, so 0 pulls it low.
#pragma once

#include <cstdint>

#include "pc/core/io_bus.h"

namespace pc {

// Status register (base+1).
inline constexpr uint8_t kLptStatusUnused = 0x07;    // no inputs behind bits 0-2: they read 1
inline constexpr uint8_t kLptStatusError = 0x08;     // ERROR line (low = error)
inline constexpr uint8_t kLptStatusSelect = 0x10;    // SELECT line (high = printer on line)
inline constexpr uint8_t kLptStatusPaperOut = 0x20;  // PAPER OUT line
inline constexpr uint8_t kLptStatusAck = 0x40;       // ACK line
inline constexpr uint8_t kLptStatusBusy = 0x80;      // BUSY line, read inverted
inline constexpr uint8_t kLptStatusInputs = 0xF8;    // the five lines from the cable

// Control register (base+2).
inline constexpr uint8_t kLptControlStrobe = 0x01;    // 1 asserts STROBE
inline constexpr uint8_t kLptControlAutoFd = 0x02;    // 1 asserts AUTOFD
inline constexpr uint8_t kLptControlInit = 0x04;      // 0 asserts INIT (pulls it low)
inline constexpr uint8_t kLptControlSelectIn = 0x08;  // 1 asserts SELECT IN
inline constexpr uint8_t kLptControlIrqEnable = 0x10; // ACK interrupt enable (not wired to anything here)
inline constexpr uint8_t kLptControlLatched = 0x1F;   // bits the port keeps
inline constexpr uint8_t kLptControlUnused = 0xE0;    // nothing behind bits 5-7: they read 1

// The output lines as the cable carries them (true = asserted).
struct ParallelLines {
    uint8_t data = 0;
    bool strobe = false;
    bool autofd = false;
    bool init = false;
    bool select_in = false;
};

class ParallelPort;

// Something on the cable of a port.
class ParallelDevice {
public:
    virtual ~ParallelDevice() = default;
    // A device may answer the port's three registers itself (data, status,
    // control, in that order), so that an access reaches it without the
    // port's handlers and the lines they hand over. Its handlers keep the
    // port's latches and counters through the port's register functions
    // (ParallelPort::latch_data and the others) and see what the port's own
    // handlers would have told it. Null (the default): the port's handlers
    // answer and tell the device through the calls below. The port claims what
    // it is given for as long as it lives, and says when it lets them go.
    virtual IoDevice* const* registers_on(ParallelPort&) { return nullptr; }
    virtual void registers_off(ParallelPort&) {}
    // The program wrote the data or the control register; `lines` is what the
    // cable now carries (sent on every write, even one that changes nothing).
    virtual void lines_written(const ParallelLines& lines) = 0;
    // Levels of the five status inputs, in their register positions 3-7 (1 = high).
    virtual uint8_t status_lines() = 0;
};

// The port's three registers as a device answers them (see
// ParallelDevice::registers_on): each an I/O device that is a base of the
// device `D`, so that the register is the device itself, with no pointer
// from one to the other. `D` answers with read_data/write_data,
// read_status/write_status and read_control/write_control.
template <class D>
class DataRegisterOf : public IoDevice {
    uint8_t io_read(uint16_t) final { return static_cast<D&>(*this).read_data(); }
    void io_write(uint16_t, uint8_t value) final { static_cast<D&>(*this).write_data(value); }
};
template <class D>
class StatusRegisterOf : public IoDevice {
    uint8_t io_read(uint16_t) final { return static_cast<D&>(*this).read_status(); }
    void io_write(uint16_t, uint8_t value) final { static_cast<D&>(*this).write_status(value); }
};
template <class D>
class ControlRegisterOf : public IoDevice {
    uint8_t io_read(uint16_t) final { return static_cast<D&>(*this).read_control(); }
    void io_write(uint16_t, uint8_t value) final { static_cast<D&>(*this).write_control(value); }
};

// An idle printer that is on line: not busy, no error, paper in. It takes the
// bytes it is strobed and answers nothing else (INIT only resets its mechanism).
class ParallelPrinter : public ParallelDevice {
public:
    void lines_written(const ParallelLines&) override {}
    uint8_t status_lines() override { return kLptStatusError | kLptStatusSelect | kLptStatusAck; }
};

// Accesses per register, for the benchmarks.
struct ParallelPortCounters {
    uint64_t data_reads = 0, data_writes = 0;
    uint64_t status_reads = 0, status_writes = 0;
    uint64_t control_reads = 0, control_writes = 0;
};

class ParallelPort : public IoDevice {
public:
    static constexpr uint16_t kPorts = 3;

    // Claims base..base+2 on `io`, each register on its own (see Register).
    // `device` may be null: a port with nothing on its cable, whose status
    // inputs float high.
    ParallelPort(IoBus& io, uint16_t base, ParallelDevice* device);
    ~ParallelPort() override;
    ParallelPort(const ParallelPort&) = delete;
    ParallelPort& operator=(const ParallelPort&) = delete;

    // Any of the three ports, by its offset from the base (what a device
    // placed in front of the port passes on), to whichever handler answers it.
    uint8_t io_read(uint16_t port) override;
    void io_write(uint16_t port, uint8_t value) override;

    uint16_t base() const { return base_; }
    const ParallelPortCounters& counters() const { return counters_; }
    void reset_counters() { counters_ = {}; }
    ParallelLines lines() const { return lines_of(data_, control_); }

    // The port's part of each register access, without a word to the device:
    // for a device that answers the registers itself (see registers_on).
    uint8_t read_data() {
        ++counters_.data_reads;
        return data_;  // an output-only port reads its own latch back
    }
    void latch_data(uint8_t value) {
        ++counters_.data_writes;
        data_ = value;
    }
    // `levels`: the five status inputs as the device drives them (1 = high).
    uint8_t read_status_of(uint8_t levels) {
        ++counters_.status_reads;
        return static_cast<uint8_t>(((levels & kLptStatusInputs) ^ kLptStatusBusy) | kLptStatusUnused);
    }
    void write_status(uint8_t) {
        ++counters_.status_writes;  // an input register: the write goes nowhere
    }
    uint8_t read_control() {
        ++counters_.control_reads;
        return control_ | kLptControlUnused;
    }
    void latch_control(uint8_t value) {
        ++counters_.control_writes;
        control_ = value & kLptControlLatched;
    }
    uint8_t data_latch() const { return data_; }
    uint8_t control_latch() const { return control_; }

private:
    // The port's own register handlers, which tell the device.
    void write_data(uint8_t value);
    uint8_t read_status();
    void write_control(uint8_t value);

    // One register on the I/O bus: an access reaches its handler without a
    // decode of the port's offset.
    template <uint8_t (ParallelPort::*Read)(), void (ParallelPort::*Write)(uint8_t)>
    class Register : public IoDevice {
    public:
        explicit Register(ParallelPort& port) : port_(port) {}
        uint8_t io_read(uint16_t) override { return (port_.*Read)(); }
        void io_write(uint16_t, uint8_t value) override { (port_.*Write)(value); }

    private:
        ParallelPort& port_;
    };

    static ParallelLines lines_of(uint8_t data, uint8_t control);

    IoBus& io_;
    uint16_t base_;
    ParallelDevice* device_;
    uint8_t data_ = 0;
    // As the BIOS leaves a port after its printer initialisation: INIT high,
    // SELECT IN asserted.
    uint8_t control_ = kLptControlInit | kLptControlSelectIn;
    ParallelPortCounters counters_;
    Register<&ParallelPort::read_data, &ParallelPort::write_data> data_register_{*this};
    Register<&ParallelPort::read_status, &ParallelPort::write_status> status_register_{*this};
    Register<&ParallelPort::read_control, &ParallelPort::write_control> control_register_{*this};
    // What answers base+0, +1 and +2: these three, or the device's own.
    IoDevice* registers_[kPorts] = {&data_register_, &status_register_, &control_register_};
};

}  // namespace pc
