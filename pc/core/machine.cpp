#include "pc/core/machine.h"

namespace pc {

Machine* detail::current = nullptr;

Machine::Machine(TimeMode mode, int64_t virtual_start_us) : clock_(mode, virtual_start_us), io_(clock_) {
    timer_day_ = clock_.local_now().day_number;
    update_timer();
}

Machine::~Machine() {
    if (detail::current == this) detail::current = nullptr;
}

InterruptHandler Machine::set_vector(uint8_t vector, InterruptHandler handler) {
    InterruptHandler previous = std::move(vectors_[vector]);
    vectors_[vector] = std::move(handler);
    return previous;
}

void Machine::int86(uint8_t vector, Regs& r) {
    clock_.charge_service_call();
    ++service_calls_;
    // Copy: a handler may re-hook its own vector while it runs.
    InterruptHandler h = vectors_[vector];
    if (h) h(r);
}

void Machine::update_timer() {
    const LocalTime lt = clock_.local_now();
    if (lt.day_number != timer_day_) {
        timer_day_ = lt.day_number;
        bda_.write8(bda::kMidnightFlag, 1);
    }
    bda_.write32(bda::kTickCount, static_cast<uint32_t>(lt.us_since_midnight * kTicksPerDay / kUsPerDay));
}

// The program waits when it asks the same thing again and got the same answer,
// with no port access, no screen change and at most the couple of service
// calls the asking takes (INT 21h 0Bh goes through INT 16h) in between.
void Machine::idle_if_waiting(PollWatch& w, uint64_t reading, uint64_t activity) {
    constexpr uint64_t kServiceCallsOfOnePoll = 2;
    if (reading == w.reading && activity == w.activity && service_calls_ - w.services <= kServiceCallsOfOnePoll) {
        if (front_end_) front_end_->flush(*this);  // what the program wrote before it waits
        clock_.idle();
    }
    w.reading = reading;
    w.activity = activity;
    w.services = service_calls_;
}

// Port accesses between two readings that only looked at a device at work
// (it says so through device_waited_on) are waiting too, not work: a loop that
// watches a long command by the clock.
void Machine::clock_polled(uint64_t reading) {
    const uint64_t accesses = io_.reads() + io_.writes();
    if (device_waits_ != clock_device_waits_) waiting_accesses_ += accesses - clock_accesses_;
    clock_device_waits_ = device_waits_;
    clock_accesses_ = accesses;
    idle_if_waiting(clock_watch_, reading, accesses - waiting_accesses_ + screen_.generation);
}

void Machine::key_polled(bool found) {
    if (found)
        key_watch_ = PollWatch{};
    else
        idle_if_waiting(key_watch_, 0, activity());
}

uint8_t Machine::peek8(uint16_t seg, uint16_t off) {
    const uint32_t linear = seg * 16u + off;
    const uint32_t base = bda::kSegment * 16u;
    if (linear < base || linear >= base + bda::kSize) return 0;
    const auto o = static_cast<uint16_t>(linear - base);
    if (o >= bda::kTickCount && o <= bda::kMidnightFlag) update_timer();
    if (o == bda::kTickCount) {
        clock_polled(bda_.read32(bda::kTickCount));
        // A jump must show in this byte too, or a read of the whole count
        // would take its low byte from before and the rest from after it.
        update_timer();
    }
    return bda_.read8(o);
}

void Machine::poke8(uint16_t seg, uint16_t off, uint8_t v) {
    const uint32_t linear = seg * 16u + off;
    const uint32_t base = bda::kSegment * 16u;
    if (linear < base || linear >= base + bda::kSize) return;
    bda_.write8(static_cast<uint16_t>(linear - base), v);
}

void Machine::power_off(std::string what) { throw PowerLoss{std::move(what)}; }

std::vector<std::string> Machine::run_end_notes() const {
    std::vector<std::string> lines;
    for (const auto& note : run_end_notes_)
        if (std::string line = note(); !line.empty()) lines.push_back(std::move(line));
    return lines;
}

void detail::no_current_machine() { throw std::logic_error("no current machine"); }

MachineScope::MachineScope(Machine& m) : previous_(detail::current) { detail::current = &m; }
MachineScope::~MachineScope() { detail::current = previous_; }

}  // namespace pc
