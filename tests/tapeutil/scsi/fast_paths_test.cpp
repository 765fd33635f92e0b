// The program's tape work on machines built with the fast paths (the tape
// drive's runs of bytes, the adapter answering its port's registers itself)
// and without, where every byte takes the handshake line by line through the
// port's own registers: every port access the program makes, every value it
// reads, the counts register by register, the machine time, the buffer and
// the tape file must come out the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <iterator>
#include <string>
#include <unistd.h>

#include "pc/bios/bios.h"
#include "pc/devices/scsi_target.h"
#include "pc/devices/scsi_targets.h"
#include "pc/devices/tape_hardware.h"
#include "pc/dos_api.h"
#include "tapeutil/scsi/scsi_phases.h"
#include "tests/tapeutil/fakes.h"

namespace {

namespace fs = std::filesystem;
using pc::scsi::ScsiTarget;

// Sits in front of the adapter's port and folds every access into a hash.
class PortTap : public pc::IoDevice {
public:
    PortTap(pc::Machine& m, pc::IoDevice& port, uint16_t base) : port_(port) { m.io().claim(base, 3, this); }
    uint8_t io_read(uint16_t port) override {
        const uint8_t v = port_.io_read(port);
        fold('r', port, v);
        return v;
    }
    void io_write(uint16_t port, uint8_t value) override {
        fold('w', port, value);
        port_.io_write(port, value);
    }
    uint64_t hash = 1469598103934665603ull;
    uint64_t count = 0;

private:
    void fold(char op, uint16_t port, uint8_t v) {
        for (const uint64_t b : {uint64_t(op), uint64_t(port & 0xFF), uint64_t(port >> 8), uint64_t(v)})
            hash = (hash ^ b) * 1099511628211ull;
        ++count;
    }
    pc::IoDevice& port_;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 29 + seed + (i >> 8));
    return v;
}

// What a run leaves behind, to compare.
struct Outcome {
    std::vector<int> results;         // each step's result, then tape_error and the request status
    uint64_t accesses = 0, port_hash = 0;
    uint64_t reads = 0, writes = 0;
    pc::ParallelPortCounters port;    // the adapter port's accesses, register by register
    int64_t now_us = 0;
    std::vector<uint8_t> buffer, tape;
    uint64_t run_bytes = 0;           // bytes the bus moved through the drive's runs
};

using Work = std::function<void(ScsiTarget& tape, std::vector<int>& results)>;

Outcome run(const Work& work, bool fast_paths, unsigned adapter_delay) {
    static uint8_t io_block[IO_BLOCK_BYTES];
    std::fill(std::begin(io_block), std::end(io_block), 0);
    tapetest::reset_program_state(io_block);
    const fs::path path = fs::temp_directory_path() /
                          ("fast_paths_" + std::to_string(getpid()) + "_" + std::to_string(fast_paths) + ".tap");
    fs::remove(path);
    Outcome out;
    {
        pc::Machine m{pc::TimeMode::Virtual};
        pc::MachineScope scope{m};
        pc::install_bios(m, pc::BiosConfig{});
        pc::TapeHardwareConfig config;
        config.adapter_delay = adapter_delay;
        config.fast_paths = fast_paths;
        config.tape.tap_path = path.string();
        std::string error;
        pc::TapeHardware* hw = pc::install_tape_hardware(m, config, error);
        EXPECT_NE(hw, nullptr) << error;
        if (!hw) return out;
        ScsiTarget& tape = *pc::scsi_target_of(hw->tape);
        PortTap tap(m, *hw->adapter_port, config.adapter_port);

        out.results.push_back(find_tape_drive());
        out.results.push_back(tape_prepare());
        work(tape, out.results);
        out.results.push_back(tape_error);
        out.results.push_back(tape_request.status);
        out.accesses = tap.count;
        out.port_hash = tap.hash;
        out.reads = m.io().reads();
        out.writes = m.io().writes();
        out.port = hw->adapter_port->counters();
        out.now_us = m.clock().now_us();
        out.buffer.assign(std::begin(io_block), std::end(io_block));
        out.run_bytes = hw->bus.run_bytes();
    }
    std::ifstream f(path, std::ios::binary);
    out.tape.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    fs::remove(path);
    return out;
}

