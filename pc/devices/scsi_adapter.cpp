#include "pc/devices/scsi_adapter.h"

namespace pc {

namespace {

// Address byte, as latched while AUTOFD is asserted.
constexpr uint8_t kAddrRegister = 0x10;  // a register access (else a block transfer)
constexpr uint8_t kAddrRead = 0x08;      // read (register or DMA byte), else write
constexpr uint8_t kAddrRegMask = 0x07;
// The control lines the adapter decodes.
constexpr uint8_t kTakenControl = kLptControlStrobe | kLptControlAutoFd;
// While a read is gated, data bit 6 picks the high nibble.
constexpr uint8_t kDataHighNibble = 0x40;

// Status lines that carry the gated nibble, low bit first: SELECT, PAPER OUT, ACK, BUSY.
constexpr int kNibbleShift = 4;
// Status levels with nothing gated: the chip's DMA request on ACK. The
// adapter never signals an error on the cable: ERROR stays high.
constexpr uint8_t kIdleLevels = kLptStatusError;
constexpr uint8_t kReadyLevels = kLptStatusError | kLptStatusAck;

}  // namespace

ScsiAdapter::ScsiAdapter(const Machine& m, scsi::Bus& bus, unsigned delay_units, bool fast_paths)
    : m_(m), chip_(bus), delay_units_(delay_units), fast_paths_(fast_paths) {}

IoDevice* const* ScsiAdapter::registers_on(ParallelPort& port) {
    // Bound to another port already: that one tells it the general way.
    if (!fast_paths_ || port_) return nullptr;
    port_ = &port;
    return delay_units_ != 0 ? queued_registers_ : registers_;
}

void ScsiAdapter::registers_off(ParallelPort& port) {
    if (port_ == &port) port_ = nullptr;
}

// ---------------------------------------------------------------------------
// The decoder

// The adapter acts on the lines: the address latch follows the data lines
// while AUTOFD is asserted, and an edge of STROBE moves or gates a byte. What
// an edge does is a call of its own, out of line, so that the writes that
// move no STROBE, most of a block's, stay short.
inline void ScsiAdapter::take(uint8_t control, uint8_t data) {
    const uint8_t was = control_;
    control_ = control;
    data_ = data;
    if (control & kLptControlAutoFd) address_ = data;
    if (!((control ^ was) & kLptControlStrobe)) return;
    if (!(control & kLptControlStrobe)) {
        if (gated_) strobe_released();
    } else if (!(control & kLptControlAutoFd)) {
        strobe_asserted();
    }
}

inline void ScsiAdapter::gate(uint8_t value, bool dma) {
    gated_value_ = value;
    gated_ = true;
    gated_dma_ = dma;
}

// STROBE asserted with AUTOFD released: the address latched says what it
// moves. A DMA byte from a chip at rest is the common case of a block, here;
// a register access, or a chip that must settle first, further out of line.
[[gnu::noinline]] void ScsiAdapter::strobe_asserted() {
    if (address_ & kAddrRegister) return register_strobe();
    if (address_ & kAddrRead) {
        if (!chip_.at_rest()) return gate_dma_settling();
        gate(chip_.dma_read_at_rest(), true);
        return;
    }
    chip_.dma_write(data_);
}

[[gnu::noinline]] void ScsiAdapter::gate_dma_settling() { gate(chip_.dma_read(), true); }

[[gnu::noinline]] void ScsiAdapter::register_strobe() {
    const int reg = address_ & kAddrRegMask;
    if (address_ & kAddrRead) {
        gate(chip_.read(reg), false);
    } else {
        chip_.write(reg, data_);
    }
}

// STROBE released on a gated read: a DMA byte is taken.
[[gnu::noinline]] void ScsiAdapter::strobe_released() {
    gated_ = false;
    if (gated_dma_) chip_.dma_read_end();
}

inline uint8_t ScsiAdapter::gated_levels() const {
    const uint8_t nibble = (data_ & kDataHighNibble) ? gated_value_ >> 4 : gated_value_ & 0x0F;
    return static_cast<uint8_t>(kLptStatusError | nibble << kNibbleShift);
}

// ---------------------------------------------------------------------------
// The delay queue

// With a delay, a write waits its time before the adapter takes it; the one
// it replaces is lost unless it had its time. That one is taken last, once
// this one waits in its place: nothing the adapter does on taking lines
// looks at what is pending.
void ScsiAdapter::queue(uint8_t control, uint8_t data) {
    const bool take_before = has_pending_ && settled();
    const uint8_t before_control = pending_control_;
    const uint8_t before_data = pending_data_;
    has_pending_ = true;
    pending_control_ = control;
    pending_data_ = data;
    pending_since_ = m_.io_delay_units();
    if (take_before) take(before_control, before_data);
}

bool ScsiAdapter::settled() const { return m_.io_delay_units() - pending_since_ >= delay_units_; }

// ---------------------------------------------------------------------------
// The port side

void ScsiAdapter::lines_written(const ParallelLines& lines) {
    const auto control =
        static_cast<uint8_t>((lines.strobe ? kLptControlStrobe : 0) | (lines.autofd ? kLptControlAutoFd : 0));
    if (delay_units_ != 0) return queue(control, lines.data);
    take(control, lines.data);
}

uint8_t ScsiAdapter::status_lines() {
    // A write that has had its time is taken before the status is shown; one
    // still settling stays pending.
    if (has_pending_ && settled()) {
        has_pending_ = false;
        take(pending_control_, pending_data_);
    }
    if (gated_) return gated_levels();
    return chip_.dma_request() ? kReadyLevels : kIdleLevels;
}

// The registers without a delay: each write taken at once.
void ScsiAdapter::write_data(uint8_t value) {
    port_->latch_data(value);
    const uint8_t control = port_->control_latch() & kTakenControl;
    if (control != control_) return take(control, value);
    // The control lines as the last control write left them: no edge, only
    // the data lines move.
    data_ = value;
    if (control & kLptControlAutoFd) address_ = value;
}

void ScsiAdapter::write_control(uint8_t value) {
    port_->latch_control(value);
    take(port_->control_latch() & kTakenControl, port_->data_latch());
}

// A gated nibble and the DMA request of a chip at rest (the polls of a block
// loop) are answered here; a chip that must settle first out of line.
uint8_t ScsiAdapter::read_status() {
    if (gated_) return port_->read_status_of(gated_levels());
    if (!chip_.at_rest()) return read_status_moving();
    return port_->read_status_of(chip_.drq() ? kReadyLevels : kIdleLevels);
}

[[gnu::noinline]] uint8_t ScsiAdapter::read_status_moving() { return port_->read_status_of(status_lines()); }

// The registers with a delay: each write queued.
void ScsiAdapter::write_data_queued(uint8_t value) {
    port_->latch_data(value);
    queue(port_->control_latch() & kTakenControl, value);
}

void ScsiAdapter::write_control_queued(uint8_t value) {
    port_->latch_control(value);
    queue(port_->control_latch() & kTakenControl, port_->data_latch());
}

}  // namespace pc
