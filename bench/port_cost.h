// Host cost of port accesses, for every benchmark that moves data through the
// virtual adapter.
//
// A benchmark brackets the measured part of each iteration with `begin` and
// `end`; `report` then sets, beside the benchmark's own figures:
//   ns_per_access        host CPU nanoseconds per port access of the whole stack
//   floor_ns_per_access  the same count and mix of reads and writes on a port
//                        claimed by a device that does nothing, run by `end`
//                        after each iteration (timing paused), so that both
//                        see the same load on a shared machine
//   floor_ratio          the first over the second
// so that a run shows what the models cost on top of the bare dispatch.
//
//   bench::PortCost cost(machine);
//   for (auto _ : state) {
//       cost.begin();
//       ... work through the adapter ...
//       cost.end(state);
//   }
//   cost.report(state);
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "pc/core/machine.h"

namespace bench {

// Host CPU time of this thread, in nanoseconds.
int64_t cpu_now_ns();

// A machine of its own with one port claimed by a device that does nothing,
// current while the object lives (the caller's machine is put back after).
class FloorPort {
public:
    FloorPort();
    // `groups` times: `reads` inportb, then `writes` outportb, on that port.
    void run(uint64_t groups, uint64_t reads, uint64_t writes);

private:
    // Claims the port and does nothing with what it is given.
    class NullDevice : public pc::IoDevice {
    public:
        uint8_t io_read(uint16_t) override { return 0x7F; }
        void io_write(uint16_t, uint8_t) override {}
    };
    pc::Machine m_{pc::TimeMode::Virtual};
    NullDevice device_;
    pc::MachineScope scope_{m_};
};

// CPU nanoseconds per access of `reads` inportb and `writes` outportb calls,
// interleaved in that proportion, on a port whose device does nothing. Runs on
// a machine of its own (made current for the loop, the caller's put back).
double dispatch_floor_ns(uint64_t reads, uint64_t writes);

class PortCost {
public:
    explicit PortCost(const pc::Machine& m) : m_(m) {}

    void begin() {
        reads0_ = m_.io().reads();
        writes0_ = m_.io().writes();
        t0_ = cpu_now_ns();
    }
    void end(benchmark::State& state);

    uint64_t accesses() const { return reads_ + writes_; }
    void report(benchmark::State& state) const;

private:
    const pc::Machine& m_;
    int64_t t0_ = 0, ns_ = 0;
    double floor_ns_ = 0;  // the floor runs' CPU time, summed
    uint64_t reads0_ = 0, writes0_ = 0, reads_ = 0, writes_ = 0;
};

}  // namespace bench
