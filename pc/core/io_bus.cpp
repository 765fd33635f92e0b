#include "pc/core/io_bus.h"

#include <algorithm>

namespace pc {

namespace {
constexpr uint32_t kPortCount = 0x10000;
}  // namespace

IoBus::IoBus(Clock& clock) : clock_(clock), owner_(kPortCount, nullptr) {}

void IoBus::fill(const Range& r) {
    // A range running past FFFFh stops there: no port lies beyond it.
    const uint32_t end = std::min<uint32_t>(uint32_t{r.first} + r.count, kPortCount);
    std::fill(owner_.begin() + r.first, owner_.begin() + end, r.device);
}

void IoBus::claim(uint16_t first, uint16_t count, IoDevice* device) {
    ranges_.push_back({first, count, device});
    fill(ranges_.back());
}

void IoBus::release(IoDevice* device) {
    std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
    // What the released ranges covered goes back to whatever was claimed under them.
    std::fill(owner_.begin(), owner_.end(), nullptr);
    for (const Range& r : ranges_) fill(r);
}

}  // namespace pc
