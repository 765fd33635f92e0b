// Backup, verify and restore of a tree of about 64 MB through the whole
// stack (DOS, the archive, the tape commands, the adapter and the tape drive;
// the menus aside), against tar -cf and tar -xf of the same tree in the same
// run. Reported: the ratios to tar, port accesses per byte of file data, and
// the share of each operation's time spent above the block transfers: the
// operation's time less that of its tape commands alone (the same WRITEs of
// 126 blocks for the backup, the same READs record by record for the
// restore), over the operation's time; and, measured directly, the disk side
// of each alone (the walk and the DOS reads of the backup, the DOS directory
// and file writes of the restore) over its time; the host cost of a port
// access in those tape sides alone, beside the dispatch floor (port_cost.h);
// and the host reads and writes of the tape file (pread; pwrite, ftruncate)
// per tape command of each operation, on average and at most.
// On a loaded machine the differences are noisy; the direct measures are the
// steadier ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/port_cost.h"
#include "pc/bios/bios.h"
#include "pc/devices/scsi_targets.h"
#include "pc/devices/tape_drive.h"
#include "pc/devices/tape_hardware.h"
#include "pc/dos/dos.h"
#include "pc/dos_api.h"
#include "tapeutil/archive/archive.h"
#include "tapeutil/archive/archive_cmds.h"
#include "tapeutil/archive/dos_calls.h"
#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/block_transfer.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/scsi/tape_errors.h"
#include "tapeutil/shell/keyboard.h"
#include "tapeutil/shell/settings.h"
#include "tapeutil/shell/shell.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// 40 files of 1 MB and 1,536 of 16 KB in 16 folders two levels deep: 64 MB.
uint64_t make_tree(const fs::path& root) {
    uint64_t bytes = 0;
    std::vector<char> data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 10));
    auto put = [&](const fs::path& p, size_t n) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(n));
        bytes += n;
    };
    for (int i = 0; i < 40; ++i) put(root / "BIG" / ("F" + std::to_string(i) + ".BIN"), 1 << 20);
    for (int d = 0; d < 16; ++d)
        for (int i = 0; i < 96; ++i)
            put(root / ("D" + std::to_string(d / 4)) / ("S" + std::to_string(d)) / ("F" + std::to_string(i) + ".DAT"),
                16 << 10);
    return bytes;
}

uint64_t port_accesses(pc::Machine& m) { return m.io().reads() + m.io().writes(); }

// Host reads and writes of the tape file per command the drive ends, between
// `begin` and `end`.
class TapeFileCalls {
public:
    TapeFileCalls(pc::scsi::ScsiTarget& target, pc::TapFile& file) : target_(target), file_(file) {}

    void begin() {
        commands_ = target_.commands_finished();
        reads_ = last_reads_ = file_.host_reads();
        writes_ = last_writes_ = file_.host_writes();
        most_reads_ = most_writes_ = 0;
        target_.command_done = [this](uint64_t) {
            most_reads_ = std::max(most_reads_, file_.host_reads() - last_reads_);
            most_writes_ = std::max(most_writes_, file_.host_writes() - last_writes_);
            last_reads_ = file_.host_reads();
            last_writes_ = file_.host_writes();
        };
    }
    // Sets NAME_tape_reads_per_command, _most and the same for writes.
    void end(benchmark::State& state, const std::string& name) {
        target_.command_done = nullptr;
        const auto per_command = [&](uint64_t calls) {
            return static_cast<double>(calls) / static_cast<double>(target_.commands_finished() - commands_);
        };
        state.counters[name + "_tape_reads_per_command"] = per_command(file_.host_reads() - reads_);
        state.counters[name + "_tape_writes_per_command"] = per_command(file_.host_writes() - writes_);
        state.counters[name + "_tape_reads_most"] = static_cast<double>(most_reads_);
        state.counters[name + "_tape_writes_most"] = static_cast<double>(most_writes_);
    }

private:
    pc::scsi::ScsiTarget& target_;
    pc::TapFile& file_;
    uint64_t commands_ = 0, reads_ = 0, writes_ = 0, last_reads_ = 0, last_writes_ = 0;
    uint64_t most_reads_ = 0, most_writes_ = 0;
};

