// The tape hardware built with its fast paths and without, driven by the same
// script of port accesses: every value read, the access counts (the I/O
// bus's and the adapter port's, register by register), the machine time and
// the tape file must come out the same. The script is raw accesses and a few
// steps an initiator takes (a register access, a selection, a block moved by
// pseudo-DMA, a whole tape command), each made of port accesses, so that the
// input reaches the data phases the shortcuts serve.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/core/machine.h"
#include "pc/devices/scsi_target.h"
#include "pc/devices/scsi_targets.h"
#include "pc/devices/tape_hardware.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kBase = 0x378;
constexpr uint16_t kData = kBase, kStatus = kBase + 1, kControl = kBase + 2;
constexpr uint8_t kIdle = 0x04, kAutoFd = 0x06, kStrobe = 0x05;
constexpr int kTapeId = 2;
constexpr int kPolls = 200;       // polls of a wait before machine time is let pass
constexpr int kSlowPolls = 100;   // ... each then 100 ms of it (a drive at work)

// The input, read as it comes; past its end every byte is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Outcome {
    std::vector<uint8_t> reads;  // every value the script read, in order
    uint64_t io_reads = 0, io_writes = 0;
    pc::ParallelPortCounters port;
    int64_t now_us = 0;
    std::vector<uint8_t> tape;
};

// One machine and the script's initiator on it.
class Rig {
public:
    Rig(const fs::path& tap, uint8_t setup, bool fast_paths) {
        pc::TapeHardwareConfig c;
        c.fast_paths = fast_paths;
        c.adapter_delay = setup & 3;
        c.tape.tap_path = tap.string();
        c.tape.capacity_mb = 1;
        c.tape.early_warning_kb = 64;
        c.tape.initial_block_bytes = 512;
        if (setup & 4) c.other_targets = {{0, "disk"}};  // two targets: no run of bytes
        std::string error;
        hw_ = pc::install_tape_hardware(m_, c, error);
        if (!hw_) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        pc::scsi::ScsiTarget& tape = *pc::scsi_target_of(hw_->tape);
        if (setup & 8) tape.faults.bad_parity = 1;
        if (setup & 16) tape.faults.stall_write_after_blocks = 1;
        if (setup & 32) tape.faults.busy = 1;
        units_ = c.adapter_delay;
    }

    void run(Input in) {
        for (int steps = 0; !in.done() && steps < 256; ++steps) step(in);
    }

    Outcome outcome() {
        Outcome o;
        o.reads = reads_;
        o.io_reads = m_.io().reads();
        o.io_writes = m_.io().writes();
        o.port = hw_->adapter_port->counters();
        o.now_us = m_.clock().now_us();
        return o;
    }

private:
    void step(Input& in) {
        const uint8_t op = in.next();
        const uint8_t a = in.next();
        switch (op % 16) {
            case 0: out(kData, a); break;
            case 1: out(kControl, a); break;
            case 2: in_status(); break;
            case 3: read(a & 1 ? kControl : kData); break;
            case 4: for (int i = 0; i < (a & 7); ++i) m_.io_delay_unit(); break;
            case 5: write_reg(a & 7, in.next()); break;
            case 6: read_reg(a & 7); break;
            case 7: select(a % 8); break;
            // DMA started in the phase and with the initiator command the
            // script says (any bits: ACK, ATN, SEL, RST, the data bus or none).
            case 8: start_dma(a & 7, a & 8 ? 5 : 7, in.next()); break;
            case 9: block_write(1 + a % 64 * 9, in.next()); break;
            case 10: block_read(1 + a % 64 * 9); break;
            case 11: send_byte(a); break;
            case 12: receive_byte(); break;
            case 13: m_.clock().advance_us(int64_t{a} * 10000); break;
            case 14: command(a, in.next()); break;
            default: units_ = a % 4; break;  // the program's own delay, apart from what the adapter needs
        }
    }

