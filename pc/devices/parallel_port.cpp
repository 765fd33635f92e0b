#include "pc/devices/parallel_port.h"

#include <array>

namespace pc {

namespace {
constexpr uint16_t kDataOffset = 0;
constexpr uint16_t kStatusOffset = 1;
}  // namespace

ParallelPort::ParallelPort(IoBus& io, uint16_t base, ParallelDevice* device)
    : io_(io), base_(base), device_(device) {
    lines_ = lines_of(data_, control_);
    io_.claim(base_, kPorts, this);
}

ParallelPort::~ParallelPort() { io_.release(this); }

// The cable's control lines for each value the control latch keeps.
constexpr std::array<ParallelLines, kLptControlLatched + 1> kControlLines = [] {
    std::array<ParallelLines, kLptControlLatched + 1> t{};
    for (unsigned control = 0; control < t.size(); ++control) {
        ParallelLines& l = t[control];
        l.strobe = (control & kLptControlStrobe) != 0;
        l.autofd = (control & kLptControlAutoFd) != 0;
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

uint8_t ParallelPort::status() const {
    // Nothing on the cable: the inputs' pull-ups hold every line high.
    const uint8_t levels = device_ ? device_->status_lines() : kLptStatusInputs;
    return static_cast<uint8_t>(((levels & kLptStatusInputs) ^ kLptStatusBusy) | kLptStatusUnused);
}

uint8_t ParallelPort::io_read(uint16_t port) {
    switch (port - base_) {
    case kDataOffset:
        ++counters_.data_reads;
        return data_;  // an output-only port reads its own latch back
    case kStatusOffset:
        ++counters_.status_reads;
        return status();
    default:
        ++counters_.control_reads;
        return control_ | kLptControlUnused;
    }
}

void ParallelPort::io_write(uint16_t port, uint8_t value) {
    switch (port - base_) {
    case kDataOffset:
        ++counters_.data_writes;
        data_ = value;
        lines_.data = value;
        break;
    case kStatusOffset:
        ++counters_.status_writes;  // an input register: the write goes nowhere
        return;
    default:
        ++counters_.control_writes;
        control_ = value & kLptControlLatched;
        lines_ = lines_of(data_, control_);
        break;
    }
    if (device_) device_->lines_written(lines_);
}

}  // namespace pc
