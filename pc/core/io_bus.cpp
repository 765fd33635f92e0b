#include "pc/core/io_bus.h"

#include <algorithm>

#include "pc/core/clock.h"

namespace pc {

void IoBus::claim(uint16_t first, uint16_t count, IoDevice* device) {
    ranges_.push_back({first, count, device});
}

void IoBus::release(IoDevice* device) {
    std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
}

IoDevice* IoBus::find(uint16_t port) const {
    for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it)
        if (port >= it->first && port - it->first < it->count) return it->device;
    return nullptr;
}

uint8_t IoBus::read(uint16_t port) {
    ++reads_;
    clock_.charge_port_access();
    IoDevice* d = find(port);
    return d ? d->io_read(port) : 0xFF;
}

void IoBus::write(uint16_t port, uint8_t value) {
    ++writes_;
    clock_.charge_port_access();
    if (IoDevice* d = find(port)) d->io_write(port, value);
}

}  // namespace pc
