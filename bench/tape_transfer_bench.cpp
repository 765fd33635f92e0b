// Port accesses per byte and host throughput of tape_read / tape_write of 126
// blocks through the virtual adapter and tape drive, at both timings, with the
// machine's fast paths and without (every byte by the handshake, line by
// line, through the port's own registers), and the host cost of one port
// access beside the bare dispatch (see port_cost.h).
//
// Notes on the host. The figures that decided the shape of the adapter's
// hot path (GCC 12 at -O3 on x86-64; callgrind instructions a byte inside
// tape_write / tape_read, shortest timing, then the delayed one; 217 / 387
// and 349 / 589 as the code stands):
//   - each of the adapter's register handlers stays a leaf on a write that
//     moves no STROBE: what an edge does is a function of its own that the
//     handler jumps to last, kept out of line (inlined: 225 / 402);
//   - the delayed adapter has registers of its own rather than a look at the
//     delay on every access (one set: 237 / 421 and 377 / 634);
//   - the adapter keeps its control lines apart from its data lines, which
//     the compiler would store as one word through a saved register on
//     every control write (side by side: 223 / 393);
//   - no shortcut for the bytes outside a run: the handshake of the byte that
//     ends each block written costs 3 instructions a byte in all, the drive's
//     work on the block included; in a read, one byte in 65,536.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "bench/port_cost.h"
#include "pc/bios/bios.h"
#include "pc/devices/tape_hardware.h"
#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/block_transfer.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/scsi/tape_errors.h"

namespace {

namespace fs = std::filesystem;

uint8_t io_block[IO_BLOCK_BYTES];

// Floors the protocol sets per byte: a read polls once, writes 4 times (STROBE,
// high-nibble select, low-nibble select, release) and reads 2 nibbles; a
// write polls once and writes 3 times.
constexpr double kReadFloor = 7.0;
constexpr double kWriteFloor = 4.0;

struct Rig {
    explicit Rig(const benchmark::State& state) : scope(m) {
        const auto adapter_delay = static_cast<unsigned>(state.range(0));
        path = fs::temp_directory_path() / ("tape_bench_" + std::to_string(getpid()) + "_" +
                                            std::to_string(adapter_delay) + ".tap");
        fs::remove(path);
        pc::install_bios(m, pc::BiosConfig{});
        pc::TapeHardwareConfig c;
        c.adapter_delay = adapter_delay;
        c.fast_paths = state.range(1) != 0;
        c.tape.tap_path = path.string();
        std::string error;
        hw = pc::install_tape_hardware(m, c, error);
        ok = hw != nullptr;
        tape_request.buffer = io_block;
        port_base = 0x378;
        io_delay_steps = 0;
        io_delay_tries = IO_DELAY_START_TRIES;
        block_read_routine = block_read;
        block_write_routine = block_write;
        ok = ok && find_tape_drive() == 1 && tape_prepare() == 0;
    }
    ~Rig() { fs::remove(path); }

    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope;
    fs::path path;
    pc::TapeHardware* hw = nullptr;
    bool ok = false;
};

// `run_bytes`: bytes the bus moved through the drive's runs (see scsi_bus.h).
void report(benchmark::State& state, uint64_t accesses, uint64_t run_bytes, uint64_t commands, double floor) {
    const double bytes = static_cast<double>(IO_BLOCK_BYTES) * static_cast<double>(commands);
    state.counters["accesses_per_byte"] = static_cast<double>(accesses) / bytes;
    state.counters["run_share"] = static_cast<double>(run_bytes) / bytes;
    state.counters["floor_per_byte"] = floor;
    state.counters["overhead_per_command"] = (static_cast<double>(accesses) - floor * bytes) / static_cast<double>(commands);
    state.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_TapeWrite126(benchmark::State& state) {
    Rig rig(state);
    if (!rig.ok) return state.SkipWithError("no tape drive");
    bench::PortCost cost(rig.m);
    const uint64_t run_bytes = rig.hw->bus.run_bytes();
    uint64_t commands = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (commands % 32 == 0) tape_rewind();  // keep the .tap file small
        state.ResumeTiming();
        cost.begin();
        if (tape_write(IO_BLOCK_BLOCKS) != 0) return state.SkipWithError("tape_write failed");
        cost.end(state);
        ++commands;
    }
    report(state, cost.accesses(), rig.hw->bus.run_bytes() - run_bytes, commands, kWriteFloor);
    cost.report(state);
}

void BM_TapeRead126(benchmark::State& state) {
    Rig rig(state);
    if (!rig.ok) return state.SkipWithError("no tape drive");
    for (int i = 0; i < 8; ++i)
        if (tape_write(IO_BLOCK_BLOCKS) != 0) return state.SkipWithError("tape_write failed");
    tape_rewind();
    bench::PortCost cost(rig.m);
    const uint64_t run_bytes = rig.hw->bus.run_bytes();
    uint64_t commands = 0;
    for (auto _ : state) {
        if (commands % 8 == 0) {
            state.PauseTiming();
            tape_rewind();
            state.ResumeTiming();
        }
        cost.begin();
        if (tape_read(IO_BLOCK_BLOCKS) != 0) return state.SkipWithError("tape_read failed");
        cost.end(state);
        ++commands;
    }
    report(state, cost.accesses(), rig.hw->bus.run_bytes() - run_bytes, commands, kReadFloor);
    cost.report(state);
}

// The dispatch floor of one 126-block command: as many port accesses, in the
// block loops' mix (arguments: reads and writes per byte), on a port claimed
// by a device that does nothing.
void BM_DispatchFloor(benchmark::State& state) {
    const auto reads = static_cast<uint64_t>(state.range(0));
    const auto writes = static_cast<uint64_t>(state.range(1));
    const uint64_t bytes = uint64_t{IO_BLOCK_BYTES};
    bench::FloorPort port;
    const int64_t t0 = bench::cpu_now_ns();
    for (auto _ : state) port.run(bytes, reads, writes);
    const auto ns = static_cast<double>(bench::cpu_now_ns() - t0);
    state.counters["ns_per_access"] = ns / static_cast<double>(bytes * (reads + writes) * state.iterations());
}

BENCHMARK(BM_DispatchFloor)->Args({1, 3})->Args({3, 4})->Unit(benchmark::kMillisecond);
// Arguments: the adapter's delay units (0: shortest timing; 1: delayed
// routines), and whether the machine has its fast paths.
BENCHMARK(BM_TapeWrite126)
    ->ArgNames({"delay", "fast_paths"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TapeRead126)
    ->ArgNames({"delay", "fast_paths"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
