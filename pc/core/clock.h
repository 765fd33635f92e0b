// The machine's clock, in one of two modes.
//
// Real time follows the host clock; the program runs interactively.
// Virtual time starts at a chosen instant and moves only when the machine does
// work: every port access and every service call costs a fixed amount, and a
// program that polls with nothing to deliver makes time jump ahead. Runs in
// virtual time are fast and come out the same every time.
#pragma once

#include <cstdint>

namespace pc {

enum class TimeMode { Real, Virtual };

// BIOS timer: 1,573,040 ticks make a day (about 18.2 a second).
inline constexpr uint32_t kTicksPerDay = 1573040;
inline constexpr int64_t kUsPerDay = 86400LL * 1000000;

struct LocalTime {
    int year, month, day;           // 1980.., 1..12, 1..31
    int weekday;                    // 0 = Sunday
    int hour, minute, second, hundredths;
    int64_t us_since_midnight;
    int64_t day_number;             // days since the epoch, local: changes at local midnight
};

class Clock {
public:
    // Cost of one port access and of one software-interrupt call in virtual time.
    static constexpr int64_t kPortAccessNs = 1000;
    static constexpr int64_t kServiceCallNs = 10000;

    // `virtual_start_us`: microseconds since the Unix epoch at which virtual time starts.
    Clock(TimeMode mode, int64_t virtual_start_us);

    TimeMode mode() const { return mode_; }

    // Microseconds since the Unix epoch.
    int64_t now_us() const;
    LocalTime local_now() const;

    void charge_port_access() { charge_ns(kPortAccessNs); }
    void charge_service_call() { charge_ns(kServiceCallNs); }
    // Every port access pays this, so it is one add in either mode: real time
    // never reads the count.
    void charge_ns(int64_t ns) { elapsed_ns_ += static_cast<uint64_t>(ns); }

    // Called by a service that was polled and had nothing to deliver (a key, the
    // clock, a status). Virtual: time jumps to the next timer tick. Real: the host
    // CPU is yielded for a moment.
    void idle();

    // Lets `us` microseconds pass: a jump in virtual time, a sleep in real time.
    void advance_us(int64_t us);

    // Timer ticks since local midnight (what INT 1Ah and 0040:006C report).
    uint32_t ticks_since_midnight() const;

    static LocalTime to_local(int64_t epoch_us);

private:
    TimeMode mode_;
    int64_t virtual_start_us_;
    uint64_t elapsed_ns_ = 0;  // virtual mode: time since the start (real mode: unused, may wrap)
};

}  // namespace pc
