// The parallel-port SCSI adapter: a nibble-mode interface on the printer cable
// in front of a 5380-compatible SCSI controller (`ScsiController`).
//
// The adapter decodes the port's lines:
//
//   AUTOFD asserted   the data lines are latched as an address byte
//                       10h|reg  write reg: the next STROBE moves the data byte into it
//                       18h|reg  read reg: STROBE gates it onto the status lines
//                       00h      block write: each STROBE is a DMA write of the data byte
//                       08h      block read: STROBE gates the next DMA byte
//   STROBE asserted   a read is gated: status bits 4-7 carry the value's low
//                     nibble while data bit 6 is 0, its high nibble while it is 1
//   STROBE released   a gated DMA byte is taken (the controller's ACK handshake)
//   otherwise         the ACK line is the controller's DMA request (ready)
//
// It needs `delay_units` io_delay units after a port write before it takes
// the lines: a write that another write replaces sooner is lost to it (the
// port latch holds the new value, the adapter never acted on the old one).
// Only delay units count, never host time, so the adapter behaves alike in
// real and virtual time.
#pragma once

#include <cstdint>

#include "pc/core/machine.h"
#include "pc/devices/parallel_port.h"
#include "pc/devices/scsi_bus.h"
#include "pc/devices/scsi_controller.h"

namespace pc {

// With `fast_paths` the adapter answers the three registers of the port it
// is on itself (see ParallelDevice::registers_on): a write reaches it as the
// byte written, a status read as one call, with the port's latches and counts
// kept as the port's own handlers keep them. Without, the port's handlers
// answer and tell it the lines (lines_written, status_lines), as they tell
// any device; a port it is not bound to does so too.
class ScsiAdapter final : public ParallelDevice,
                          public DataRegisterOf<ScsiAdapter>,
                          public StatusRegisterOf<ScsiAdapter>,
                          public ControlRegisterOf<ScsiAdapter> {
public:
    ScsiAdapter(const Machine& m, scsi::Bus& bus, unsigned delay_units = 0, bool fast_paths = true);

    void lines_written(const ParallelLines& lines) override;
    uint8_t status_lines() override;
    IoDevice* const* registers_on(ParallelPort& port) override;
    void registers_off(ParallelPort& port) override;

    ScsiController& controller() { return chip_; }
    unsigned delay_units() const { return delay_units_; }

private:
    // The port's registers as the adapter answers them (see registers_on):
    // without a delay its bases, which take each write at once; with one,
    // registers of their own, which queue each write. Two sets cost less
    // than a look at the delay on every access (bench/tape_transfer_bench).
    friend class DataRegisterOf<ScsiAdapter>;
    friend class StatusRegisterOf<ScsiAdapter>;
    friend class ControlRegisterOf<ScsiAdapter>;
    uint8_t read_data() { return port_->read_data(); }
    void write_data(uint8_t value);
    uint8_t read_status();
    void write_status(uint8_t value) { port_->write_status(value); }
    uint8_t read_control() { return port_->read_control(); }
    void write_control(uint8_t value);
    void write_data_queued(uint8_t value);
    uint8_t read_status_queued() { return port_->read_status_of(status_lines()); }
    void write_control_queued(uint8_t value);
    template <uint8_t (ScsiAdapter::*Read)(), void (ScsiAdapter::*Write)(uint8_t)>
    class QueuedRegister : public IoDevice {
    public:
        explicit QueuedRegister(ScsiAdapter& a) : a_(a) {}
        uint8_t io_read(uint16_t) override { return (a_.*Read)(); }
        void io_write(uint16_t, uint8_t value) override { (a_.*Write)(value); }

    private:
        ScsiAdapter& a_;
    };

    // The decoder takes a port write as the STROBE and AUTOFD bits of the
    // control register (kTakenControl) and the data lines.
    void take(uint8_t control, uint8_t data);
    void strobe_asserted();
    void register_strobe();
    void gate(uint8_t value, bool dma);
    void gate_dma_settling();
    void strobe_released();
    uint8_t gated_levels() const;
    // The delay queue.
    void queue(uint8_t control, uint8_t data);
    bool settled() const;
    uint8_t read_status_moving();

    const Machine& m_;
    ScsiController chip_;
    const unsigned delay_units_;
    const bool fast_paths_;
    // The lines as the adapter last took them, and the address latched.
    uint8_t data_ = 0;
    uint8_t address_ = 0;
    bool gated_ = false;         // a read is on the status lines
    bool gated_dma_ = false;     // ... and it is a DMA byte
    uint8_t gated_value_ = 0;
    uint8_t control_ = 0;        // not beside data_ (see the notes in bench/tape_transfer_bench.cpp)
    // The write still waiting for its delay, and the io_delay units at that write.
    bool has_pending_ = false;
    uint8_t pending_control_ = 0;
    uint8_t pending_data_ = 0;
    uint64_t pending_since_ = 0;
    ParallelPort* port_ = nullptr;  // the port whose registers it answers
    IoDevice* const registers_[ParallelPort::kPorts] = {static_cast<DataRegisterOf<ScsiAdapter>*>(this),
                                                         static_cast<StatusRegisterOf<ScsiAdapter>*>(this),
                                                         static_cast<ControlRegisterOf<ScsiAdapter>*>(this)};
    QueuedRegister<&ScsiAdapter::read_data, &ScsiAdapter::write_data_queued> queued_data_{*this};
    QueuedRegister<&ScsiAdapter::read_status_queued, &ScsiAdapter::write_status> queued_status_{*this};
    QueuedRegister<&ScsiAdapter::read_control, &ScsiAdapter::write_control_queued> queued_control_{*this};
    IoDevice* const queued_registers_[ParallelPort::kPorts] = {&queued_data_, &queued_status_, &queued_control_};
};

}  // namespace pc