    uint8_t read(uint16_t port) {
        const uint8_t v = m_.io().read(port);
        reads_.push_back(v);
        return v;
    }
    uint8_t in_status() { return read(kStatus); }
    void out(uint16_t port, uint8_t v) {
        m_.io().write(port, v);
        for (unsigned i = 0; i < units_; ++i) m_.io_delay_unit();
    }
    bool ready() { return (in_status() & 0x40) != 0; }

    void address(uint8_t a) {
        out(kData, a);
        out(kControl, kIdle);
        out(kControl, kAutoFd);
        out(kControl, kIdle);
    }
    void write_reg(int reg, uint8_t v) {
        address(static_cast<uint8_t>(0x10 | reg));
        out(kData, v);
        out(kControl, kStrobe);
        out(kControl, kIdle);
    }
    uint8_t read_reg(int reg) {
        address(static_cast<uint8_t>(0x18 | reg));
        out(kControl, kStrobe);
        const uint8_t s1 = in_status();
        out(kData, 0x58);
        const uint8_t s2 = in_status();
        out(kControl, kIdle);
        return static_cast<uint8_t>(((s1 >> 4) | (s2 & 0xF0)) ^ 0x88);
    }
    // A register read until (value & mask) == want; past the first polls
    // each lets machine time pass, as a drive works on a command.
    bool wait_reg(int reg, uint8_t mask, uint8_t want) {
        for (int i = 0; i < kPolls + kSlowPolls; ++i) {
            if ((read_reg(reg) & mask) == want) return true;
            if (i >= kPolls) m_.clock().advance_us(100000);
        }
        return false;
    }
    bool select(int id) {
        write_reg(3, 0);
        write_reg(0, 0x80);
        write_reg(2, 0x01);  // arbitrate
        if (!(read_reg(1) & 0x40)) return false;
        write_reg(0, static_cast<uint8_t>(0x80 | 1 << id));
        write_reg(1, 0x0D);  // SEL, BSY, data bus
        write_reg(2, 0);
        write_reg(4, 0);
        write_reg(1, 0x05);  // BSY released
        const bool answered = wait_reg(4, 0x40, 0x40);
        write_reg(1, 0x01);
        return answered;
    }
    void start_dma(uint8_t tcr, int start_reg, uint8_t icr) {
        write_reg(3, tcr);
        read_reg(7);
        write_reg(1, icr);
        write_reg(2, 0x2A);  // DMA, end-of-DMA interrupt, parity checking
        write_reg(start_reg, 0xFF);
    }
    bool wait_ready() {
        for (int i = 0; i < kPolls; ++i)
            if (ready()) return true;
        return false;
    }
    void block_write(size_t n, uint8_t seed) {
        address(0x00);
        for (size_t i = 0; i < n && wait_ready(); ++i) {
            out(kData, static_cast<uint8_t>(i * 29 + seed + (i >> 8)));
            out(kControl, kStrobe);
            out(kControl, kIdle);
        }
    }
    void block_read(size_t n) {
        address(0x08);
        for (size_t i = 0; i < n && wait_ready(); ++i) {
            out(kControl, kStrobe);
            in_status();
            out(kData, 0x48);
            in_status();
            out(kData, 0x08);
            out(kControl, kIdle);
        }
    }
    void send_byte(uint8_t b) {
        write_reg(0, b);
        wait_reg(4, 0x20, 0x20);
        write_reg(1, 0x11);
        wait_reg(4, 0x20, 0x00);
        write_reg(1, 0x01);
    }
    uint8_t receive_byte() {
        wait_reg(4, 0x20, 0x20);
        const uint8_t b = read_reg(0);
        write_reg(1, 0x11);
        wait_reg(4, 0x20, 0x00);
        write_reg(1, 0x01);
        return b;
    }

