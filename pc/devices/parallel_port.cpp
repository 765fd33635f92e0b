/*
 * Emulates the port's three registers on the I/O bus and passes output changes to the device on
 * the cable. Each register is claimed as its own bus object, whose accesses lead to the matching
 * handler. Writes update a latch and the line state before the device is told; status reads ask
 * the device for its levels at that moment.
 */
#include "pc/devices/parallel_port.h"

#include <array>

namespace pc {

namespace {
constexpr uint16_t kDataOffset = 0;
constexpr uint16_t kStatusOffset = 1;
constexpr uint16_t kControlOffset = 2;
}  // namespace

ParallelPort::ParallelPort(IoBus& io, uint16_t base, ParallelDevice* device)
    : io_(io), base_(base), device_(device) {
    lines_ = lines_of(data_, control_);
    io_.claim(base_ + kDataOffset, 1, &data_register_);
    io_.claim(base_ + kStatusOffset, 1, &status_register_);
    io_.claim(base_ + kControlOffset, 1, &control_register_);
}

// The bus keeps plain pointers to these register members, so they must be released before they are
// destroyed.
ParallelPort::~ParallelPort() {
    io_.release(&data_register_);
    io_.release(&status_register_);
    io_.release(&control_register_);
}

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
    // The mask keeps the index within the table's 32 entries.
    ParallelLines l = kControlLines[control & kLptControlLatched];
    l.data = data;
    return l;
}

uint8_t ParallelPort::status() const {
    // Nothing on the cable: the inputs' pull-ups hold every line high.
    const uint8_t levels = device_ ? device_->status_lines() : kLptStatusInputs;
    // The on-line printer's levels 58h read as DFh; an empty cable's F8h reads as 7Fh, which looks
    // busy because BUSY is inverted.
    return static_cast<uint8_t>(((levels & kLptStatusInputs) ^ kLptStatusBusy) | kLptStatusUnused);
}

uint8_t ParallelPort::read_data() {
    ++counters_.data_reads;
    return data_;  // an output-only port reads its own latch back
}

void ParallelPort::write_data(uint8_t value) {
    ++counters_.data_writes;
    data_ = value;
    // The control latch is unchanged, so the other lines need no new lookup.
    lines_.data = value;
    if (device_) device_->data_written(lines_);
}

uint8_t ParallelPort::read_status() {
    ++counters_.status_reads;
    return status();
}

void ParallelPort::write_status(uint8_t) {
    ++counters_.status_writes;  // an input register: the write goes nowhere
}

uint8_t ParallelPort::read_control() {
    ++counters_.control_reads;
    return control_ | kLptControlUnused;
}

void ParallelPort::write_control(uint8_t value) {
    ++counters_.control_writes;
    control_ = value & kLptControlLatched;
    lines_ = lines_of(data_, control_);
    if (device_) device_->lines_written(lines_);
}

uint8_t ParallelPort::io_read(uint16_t port) {
    switch (port - base_) {
    case kDataOffset: return read_data();
    case kStatusOffset: return read_status();
    // Offsets other than 0 and 1 all land on the control register, so callers must pass only this
    // port's addresses.
    default: return read_control();
    }
}

void ParallelPort::io_write(uint16_t port, uint8_t value) {
    switch (port - base_) {
    case kDataOffset: write_data(value); break;
    case kStatusOffset: write_status(value); break;
    default: write_control(value); break;
    }
}

}  // namespace pc