// Writes `blocks` of a pattern; the buffer is reloaded first.
int write_pattern(uint16_t blocks, uint8_t seed) {
    const std::vector<uint8_t> data = pattern(size_t{blocks} * 512, seed);
    std::copy(data.begin(), data.end(), tape_request.buffer);
    return tape_write(blocks);
}

// Each case is a piece of tape work that moves blocks through the adapter,
// with or without a fault that ends a transfer early. A difference between the
// two ways shows as a different port access, value, count, time or result.
TEST(FastPaths, TapeWorkIsTheSameWithTheShortcutsAndLineByLine) {
    const struct {
        const char* name;
        Work work;
    } cases[] = {
        {"write, rewind, read back",
         [](ScsiTarget&, std::vector<int>& r) {
             r.push_back(write_pattern(126, 1));
             r.push_back(tape_write_filemarks(1));
             r.push_back(tape_rewind());
             r.push_back(tape_read(126));
         }},
        {"read runs into a filemark, then blank check",
         [](ScsiTarget&, std::vector<int>& r) {
             r.push_back(write_pattern(3, 2));
             r.push_back(tape_write_filemarks(1));
             r.push_back(tape_rewind());
             r.push_back(tape_read(10));
             r.push_back(tape_error);
             r.push_back(tape_read(1));
         }},
        {"parity error in a block read",
         [](ScsiTarget& t, std::vector<int>& r) {
             r.push_back(write_pattern(4, 3));
             r.push_back(tape_rewind());
             t.faults.bad_parity = 1;
             r.push_back(tape_read(4));
             r.push_back(tape_request.status);
         }},
        {"target stops taking data in a block write",
         [](ScsiTarget& t, std::vector<int>& r) {
             t.faults.stall_write_after_blocks = 2;
             r.push_back(write_pattern(10, 4));
             r.push_back(tape_request.status);
         }},
        {"blocks of one byte value",
         [](ScsiTarget&, std::vector<int>& r) {
             std::fill_n(tape_request.buffer, 8 * 512, uint8_t{0x5A});
             r.push_back(tape_write(8));
             r.push_back(tape_rewind());
             r.push_back(tape_read(8));
         }},
    };
    const auto counts = [](const pc::ParallelPortCounters& c) {
        return std::vector<uint64_t>{c.data_reads,    c.data_writes,    c.status_reads,
                                     c.status_writes, c.control_reads, c.control_writes};
    };
    for (const unsigned delay : {0u, 1u})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (delay ? ", delayed adapter" : ""));
            const Outcome fast = run(c.work, true, delay);
            const Outcome lines = run(c.work, false, delay);
            ASSERT_GT(fast.accesses, 10000u);
            EXPECT_GT(fast.run_bytes, 1000u);  // the shortcut was taken
            EXPECT_EQ(lines.run_bytes, 0u);
            EXPECT_EQ(fast.results, lines.results);
            EXPECT_EQ(fast.accesses, lines.accesses);
            EXPECT_EQ(fast.port_hash, lines.port_hash);
            EXPECT_EQ(fast.reads, lines.reads);
            EXPECT_EQ(fast.writes, lines.writes);
            EXPECT_EQ(counts(fast.port), counts(lines.port));
            EXPECT_GT(fast.port.data_writes, 0u);
            EXPECT_GT(fast.port.status_reads, 0u);
            EXPECT_EQ(fast.now_us, lines.now_us);
            EXPECT_EQ(fast.buffer, lines.buffer);
            EXPECT_EQ(fast.tape, lines.tape);
        }
}

}  // namespace
