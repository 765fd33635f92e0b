#include "pc/devices/scsi_adapter.h"

namespace pc {

namespace {

// Address byte, as latched while AUTOFD is asserted.
constexpr uint8_t kAddrRegister = 0x10;  // a register access (else a block transfer)
constexpr uint8_t kAddrRead = 0x08;      // read (register or DMA byte), else write
constexpr uint8_t kAddrRegMask = 0x07;
// While a read is gated, data bit 6 picks the high nibble.
constexpr uint8_t kDataHighNibble = 0x40;

// Status lines that carry the gated nibble, low bit first: SELECT, PAPER OUT, ACK, BUSY.
constexpr int kNibbleShift = 4;

}  // namespace

ScsiAdapter::ScsiAdapter(const Machine& m, scsi::Bus& bus, unsigned delay_units, bool fast_paths)
    : m_(m), chip_(bus), delay_units_(delay_units), fast_paths_(fast_paths) {}

IoDevice* const* ScsiAdapter::registers_on(ParallelPort& port) {
    // Bound to another port already: that one tells it the general way.
    if (!fast_paths_ || port_) return nullptr;
    port_ = &port;
    return registers_;
}

void ScsiAdapter::registers_off(ParallelPort& port) {
    if (port_ == &port) port_ = nullptr;
}

void ScsiAdapter::lines_written(const ParallelLines& lines) { accept(lines.strobe, lines.autofd, lines.data); }

void ScsiAdapter::write_data(uint8_t value) {
    port_->latch_data(value);
    const uint8_t control = port_->control_latch();
    accept((control & kLptControlStrobe) != 0, (control & kLptControlAutoFd) != 0, value);
}

void ScsiAdapter::write_control(uint8_t value) {
    port_->latch_control(value);
    const uint8_t control = port_->control_latch();
    accept((control & kLptControlStrobe) != 0, (control & kLptControlAutoFd) != 0, port_->data_latch());
}

inline void ScsiAdapter::accept(bool strobe, bool autofd, uint8_t data) {
    if (delay_units_ != 0) {
        queue(strobe, autofd, data);
        return;
    }
    take(strobe, autofd, data);
}

// The adapter acts on the lines: the address latch follows the data lines
// while AUTOFD is asserted, and an edge of STROBE moves or gates a byte.
inline void ScsiAdapter::take(bool strobe, bool autofd, uint8_t data) {
    const bool was_strobe = strobe_;
    strobe_ = strobe;
    autofd_ = autofd;
    data_ = data;
    if (autofd) address_ = data;
    if (strobe == was_strobe) return;
    if (!strobe) {
        strobe_released();
    } else if (!autofd) {
        strobe_asserted();
    }
}

void ScsiAdapter::strobe_asserted() {
    const bool read = (address_ & kAddrRead) != 0;
    if (address_ & kAddrRegister) {
        const int reg = address_ & kAddrRegMask;
        if (read) {
            gate(chip_.read(reg), false);
        } else {
            chip_.write(reg, data_);
        }
        return;
    }
    if (read) {
        gate(chip_.dma_read(), true);
    } else {
        chip_.dma_write(data_);
    }
}

void ScsiAdapter::gate(uint8_t value, bool dma) {
    gated_ = true;
    gated_dma_ = dma;
    gated_value_ = value;
}

void ScsiAdapter::strobe_released() {
    if (!gated_) return;
    gated_ = false;
    if (gated_dma_) chip_.dma_read_end();
}

// With a delay, a write waits its time before the adapter takes it; the one
// it replaces is lost unless it had its time.
void ScsiAdapter::queue(bool strobe, bool autofd, uint8_t data) {
    if (has_pending_ && settled()) take(pending_strobe_, pending_autofd_, pending_data_);
    has_pending_ = true;
    pending_strobe_ = strobe;
    pending_autofd_ = autofd;
    pending_data_ = data;
    pending_since_ = m_.io_delay_units();
}

bool ScsiAdapter::settled() const { return m_.io_delay_units() - pending_since_ >= delay_units_; }

// The levels of the five status inputs. The adapter never signals an error
// on the cable: ERROR stays high.
uint8_t ScsiAdapter::status_lines() { return has_pending_ ? pending_then_levels() : levels(); }

// A write that has had its time is taken before the status is shown; one
// still settling stays pending.
uint8_t ScsiAdapter::pending_then_levels() {
    if (settled()) {
        has_pending_ = false;
        take(pending_strobe_, pending_autofd_, pending_data_);
    }
    return levels();
}

inline uint8_t ScsiAdapter::levels() {
    if (gated_) {
        const uint8_t nibble = (data_ & kDataHighNibble) ? gated_value_ >> 4 : gated_value_ & 0x0F;
        return static_cast<uint8_t>(kLptStatusError | nibble << kNibbleShift);
    }
    return chip_.dma_request() ? kLptStatusError | kLptStatusAck : kLptStatusError;
}

}  // namespace pc