void BM_ArchiveAgainstTar(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("archive_bench_" + std::to_string(getpid()));
    fs::remove_all(dir);
    const uint64_t payload = make_tree(dir / "c" / "TREE");
    fs::create_directories(dir / "d");
    fs::create_directories(dir / "x");

    for (auto _ : state) {
        pc::Machine m{pc::TimeMode::Virtual};
        pc::MachineScope scope{m};
        pc::install_bios(m, pc::BiosConfig{});
        pc::DosConfig dc;
        dc.drives = {{'C', (dir / "c").string()}, {'D', (dir / "d").string()}};
        pc::install_dos(m, dc);
        pc::TapeHardwareConfig hc;
        hc.tape.tap_path = (dir / "tape.tap").string();
        hc.tape.capacity_mb = 1024;
        std::string error;
        pc::TapeHardware* hw = pc::install_tape_hardware(m, hc, error);
        if (!hw) {
            state.SkipWithError(error.c_str());
            break;
        }
        TapeFileCalls calls(*pc::scsi_target_of(hw->tape), pc::tape_drive_of(hw->tape)->medium());
        init_settings();
        init_keyboard();
        alloc_io_blocks();
        tape_request.buffer = io_block_1;
        if (find_tape_drive() != 1) {
            state.SkipWithError("no tape drive");
            break;
        }
        std::snprintf(settings.path, sizeof settings.path, "C:\\TREE");
        auto type = [&](const char* keys) {
            for (const char* k = keys; *k; ++k) m.keys().push(static_cast<uint8_t>(*k));
        };

        uint64_t a = port_accesses(m);
        calls.begin();
        auto t = Clock::now();
        type("Y\r");
        backup_files_cmd();
        const double backup_s = seconds_since(t);
        const uint64_t backup_ports = port_accesses(m) - a;
        calls.end(state, "backup");

        calls.begin();
        t = Clock::now();
        verify_cmd();
        const double verify_s = seconds_since(t);
        calls.end(state, "verify");

        settings.path[0] = 'D';
        a = port_accesses(m);
        calls.begin();
        t = Clock::now();
        type("Y\r");
        restore_cmd();
        const double restore_s = seconds_since(t);
        const uint64_t restore_ports = port_accesses(m) - a;
        calls.end(state, "restore");

        // The tape side of the restore alone: the same READs, record by
        // record, with nothing done with the data.
        bench::PortCost tape_cost(m);  // the tape sides alone
        tape_rewind();
        t = Clock::now();
        tape_cost.begin();
        tape_read(1);  // the header
        while (tape_read(1) == 0) {
            FileRecord r;
            decode_file_record(io_block_1, r);
            for (uint32_t left = data_blocks(r.size); left;) {
                const uint16_t n = static_cast<uint16_t>(left < IO_BLOCK_BLOCKS ? left : IO_BLOCK_BLOCKS);
                tape_read(n);
                left -= n;
            }
        }
        const double read_s = seconds_since(t);
        tape_cost.end(state);
        // The disk side of the backup alone: the walk and the DOS reads.
        settings.path[0] = 'C';
        t = Clock::now();
        walk_begin(settings.path);
        FileRecord rec;
        while (int step = walk_next(settings.path, settings.file_spec, settings.subdirs, rec)) {
            if (step != WALK_FILE) continue;  // a folder passed over
            const int h = dos_open_file(rec.name, 0);
            while (read_far(h, io_block_1, IO_BLOCK_BYTES) > 0) {
            }
            dos_close_file(h);
        }
        walk_end();
        const double disk_side_s = seconds_since(t);
        // The disk side of the restore alone: the same files written through
        // DOS (directories, create, writes, date), from the buffer as it stands.
        fs::remove_all(dir / "d" / "TREE");
        t = Clock::now();
        dos_select_drive(3);
        for (const auto& e : fs::recursive_directory_iterator(dir / "c" / "TREE")) {
            if (e.is_directory()) continue;
            const std::string rel = "\\" + fs::relative(e.path(), dir / "c").parent_path().string();
            std::string dos_dir;
            for (char ch : rel) dos_dir += ch == '/' ? '\\' : ch;
            make_dirs(dos_dir.c_str());
            const int h = dos_create_file(e.path().filename().c_str());
            for (uint64_t left = e.file_size(); left;) {
                const uint16_t n = static_cast<uint16_t>(left < IO_BLOCK_BYTES ? left : IO_BLOCK_BYTES);
                write_far(h, io_block_1, n);
                left -= n;
            }
            set_file_time(h, 0, 0x21);
            dos_close_file(h);
        }
        dos_change_dir("\\");
        dos_select_drive(2);
        const double restore_disk_side_s = seconds_since(t);
        // The backup's tape side alone: the same number of 126-block WRITEs.
        const uint64_t blocks = fs::file_size(dir / "tape.tap") / 520;  // 512 bytes and two length words each
        tape_rewind();
        t = Clock::now();
        tape_cost.begin();
        for (uint64_t done = 0; done < blocks; done += IO_BLOCK_BLOCKS) tape_write(IO_BLOCK_BLOCKS);
        const double write_s = seconds_since(t);
        tape_cost.end(state);

        t = Clock::now();
        const std::string tar_c = "tar -cf '" + (dir / "t.tar").string() + "' -C '" + (dir / "c").string() + "' TREE";
        if (std::system(tar_c.c_str()) != 0) state.SkipWithError("tar -cf failed");
        const double tar_c_s = seconds_since(t);
        t = Clock::now();
        const std::string tar_x = "tar -xf '" + (dir / "t.tar").string() + "' -C '" + (dir / "x").string() + "'";
        if (std::system(tar_x.c_str()) != 0) state.SkipWithError("tar -xf failed");
        const double tar_x_s = seconds_since(t);

        state.counters["payload_MB"] = static_cast<double>(payload) / (1 << 20);
        state.counters["backup_s"] = backup_s;
        state.counters["verify_s"] = verify_s;
        state.counters["restore_s"] = restore_s;
        state.counters["tar_c_s"] = tar_c_s;
        state.counters["tar_x_s"] = tar_x_s;
        state.counters["backup_per_tar_c"] = backup_s / tar_c_s;
        state.counters["verify_per_tar_c"] = verify_s / tar_c_s;
        state.counters["restore_per_tar_x"] = restore_s / tar_x_s;
        state.counters["ports_per_byte_backup"] = static_cast<double>(backup_ports) / static_cast<double>(payload);
        state.counters["ports_per_byte_restore"] = static_cast<double>(restore_ports) / static_cast<double>(payload);
        state.counters["archive_share_backup"] = (backup_s - write_s) / backup_s;
        state.counters["disk_side_share_backup"] = disk_side_s / backup_s;
        state.counters["disk_side_share_restore"] = restore_disk_side_s / restore_s;
        state.counters["archive_share_restore"] = (restore_s - read_s) / restore_s;
        tape_cost.report(state);
        fs::remove_all(dir / "d");
        fs::remove_all(dir / "x");
        fs::create_directories(dir / "d");
        fs::create_directories(dir / "x");
        fs::remove(dir / "tape.tap");
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_ArchiveAgainstTar)->Iterations(1)->Unit(benchmark::kSecond);

// The disk side of the backup without the tape, in its two parts: the walk
// alone (each step's find first and find next, the directory changes), and
// the walk with each file opened, read through and closed.
void BM_DiskSideOfTheBackup(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("archive_walk_bench_" + std::to_string(getpid()));
    fs::remove_all(dir);
    make_tree(dir / "c" / "TREE");
    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope{m};
    pc::install_bios(m, pc::BiosConfig{});
    pc::DosConfig dc;
    dc.drives = {{'C', (dir / "c").string()}};
    pc::install_dos(m, dc);
    init_settings();
    alloc_io_blocks();
    std::snprintf(settings.path, sizeof settings.path, "C:\\TREE");
    const bool read_files = state.range(0) != 0;
    for (auto _ : state) {
        walk_begin(settings.path);
        FileRecord rec;
        uint32_t files = 0;
        while (int step = walk_next(settings.path, settings.file_spec, settings.subdirs, rec)) {
            if (step != WALK_FILE) continue;  // a folder passed over
            ++files;
            if (!read_files) continue;
            const int h = dos_open_file(rec.name, 0);
            while (read_far(h, io_block_1, IO_BLOCK_BYTES) > 0) {
            }
            dos_close_file(h);
        }
        walk_end();
        state.counters["files"] = files;
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_DiskSideOfTheBackup)->ArgName("read")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
