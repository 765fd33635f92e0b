// The tape drive takes a DMA byte's REQ/ACK cycle in one go when the
// controller offers it (BusTarget::ack_cycle), and keeps the plain bytes of a
// data phase where the bus moves them itself (BusTarget::published_stream).
// Here the same tape work runs on fresh machines three ways: so; with the
// drive behind a target that refuses every such cycle and keeps no run, so
// that the bus runs each one line by line; and with the cycles but no run:
// every port access the program makes, every value it reads, the machine time
// and the results must come out the same.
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
using pc::scsi::BusTarget;
using pc::scsi::ScsiTarget;

// Everything a target does, but never a REQ/ACK cycle at once.
class LineByLine : public BusTarget {
public:
    explicit LineByLine(std::unique_ptr<BusTarget> inner) : inner_(std::move(inner)) {}
    void attached(int id) override { inner_->attached(id); }
    void bus_changed(uint16_t signals, uint8_t data) override { inner_->bus_changed(signals, data); }
    uint16_t driven_signals() const override { return inner_->driven_signals(); }
    bool drives_data() const override { return inner_->drives_data(); }
    uint8_t driven_data() const override { return inner_->driven_data(); }
    bool driven_parity_ok() const override { return inner_->driven_parity_ok(); }
    const pc::scsi::TargetLines* published_lines() const override { return inner_->published_lines(); }
    void poll() override { inner_->poll(); }
    bool timed() const override { return inner_->timed(); }
    BusTarget* inner() { return inner_.get(); }

private:
    std::unique_ptr<BusTarget> inner_;
};

// Every REQ/ACK cycle taken at once as the drive offers, but no byte moved by
// the bus through the drive's run of bytes (BusTarget::published_stream).
class CyclesOnly : public LineByLine {
public:
    using LineByLine::LineByLine;
    bool ack_cycle(uint16_t signals, uint8_t data) override { return inner()->ack_cycle(signals, data); }
};

// The adapter told of every port access the general way: through the port's
// own register handlers, a write of the data latch as any other
// (ParallelDevice::data_written left as it is), not through the registers the
// adapter answers itself on its port (ParallelDevice::registers_on).
class EveryWriteAlike : public pc::ParallelDevice {
public:
    explicit EveryWriteAlike(pc::ParallelDevice& inner) : inner_(inner) {}
    void lines_written(const pc::ParallelLines& lines) override { inner_.lines_written(lines); }
    uint8_t status_lines() override { return inner_.status_lines(); }

private:
    pc::ParallelDevice& inner_;
};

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
};

using Work = std::function<void(ScsiTarget& tape, std::vector<int>& results)>;

enum class Cycles { AsOffered, LineByLine, NoStream };

// `general_writes`: the adapter's port tells it of data-latch writes as of any other.
Outcome run(const Work& work, Cycles cycles, unsigned adapter_delay, bool general_writes = false) {
    static uint8_t io_block[IO_BLOCK_BYTES];
    std::fill(std::begin(io_block), std::end(io_block), 0);
    tapetest::reset_program_state(io_block);
    const fs::path path = fs::temp_directory_path() /
                          ("ack_cycle_" + std::to_string(getpid()) + "_" + std::to_string(int(cycles)) + ".tap");
    fs::remove(path);
    Outcome out;
    {
        std::unique_ptr<EveryWriteAlike> alike;  // outlives the machine's port that calls it
        pc::Machine m{pc::TimeMode::Virtual};
        pc::MachineScope scope{m};
        pc::install_bios(m, pc::BiosConfig{});
        pc::TapeHardwareConfig config;
        config.adapter_delay = adapter_delay;
        config.tape.tap_path = path.string();
        config.tape_id = -1;  // attached below, one way or the other
        std::string error;
        pc::TapeHardware* hw = pc::install_tape_hardware(m, config, error);
        EXPECT_NE(hw, nullptr) << error;
        if (!hw) return out;
        std::unique_ptr<BusTarget> drive = pc::make_tape_drive_target(config.tape, error);
        EXPECT_NE(drive, nullptr) << error;
        if (!drive) return out;
        ScsiTarget& tape = *pc::scsi_target_of(drive.get());
        tape.use_clock(&m.clock());
        if (cycles == Cycles::LineByLine) drive = std::make_unique<LineByLine>(std::move(drive));
        if (cycles == Cycles::NoStream) drive = std::make_unique<CyclesOnly>(std::move(drive));
        hw->bus.attach(2, std::move(drive));
        if (general_writes) {
            alike = std::make_unique<EveryWriteAlike>(*hw->adapter);
            for (auto& port : hw->ports) {
                if (port.get() != hw->adapter_port) continue;
                port.reset();
                port = std::make_unique<pc::ParallelPort>(m.io(), config.adapter_port, alike.get());
                hw->adapter_port = port.get();
            }
        }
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
// two ways shows as a different port access, value, time or result.
TEST(AckCycle, TapeWorkIsTheSameWithTheCycleTakenAtOnceOrLineByLine) {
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
    for (const unsigned delay : {0u, 1u})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (delay ? ", delayed adapter" : ""));
            const Outcome at_once = run(c.work, Cycles::AsOffered, delay);
            const Outcome by_lines = run(c.work, Cycles::LineByLine, delay);
            const Outcome cycles_only = run(c.work, Cycles::NoStream, delay);
            const Outcome general = run(c.work, Cycles::AsOffered, delay, true);
            ASSERT_GT(at_once.accesses, 10000u);
            EXPECT_EQ(at_once.results, by_lines.results);
            EXPECT_EQ(at_once.accesses, by_lines.accesses);
            EXPECT_EQ(at_once.port_hash, by_lines.port_hash);
            EXPECT_EQ(at_once.reads, by_lines.reads);
            EXPECT_EQ(at_once.writes, by_lines.writes);
            EXPECT_EQ(at_once.now_us, by_lines.now_us);
            EXPECT_EQ(at_once.buffer, by_lines.buffer);
            EXPECT_EQ(at_once.tape, by_lines.tape);
            // Nor does the bus moving the plain bytes of a data phase itself.
            EXPECT_EQ(cycles_only.results, by_lines.results);
            EXPECT_EQ(cycles_only.port_hash, by_lines.port_hash);
            EXPECT_EQ(cycles_only.now_us, by_lines.now_us);
            EXPECT_EQ(cycles_only.buffer, by_lines.buffer);
            EXPECT_EQ(cycles_only.tape, by_lines.tape);
            // The registers the adapter answers itself change nothing either,
            // the port's latches and counts included.
            EXPECT_EQ(at_once.results, general.results);
            EXPECT_EQ(at_once.port_hash, general.port_hash);
            EXPECT_EQ(at_once.accesses, general.accesses);
            EXPECT_EQ(at_once.now_us, general.now_us);
            const auto counts = [](const pc::ParallelPortCounters& c) {
                return std::vector<uint64_t>{c.data_reads,    c.data_writes,    c.status_reads,
                                             c.status_writes, c.control_reads, c.control_writes};
            };
            EXPECT_EQ(counts(at_once.port), counts(general.port));
            EXPECT_GT(at_once.port.data_writes, 0u);
            EXPECT_GT(at_once.port.status_reads, 0u);
            EXPECT_EQ(at_once.buffer, general.buffer);
            EXPECT_EQ(at_once.tape, general.tape);
        }
}

}  // namespace
