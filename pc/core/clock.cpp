/*
 * Turns either host time or a start instant plus charged nanoseconds into one microsecond count,
 * from which local time and BIOS ticks are both derived. Idling and advancing add to the charge in
 * virtual mode and sleep the calling thread in real mode.
 */
#include "pc/core/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace pc {

Clock::Clock(TimeMode mode, int64_t virtual_start_us) : mode_(mode), virtual_start_us_(virtual_start_us) {}

int64_t Clock::now_us() const {
    // Division drops the part-microsecond only from the result; elapsed_ns_ keeps it, so small
    // charges still add up.
    if (mode_ == TimeMode::Virtual) return virtual_start_us_ + static_cast<int64_t>(elapsed_ns_ / 1000);
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void Clock::idle() {
    if (mode_ == TimeMode::Virtual) {
        // Jump to just past the next tick boundary, so a program that waits on the
        // tick count sees it move on every poll.
        const LocalTime lt = local_now();
        const int64_t tick = static_cast<int64_t>(ticks_since_midnight());
        // Rounds up, because the tick count rounds down: from tick 0 this gives 54926 us, which
        // reads as tick 1, while 54925 would still read as 0.
        const int64_t next_tick_us = ((tick + 1) * kUsPerDay + kTicksPerDay - 1) / kTicksPerDay;
        const int64_t step = next_tick_us - lt.us_since_midnight;
        charge_ns((step > 0 ? step : 1) * 1000);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void Clock::advance_us(int64_t us) {
    if (us <= 0) return;
    if (mode_ == TimeMode::Virtual) {
        charge_ns(us * 1000);
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

LocalTime Clock::to_local(int64_t epoch_us) {
    int64_t secs = epoch_us / 1000000;
    int64_t frac = epoch_us % 1000000;
    // Division truncates toward zero, so times before the epoch need a borrow: -1 us becomes
    // second -1 plus 999999 us.
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    LocalTime lt{};
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.weekday = tm.tm_wday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    lt.hundredths = static_cast<int>(frac / 10000);
    lt.us_since_midnight = ((tm.tm_hour * 60LL + tm.tm_min) * 60 + tm.tm_sec) * 1000000 + frac;
    // Local day number: shift by the zone offset so it turns at local midnight.
    lt.day_number = (secs + tm.tm_gmtoff) / 86400;
    return lt;
}

LocalTime Clock::local_now() const { return to_local(now_us()); }

uint32_t Clock::ticks_since_midnight() const {
    const int64_t us = local_now().us_since_midnight;
    // Multiplying first keeps precision; a full day's product, about 1.4e17, fits in 64 bits.
    return static_cast<uint32_t>(us * kTicksPerDay / kUsPerDay);
}

}  // namespace pc
