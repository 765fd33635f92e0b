/*
 * Routes three consecutive I/O ports to register handlers: the port's own, or a set the attached
 * device supplies at construction. The port's own data and control write handlers update the latch
 * first, then send the device the resulting cable lines. Status reads ask the device for its
 * levels.
 */
#include "pc/devices/parallel_port.h"

#include <algorithm>
#include <array>

namespace pc {

namespace {
constexpr uint16_t kControlOffset = 2;
}  // namespace

ParallelPort::ParallelPort(IoBus& io, uint16_t base, ParallelDevice* device)
    : io_(io), base_(base), device_(device) {
    if (device_) {
        // Must precede the claims, which hand the bus whatever registers_ holds by then; a null
        // answer keeps the port's own three.
        if (IoDevice* const* own = device_->registers_on(*this)) std::copy(own, own + kPorts, registers_);
    }
    for (uint16_t offset = 0; offset < kPorts; ++offset) io_.claim(base_ + offset, 1, registers_[offset]);
}

ParallelPort::~ParallelPort() {
    for (IoDevice* r : registers_) io_.release(r);
    // Told only if the device's registers replaced the port's; such a device must outlive the
    // port.
    if (device_ && registers_[0] != &data_register_) device_->registers_off(*this);
}

// The cable's control lines for each value the control latch keeps.
constexpr std::array<ParallelLines, kLptControlLatched + 1> kControlLines = [] {
    std::array<ParallelLines, kLptControlLatched + 1> t{};
    for (unsigned control = 0; control < t.size(); ++control) {
        ParallelLines& l = t[control];
        l.strobe = (control & kLptControlStrobe) != 0;
        l.autofd = (control & kLptControlAutoFd) != 0;
        // Inverted because true means asserted: control 0x0C gives init false and select_in true.
        l.init = (control & kLptControlInit) == 0;
        l.select_in = (control & kLptControlSelectIn) != 0;
    }
    return t;
}();

ParallelLines ParallelPort::lines_of(uint8_t data, uint8_t control) {
    ParallelLines l = kControlLines[control & kLptControlLatched];
    l.data = data;
    return l;
}

void ParallelPort::write_data(uint8_t value) {
    latch_data(value);
    if (device_) device_->lines_written(lines_of(data_, control_));
}

uint8_t ParallelPort::read_status() {
    // Nothing on the cable: the inputs' pull-ups hold every line high.
    return read_status_of(device_ ? device_->status_lines() : kLptStatusInputs);
}

void ParallelPort::write_control(uint8_t value) {
    latch_control(value);
    if (device_) device_->lines_written(lines_of(data_, control_));
}

uint8_t ParallelPort::io_read(uint16_t port) {
    // Wraps to 16 bits, so a port below base_ fails the range test too: with base 0x378, port
    // 0x377 gives 0xFFFF and reaches the control register.
    const uint16_t offset = port - base_;
    return registers_[offset < kPorts ? offset : kControlOffset]->io_read(port);
}

void ParallelPort::io_write(uint16_t port, uint8_t value) {
    const uint16_t offset = port - base_;
    registers_[offset < kPorts ? offset : kControlOffset]->io_write(port, value);
}

}  // namespace pc
