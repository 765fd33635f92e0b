// The preformat's zero-fill (write_all) over a 512 MB SCSI disk image, against
// writing as many zero bytes to a file of the same size with plain write()
// calls of 64,512 bytes, in the same run. `ratio` is write_all's time over the
// plain writes' time; the aim is at most 1.2.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "diskutil/utilc.h"
#include "pc/bios/bios.h"
#include "pc/drivers/scsi_disk_driver.h"
#include "pc/dos/dos.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 536,870,912 bytes make 8,322 full chunks of 64,512 bytes and a last one of 2,048.
constexpr uint64_t kImageBytes = 512ull << 20;
constexpr size_t kChunkBytes = 64512;

// The process id in the name keeps benchmarks running at the same time off each other's files.
fs::path scratch(const char* name) {
    return fs::temp_directory_path() / ("write_all_bench_" + std::to_string(getpid()) + "_" + name);
}

// ftruncate sets the length without writing any data, so setup stays quick and neither file starts
// with an advantage over the other.
void make_sparse(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (::ftruncate(fd, static_cast<off_t>(kImageBytes)) != 0) {}
        ::close(fd);
    }
}

// Returns the seconds spent, or -1 when the file cannot be opened. It opens without O_TRUNC, so
// each pass overwrites the file from offset 0 at its full length.
double plain_writes(const fs::path& p) {
    // Static, so the buffer is allocated and zeroed once, before the clock is read.
    static const std::vector<char> zeros(kChunkBytes, 0);
    const int fd = ::open(p.c_str(), O_WRONLY);
    if (fd < 0) return -1;
    const auto t0 = Clock::now();
    for (uint64_t left = kImageBytes; left > 0;) {
        const size_t n = left < kChunkBytes ? static_cast<size_t>(left) : kChunkBytes;
        if (::write(fd, zeros.data(), n) != static_cast<ssize_t>(n)) break;
        left -= n;
    }
    // Read before the close and with no fsync, so the time is that of the write calls alone.
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(fd);
    return s;
}

void BM_WriteAllAgainstPlainWrites(benchmark::State& state) {
    const fs::path image = scratch("disk.img"), plain = scratch("plain.bin");
    make_sparse(image);
    make_sparse(plain);
    {
        // The inner block ends the machine's life before the image files are removed below.
        pc::Machine m{pc::TimeMode::Virtual};
        pc::MachineScope scope(m);
        pc::install_bios(m, pc::BiosConfig{});
        pc::install_dos(m, pc::DosConfig{});
        pc::ScsiDiskDriverConfig cfg;
        std::string error;
        cfg.disks.push_back(pc::DiskImage::open(image.string(), std::nullopt, 0, error));
        if (!cfg.disks.back()) return state.SkipWithError(error.c_str());
        // Taken now because cfg, and the disk with it, is moved into the driver on the next line.
        const pc::Chs g = cfg.disks.back()->geometry();
        pc::ScsiDiskDriver* driver = pc::install_scsi_disk_driver(m, std::move(cfg));

        active_drive = driver->first_drive();
        // write_all takes its target from these globals, so they are filled by hand here; the last
        // 512 is the capacity in MB.
        drive = {static_cast<int8_t>(g.heads), active_drive, static_cast<int8_t>(g.sectors), 512, g.cylinders, 512};
        double write_all_s = 0, plain_s = 0;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            if (write_all() != 0) return state.SkipWithError("write_all found no buffer");
            const double w = std::chrono::duration<double>(Clock::now() - t0).count();
            const double p = plain_writes(plain);
            if (p < 0) return state.SkipWithError("cannot write the plain file");
            // Only write_all's time counts as the iteration's time; the plain pass shows up in the
            // counters alone.
            state.SetIterationTime(w);
            write_all_s += w;
            plain_s += p;
        }
        state.counters["sectors_per_call"] = 126;
        // Derived from the sectors the driver has written over all iterations, not from counted
        // calls: 1,048,576 sectors a pass would give about 8,322.
        state.counters["calls"] = static_cast<double>(driver->sectors_written()) / 126.0 /
                                  static_cast<double>(state.iterations());
        state.counters["plain_s"] = plain_s / static_cast<double>(state.iterations());
        state.counters["ratio"] = write_all_s / plain_s;
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.total() * 512));
    }
    fs::remove(image);
    fs::remove(plain);
}

// Four fixed passes, as the library would otherwise choose the count itself; UseManualTime makes
// it take the SetIterationTime values.
BENCHMARK(BM_WriteAllAgainstPlainWrites)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