    // A tape command from selection to bus free, its data by pseudo-DMA
    // (`how` bit 3; bit 4: without the data bus asserted) or byte by byte.
    void command(uint8_t what, uint8_t how) {
        const uint8_t blocks = 1 + how % 3;
        std::vector<uint8_t> cdb;
        size_t out_bytes = 0;
        switch (what % 8) {
            case 0: cdb = {0x00, 0, 0, 0, 0, 0}; break;                       // TEST UNIT READY
            case 1: cdb = {0x03, 0, 0, 0, 18, 0}; break;                      // REQUEST SENSE
            case 2: cdb = {0x0A, 1, 0, 0, blocks, 0}; out_bytes = blocks * 512u; break;  // WRITE
            case 3: cdb = {0x08, 1, 0, 0, blocks, 0}; break;                  // READ
            case 4: cdb = {0x10, 0, 0, 0, 1, 0}; break;                       // WRITE FILEMARKS
            case 5: cdb = {0x01, 0, 0, 0, 0, 0}; break;                       // REWIND
            case 6: cdb = {0x11, static_cast<uint8_t>(how >> 6), 0, 0, blocks, 0}; break;  // SPACE
            default: cdb = {0x12, 0, 0, 0, 36, 0}; break;                     // INQUIRY
        }
        const bool dma = (how & 8) != 0;
        if (!select(kTapeId)) return;
        size_t at = 0;
        for (int phases = 0; phases < 16; ++phases) {
            if (!wait_reg(4, 0x20, 0x20)) break;
            const uint8_t phase = read_reg(4) & 0x1C;
            write_reg(3, static_cast<uint8_t>(phase >> 2));
            if (phase == 0x08) {
                for (uint8_t b : cdb) send_byte(b);
            } else if (phase == 0x00) {
                if (dma) {
                    start_dma(0x00, 5, how & 16 ? 0x00 : 0x01);
                    block_write(out_bytes + 1, how);  // and the pad byte
                    write_reg(2, 0);
                } else {
                    for (size_t i = 0; i < out_bytes && (read_reg(4) & 0x3C) == 0x20; ++i) send_byte(uint8_t(i ^ how));
                }
            } else if (phase == 0x04) {
                if (dma) {
                    start_dma(0x01, 7, 0x01);
                    block_read(blocks * 512u);
                    write_reg(2, 0);
                } else {
                    while (at++ < 4096 && (read_reg(4) & 0x3C) == 0x24) receive_byte();
                }
            } else if (phase == 0x0C) {
                receive_byte();
            } else if (phase == 0x1C) {
                receive_byte();
                break;
            } else {
                break;
            }
        }
        write_reg(1, 0);
        write_reg(2, 0);
        write_reg(3, 0);
    }

    pc::Machine m_{pc::TimeMode::Virtual};
    pc::TapeHardware* hw_ = nullptr;
    unsigned units_ = 0;
    std::vector<uint8_t> reads_;
};

const fs::path& folder() {
    static const fs::path p = [] {
        fs::path d = fs::temp_directory_path() / ("fast_paths_fuzz_" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return p;
}

Outcome run(const uint8_t* data, size_t size, bool fast_paths) {
    const fs::path tap = folder() / (fast_paths ? "fast.tap" : "lines.tap");
    fs::remove(tap);
    Outcome o;
    {
        Input in(data, size);
        const uint8_t setup = in.next();
        Rig rig(tap, setup, fast_paths);
        rig.run(in);
        o = rig.outcome();
    }
    std::ifstream f(tap, std::ios::binary);
    o.tape.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return o;
}

[[noreturn]] void differ(const char* what) {
    std::fprintf(stderr, "fast paths and line by line differ: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Outcome fast = run(data, size, true);
    const Outcome lines = run(data, size, false);
    if (fast.reads != lines.reads) differ("a value read");
    if (fast.io_reads != lines.io_reads || fast.io_writes != lines.io_writes) differ("the I/O bus's counts");
    const auto counts = [](const pc::ParallelPortCounters& c) {
        return std::vector<uint64_t>{c.data_reads,    c.data_writes,    c.status_reads,
                                     c.status_writes, c.control_reads, c.control_writes};
    };
    if (counts(fast.port) != counts(lines.port)) differ("the port's counts");
    if (fast.now_us != lines.now_us) differ("the machine time");
    if (fast.tape != lines.tape) differ("the tape file");
    return 0;
}
