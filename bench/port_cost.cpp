/*
 * Averages the host cost of port accesses over bracketed stretches of work and sets it against a
 * similar mix on a device that does nothing. PortCost::end adds the stretch since begin to running
 * sums, then has dispatch_floor_ns time a comparable load through a FloorPort; report divides the
 * sums. Each end needs its own begin before it, and report comes last.
 */
#include "bench/port_cost.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numeric>

#include "pc/dos_api.h"

namespace bench {

namespace {

constexpr uint16_t kFloorPort = 0x378;
// Reads and writes are issued in groups of at most this many accesses, in the
// proportion asked for (the block loops' own mixes, 1:3 and 3:4, are exact).
constexpr uint64_t kMaxGroup = 16;

struct Group {
    uint64_t reads, writes;
};

// A mix that reduces to 16 accesses or fewer stays exact: 100 reads and 300 writes give 1 and 3.
// Otherwise each r/n up to n = 16 is tried: 1000 and 3001 share no divisor, and 1/4 is closest.
// The strict comparison keeps the shorter group on a tie.
Group group_of(uint64_t reads, uint64_t writes) {
    if (reads == 0) return {0, 1};
    if (writes == 0) return {1, 0};
    const uint64_t g = std::gcd(reads, writes);
    Group best{reads / g, writes / g};
    if (best.reads + best.writes <= kMaxGroup) return best;
    // The closest proportion that fits in a group, at least one of each.
    double best_err = 2.0;
    const double want = static_cast<double>(reads) / static_cast<double>(reads + writes);
    for (uint64_t n = 2; n <= kMaxGroup; ++n)
        for (uint64_t r = 1; r < n; ++r) {
            const double err = std::abs(static_cast<double>(r) / static_cast<double>(n) - want);
            if (err < best_err) {
                best_err = err;
                best = {r, n - r};
            }
        }
    return best;
}

}  // namespace

int64_t cpu_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

FloorPort::FloorPort() { m_.io().claim(kFloorPort, 3, &device_); }

void FloorPort::run(uint64_t groups, uint64_t reads, uint64_t writes) {
    const uint16_t status = kFloorPort + 1, control = kFloorPort + 2;
    uint8_t sink = 0;
    for (uint64_t i = 0; i < groups; ++i) {
        for (uint64_t r = 0; r < reads; ++r) sink ^= inportb(status);
        for (uint64_t w = 0; w < writes; ++w) outportb(control, static_cast<uint8_t>(w));
    }
    benchmark::DoNotOptimize(sink);
}

void PortCost::end(benchmark::State& state) {
    // Taken first, so the floor run below is not charged to the measured work.
    ns_ += cpu_now_ns() - t0_;
    const uint64_t reads = m_.io().reads() - reads0_;
    const uint64_t writes = m_.io().writes() - writes0_;
    reads_ += reads;
    writes_ += writes;
    state.PauseTiming();
    // Weighted by this stretch's accesses, so report averages over accesses, not over stretches.
    floor_ns_ += dispatch_floor_ns(reads, writes) * static_cast<double>(reads + writes);
    state.ResumeTiming();
}

double dispatch_floor_ns(uint64_t reads, uint64_t writes) {
    const uint64_t total = reads + writes;
    if (total == 0) return 0.0;
    const Group g = group_of(reads, writes);
    const uint64_t groups = std::max<uint64_t>(1, total / (g.reads + g.writes));
    // Built before the clock is read, so its machine's set-up is not timed.
    FloorPort port;
    const int64_t t0 = cpu_now_ns();
    port.run(groups, g.reads, g.writes);
    const int64_t ns = cpu_now_ns() - t0;
    // Divides by the accesses really made: 251 reads and 752 writes run as 250 groups of 4, so by
    // 1000, not 1003.
    return static_cast<double>(ns) / static_cast<double>(groups * (g.reads + g.writes));
}

void PortCost::report(benchmark::State& state) const {
    const uint64_t n = accesses();
    if (n == 0) return;
    const double ns = static_cast<double>(ns_) / static_cast<double>(n);
    const double floor = floor_ns_ / static_cast<double>(n);
    state.counters["ns_per_access"] = ns;
    state.counters["floor_ns_per_access"] = floor;
    state.counters["floor_ratio"] = floor > 0 ? ns / floor : 0.0;
}

}  // namespace bench
