// Host cost of positioning over a long tape: SPACE to the end of data
// through the program's tape stack, over a .tap file of 64 MB of
// filemarks (16 million of them), sparse (a hole) or written out as zeros.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pc/bios/bios.h"
#include "pc/devices/tape_hardware.h"
#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/block_transfer.h"
#include "tapeutil/scsi/tape_commands.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileBytes = 64ull << 20;
constexpr uint8_t kSpaceEndOfData = 3;
uint8_t position_block[IO_BLOCK_BYTES];

bool make_filemark_tape(const std::string& path, bool sparse) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    if (sparse) {
        ok = ::ftruncate(fd, static_cast<off_t>(kFileBytes)) == 0;
    } else {
        const std::vector<uint8_t> zeros(1 << 20, 0);
        for (uint64_t at = 0; ok && at < kFileBytes; at += zeros.size())
            ok = ::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(zeros.size());
    }
    ::close(fd);
    return ok;
}

// The first SPACE of a run: the drive has to find the end (later ones know it).
void BM_SpaceToEndOverFilemarks(benchmark::State& state) {
    const bool sparse = state.range(0) != 0;
    const fs::path path = fs::temp_directory_path() / ("tape_position_bench_" + std::to_string(getpid()) + ".tap");
    if (!make_filemark_tape(path.string(), sparse)) return state.SkipWithError("cannot make the tape file");
    for (auto _ : state) {
        state.PauseTiming();
        {
            pc::Machine m{pc::TimeMode::Virtual};
            pc::MachineScope scope(m);
            pc::install_bios(m, pc::BiosConfig{});
            pc::TapeHardwareConfig c;
            c.tape.tap_path = path.string();
            std::string error;
            tape_request.buffer = position_block;
            port_base = 0x378;
            io_delay_steps = 0;
            io_delay_tries = IO_DELAY_START_TRIES;
            block_read_routine = block_read;
            block_write_routine = block_write;
            if (!pc::install_tape_hardware(m, c, error) || find_tape_drive() != 1 || tape_prepare() != 0) {
                fs::remove(path);
                return state.SkipWithError("no tape drive");
            }
            state.ResumeTiming();
            if (tape_space(kSpaceEndOfData, 0) != 0) return state.SkipWithError("SPACE failed");
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    fs::remove(path);
}

}  // namespace

BENCHMARK(BM_SpaceToEndOverFilemarks)->ArgName("sparse")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
