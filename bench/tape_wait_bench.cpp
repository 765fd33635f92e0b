// Host cost of the tape drive's long commands in virtual time: the program
// waits for the first REQ by the clock while the drive holds BSY, up to an
// hour of machine time. Reports the machine seconds waited per host second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "pc/bios/bios.h"
#include "pc/devices/scsi_target.h"
#include "pc/devices/tape_drive.h"
#include "pc/devices/scsi_targets.h"
#include "pc/devices/tape_hardware.h"
#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/block_transfer.h"
#include "tapeutil/scsi/scsi_phases.h"
#include "tapeutil/scsi/tape_commands.h"

namespace {

namespace fs = std::filesystem;

uint8_t wait_block[IO_BLOCK_BYTES];

struct WaitRig {
    WaitRig() : scope(m) {
        path = fs::temp_directory_path() / ("tape_wait_bench_" + std::to_string(getpid()) + ".tap");
        fs::remove(path);
        pc::install_bios(m, pc::BiosConfig{});
        pc::TapeHardwareConfig c;
        c.tape.tap_path = path.string();
        c.tape.capacity_mb = pc::scsi::TapeDrive::kMaxCapacityMb;
        std::string error;
        hw = pc::install_tape_hardware(m, c, error);
        tape_request.buffer = wait_block;
        port_base = 0x378;
        io_delay_steps = 0;
        io_delay_tries = IO_DELAY_START_TRIES;
        block_read_routine = block_read;
        block_write_routine = block_write;
        ok = hw && find_tape_drive() == 1 && tape_prepare() == 0;
    }
    ~WaitRig() { fs::remove(path); }
    pc::scsi::ScsiTarget& target() { return *pc::scsi_target_of(hw->tape); }

    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope;
    fs::path path;
    pc::TapeHardware* hw = nullptr;
    bool ok = false;
};

void report(benchmark::State& state, int64_t machine_us) {
    state.counters["machine_s_per_host_s"] =
        benchmark::Counter(static_cast<double>(machine_us) / 1e6, benchmark::Counter::kIsRate);
}

// A drive that takes the command block and never answers: the whole bound.
void BM_HungDriveBoundedWait(benchmark::State& state) {
    WaitRig rig;
    if (!rig.ok) return state.SkipWithError("no tape drive");
    int64_t machine_us = 0;
    for (auto _ : state) {
        rig.target().faults.hang_after_command = true;
        const int64_t t0 = rig.m.clock().now_us();
        if (tape_test_unit_ready() == 0) return state.SkipWithError("the hung drive answered");
        machine_us += rig.m.clock().now_us() - t0;
        state.PauseTiming();
        scsi_bus_reset();
        tape_test_unit_ready();  // the UNIT ATTENTION of the reset
        state.ResumeTiming();
    }
    report(state, machine_us);
}

// The longest command the drive has: a long erase of its largest cartridge.
void BM_LongEraseOfTheLargestCartridge(benchmark::State& state) {
    WaitRig rig;
    if (!rig.ok) return state.SkipWithError("no tape drive");
    int64_t machine_us = 0;
    for (auto _ : state) {
        const int64_t t0 = rig.m.clock().now_us();
        if (tape_erase() != 0) return state.SkipWithError("tape_erase failed");
        machine_us += rig.m.clock().now_us() - t0;
    }
    report(state, machine_us);
}

}  // namespace

BENCHMARK(BM_HungDriveBoundedWait)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongEraseOfTheLargestCartridge)->Unit(benchmark::kMillisecond);
