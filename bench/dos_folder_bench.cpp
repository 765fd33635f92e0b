// Many small files through the whole stack: backup, verify and restore of
// 1,000, 3,000 and 10,000 files in one folder and of 10,000 and 30,000 in
// folders of 100, and LIST DISK of one folder, against tar on the same tree
// on the same core (the process is pinned to the core it starts on; tar
// inherits that).
//
// The walk starts its search anew at every step, so a folder of n files costs
// n*n/2 find-next steps: the program's own, counted here (through a hook on
// INT 21h) and costed by a timed run of the walk's find next over the largest
// folder, then reported apart (`find_next_s`). What is left over, the cost of a file,
// is `other_us_per_file`; `other_vs_smallest` compares it with the smallest
// tree of the same shape: a DOS whose look-ups grow with the folder shows
// there.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "pc/bios/bios.h"
#include "pc/devices/tape_hardware.h"
#include "pc/dos/dos.h"
#include "pc/dos_api.h"
#include "tapeutil/archive/archive.h"
#include "tapeutil/archive/archive_cmds.h"
#include "tapeutil/archive/dos_calls.h"
#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/shell/keyboard.h"
#include "tapeutil/shell/settings.h"
#include "tapeutil/shell/shell.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileBytes = 1000;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void pin_to_this_core() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// `files` files of 1,000 bytes below root/TREE: all in it, or `per_folder`
// to a folder (D0000, D0001, ...).
void make_tree(const fs::path& root, int files, int per_folder) {
    std::string data(kFileBytes, '\0');
    for (int i = 0; i < files; ++i) {
        for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(i * 31 + k);
        char dir[16], name[16];
        std::snprintf(dir, sizeof dir, "D%04d", per_folder ? i / per_folder : 0);
        std::snprintf(name, sizeof name, "F%07d.DAT", i);
        const fs::path folder = per_folder ? root / "TREE" / dir : root / "TREE";
        if (i == 0 || (per_folder && i % per_folder == 0)) fs::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
}

// The machine of the program, on drives C: (the tree) and D: (restores),
// with INT 21h 4Fh counted.
struct TapeMachine {
    explicit TapeMachine(const fs::path& dir) {
        pc::install_bios(m, pc::BiosConfig{});
        pc::DosConfig dc;
        dc.drives = {{'C', (dir / "c").string()}, {'D', (dir / "d").string()}};
        pc::install_dos(m, dc);
        dos = m.vector(0x21);
        m.set_vector(0x21, [this](Regs& r) {  // small enough to be copied without the heap
            if (r.h.ah == 0x4F) ++find_nexts;
            dos(r);
        });
        pc::TapeHardwareConfig hc;
        hc.tape.tap_path = (dir / "tape.tap").string();
        hc.tape.capacity_mb = 4096;
        ready = pc::install_tape_hardware(m, hc, error) != nullptr;
        init_settings();
        init_keyboard();
        alloc_io_blocks();
        tape_request.buffer = io_block_1;
        if (ready && find_tape_drive() != 1) {
            ready = false;
            error = "no tape drive";
        }
        std::snprintf(settings.path, sizeof settings.path, "C:\\TREE");
    }
    void type(const char* keys) {
        for (const char* k = keys; *k; ++k) m.keys().push(static_cast<uint8_t>(*k));
    }
    // Host time of one step of the walk's search, the program's own find
    // next and the decoding of its result, over the folder `dir`.
    double find_next_seconds(const char* dir) {
        dos_change_dir(dir);
        uint64_t steps = 0;
        const auto t = Clock::now();
        while (seconds_since(t) < 0.2) {
            FileRecord r;
            for (int err = find_first_entry("*.*", 0x07, r); err == 0; err = find_next_entry(r)) ++steps;
        }
        const double s = seconds_since(t) / static_cast<double>(steps);
        dos_change_dir("\\");
        return s;
    }

    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope{m};
    pc::InterruptHandler dos;
    uint64_t find_nexts = 0;
    bool ready = false;
    std::string error;
};

double tar_seconds(const std::string& command) {
    const auto t = Clock::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
    return seconds_since(t);
}

// What each operation's file costs apart from the walk, for the smallest tree
// of each shape, by operation.
std::map<std::string, double>& smallest_cost() {
    static std::map<std::string, double> costs;
    return costs;
}

void report(benchmark::State& state, const std::string& shape, const char* op, double op_s, uint64_t find_nexts,
            double find_next_s, double tar_s, int files) {
    const double walk_s = static_cast<double>(find_nexts) * find_next_s;
    const double other_us = (op_s - walk_s) / files * 1e6;
    const std::string key = shape + op;
    if (!smallest_cost().count(key)) smallest_cost()[key] = other_us;
    const std::string o(op);
    state.counters[o + "_s"] = op_s;
    state.counters[o + "_find_nexts"] = static_cast<double>(find_nexts);
    state.counters[o + "_find_next_s"] = walk_s;
    state.counters[o + "_other_us_per_file"] = other_us;
    state.counters[o + "_other_vs_smallest"] = other_us / smallest_cost()[key];
    if (tar_s > 0) state.counters[o + "_per_tar"] = op_s / tar_s;
}

void BM_ManySmallFiles(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const int per_folder = static_cast<int>(state.range(1));
    const std::string shape = per_folder ? "folders of 100 " : "one folder ";
    pin_to_this_core();
    const fs::path dir = fs::temp_directory_path() / ("dos_folder_bench_" + std::to_string(getpid()));
    fs::remove_all(dir);
    make_tree(dir / "c", files, per_folder);
    fs::create_directories(dir / "d");
    fs::create_directories(dir / "x");
    const std::string largest = per_folder ? "C:\\TREE\\D0000" : "C:\\TREE";
    for (auto _ : state) {
        TapeMachine tm(dir);
        if (!tm.ready) {
            state.SkipWithError(tm.error.c_str());
            break;
        }
        tm.type("Y\r");
        auto t = Clock::now();
        backup_files_cmd();
        const double backup_s = seconds_since(t);
        const uint64_t backup_steps = tm.find_nexts;

        tm.find_nexts = 0;
        t = Clock::now();
        verify_cmd();
        const double verify_s = seconds_since(t);
        const uint64_t verify_steps = tm.find_nexts;

        settings.path[0] = 'D';
        tm.find_nexts = 0;
        tm.type("Y\r");
        t = Clock::now();
        restore_cmd();
        const double restore_s = seconds_since(t);
        const uint64_t restore_steps = tm.find_nexts;
        const double step_s = tm.find_next_seconds(largest.c_str());

        const std::string tar = dir.string() + "/t.tar";
        const double tar_c = tar_seconds("tar -cf '" + tar + "' -C '" + (dir / "c").string() + "' TREE");
        const double tar_d = tar_seconds("tar -df '" + tar + "' -C '" + (dir / "c").string() + "'");
        const double tar_x = tar_seconds("tar -xf '" + tar + "' -C '" + (dir / "x").string() + "'");

        state.counters["files"] = files;
        state.counters["find_next_ns"] = step_s * 1e9;
        report(state, shape, "backup", backup_s, backup_steps, step_s, tar_c, files);
        report(state, shape, "verify", verify_s, verify_steps, step_s, tar_d, files);
        report(state, shape, "restore", restore_s, restore_steps, step_s, tar_x, files);
        state.counters["tar_c_s"] = tar_c;
        state.counters["tar_d_s"] = tar_d;
        state.counters["tar_x_s"] = tar_x;
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_ManySmallFiles)
    ->ArgNames({"files", "per_folder"})
    ->Args({1000, 0})
    ->Args({3000, 0})
    ->Args({10000, 0})
    ->Args({10000, 100})
    ->Args({30000, 100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// LIST DISK of one folder. Its "Any key to continue..." after each eight
// names is answered at once: the keyboard always has a blank to give.
void BM_ListDiskOfOneFolder(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    pin_to_this_core();
    const fs::path dir = fs::temp_directory_path() / ("dos_list_bench_" + std::to_string(getpid()));
    fs::remove_all(dir);
    make_tree(dir / "c", files, 0);
    fs::create_directories(dir / "d");
    for (auto _ : state) {
        TapeMachine tm(dir);
        tm.m.set_vector(0x16, [](Regs& r) {
            if (r.h.ah == 0x00 || r.h.ah == 0x01) r.x.ax = ' ';
            if (r.h.ah == 0x01) r.set_zero(false);
        });
        const auto t = Clock::now();
        list_disk_cmd();
        const double list_s = seconds_since(t);
        const uint64_t steps = tm.find_nexts;
        const double step_s = tm.find_next_seconds("C:\\TREE");
        state.counters["files"] = files;
        state.counters["find_next_ns"] = step_s * 1e9;
        const double tar_s = tar_seconds("tar -cf /dev/null -C '" + (dir / "c").string() + "' TREE");
        report(state, "one folder ", "list", list_s, steps, step_s, tar_s, files);
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_ListDiskOfOneFolder)
    ->ArgName("files")
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
