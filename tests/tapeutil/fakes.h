// Test doubles for the tape utility's hardware stack: a port recorder, a small
// INT 10h on the machine's text page, and a register-level adapter with a
// scripted SCSI target behind it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/core/machine.h"
#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/block_transfer.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/scsi/tape_errors.h"

namespace tapetest {

// Puts the program's globals back to their start values between tests.
inline void reset_program_state(uint8_t* buffer) {
    port_base = 0x378;
    tape_target_bit = 0x01;
    no_tape_drive = 1;
    settle_after_reset = 0;
    io_delay_steps = 0;
    io_delay_tries = IO_DELAY_START_TRIES;
    block_read_routine = block_read;
    block_write_routine = block_write;
    tape_error = 0;
    tape_request = ScsiRequest{};
    tape_request.buffer = buffer;  // io_block_1, as start-up sets it
}

struct PortAccess {
    char op;  // 'r' or 'w'
    uint16_t port;
    uint8_t value;
    bool operator==(const PortAccess&) const = default;
};

inline std::string to_string(const std::vector<PortAccess>& log) {
    std::string s;
    char buf[16];
    for (const PortAccess& a : log) {
        std::snprintf(buf, sizeof buf, "%c%03X:%02X ", a.op, a.port, a.value);
        s += buf;
    }
    return s;
}

// Logs every access to its three ports; status reads come from `status`.
class PortRecorder : public pc::IoDevice {
public:
    PortRecorder(pc::Machine& m, uint16_t base) : m_(m), base_(base) { m.io().claim(base, 3, this); }
    ~PortRecorder() override { m_.io().release(this); }

    uint8_t io_read(uint16_t port) override {
        uint8_t v = port == base_ + 1 && status ? status() : last_[port - base_];
        log.push_back({'r', port, v});
        return v;
    }
    void io_write(uint16_t port, uint8_t value) override {
        last_[port - base_] = value;
        log.push_back({'w', port, value});
        delays_at_write.push_back(m_.io_delay_units());
    }

    std::function<uint8_t()> status;
    std::vector<PortAccess> log;
    std::vector<uint64_t> delays_at_write;  // the machine's delay count at each write

private:
    pc::Machine& m_;
    uint16_t base_;
    std::array<uint8_t, 3> last_{};
};

// INT 10h functions 01h, 02h, 06h, 09h and 0Eh on the machine's text page.
inline void install_video(pc::Machine& m) {
    m.set_vector(0x10, [&m](pc::Regs& r) {
        pc::TextScreen& s = m.screen();
        switch (r.h.ah) {
        case 0x01: s.cursor_shape = r.x.cx; break;
        case 0x02: s.cursor_row = r.h.dh; s.cursor_col = r.h.dl; break;
        case 0x06:
            for (int row = r.h.ch; row <= r.h.dh; ++row)
                for (int col = r.h.cl; col <= r.h.dl; ++col) {
                    const int from = row + r.h.al;
                    s.at(row, col) = r.h.al && from <= r.h.dh ? s.at(from, col) : pc::Cell{' ', r.h.bh};
                }
            break;
        case 0x09: s.at(s.cursor_row, s.cursor_col) = {r.h.al, r.h.bl}; break;
        case 0x0E:
            if (r.h.al == 7) ++s.bells;
            break;
        }
    });
}

inline std::string screen_row(pc::Machine& m, int row, int from = 0, int to = 79) {
    std::string s;
    for (int c = from; c <= to; ++c) s += static_cast<char>(m.screen().at(row, c).ch);
    return s;
}

// What the scripted target does with one command.
struct TargetReply {
    std::vector<uint8_t> data_in;   // offered in DATA IN
    uint32_t data_out_bytes = 0;    // asked for in DATA OUT
    uint8_t status = 0x00;
    uint8_t message = 0x00;
    uint8_t extra_phase = 0xFF;     // a bus phase (register 4 bits) put before STATUS, for protocol faults
    int stall_after = -1;           // DMA data phase: ready stops for good after this many bytes
    bool drop_bsy_before_status = false;
};

using TargetHandler = std::function<TargetReply(const std::array<uint8_t, 6>& cdb)>;

// The adapter seen from the port: address latch on AUTOFD, STROBE moving a
// byte or gating a read, nibbles on status bits 4 to 7 (bit 7 inverted), DMA
// ready on bit 6; behind it a 5380 subset and targets answering by `handler`.
class FakeAdapter : public pc::IoDevice {
public:
    FakeAdapter(pc::Machine& m, uint16_t base) : m_(m), base_(base) { m.io().claim(base, 3, this); }
    ~FakeAdapter() override { m_.io().release(this); }

    // Configuration and faults.
    uint8_t present_ids = 0x04;       // id bits that answer selection
    unsigned needs_delay_units = 0;   // a STROBE or AUTOFD edge sooner than this after the previous write is lost
    bool swap_nibbles = false;        // a broken port that returns the nibbles the other way round
    bool never_request = false;       // selected, then never raises REQ
    bool hold_req_after_ack = false;  // keeps REQ up after the initiator's ACK
    bool arbitration_stalls = false;  // arbitration in progress never shows
    bool lose_arbitration = false;    // a higher id wins the bus
    uint8_t rival_id_bits = 0;        // other ids on the data lines while arbitrating
    bool parity_error_in_dma = false;
    TargetHandler handler;
    int64_t unready_poll_us = 0;      // virtual time an unready DMA poll lets pass

    // Observations.
    std::vector<std::array<uint8_t, 6>> cdbs;
    std::vector<uint8_t> data_out;    // bytes the last command's DATA OUT delivered
    std::vector<uint8_t> block_data_out;  // every byte of every block DATA OUT, in order
    uint32_t dma_strobes = 0;         // bytes strobed in block mode (read or write)
    uint32_t dropped_strobes = 0;     // block-write bytes strobed after DATA OUT ended
    uint32_t bus_resets = 0;
    uint8_t selected_id_bits = 0;
    uint32_t block_read_address_cycles = 0;
    bool registers_clear() const { return icr_ == 0 && mode_ == 0 && tcr_ == 0; }
    bool target_holds_bus() const { return bsy_; }

    uint8_t io_read(uint16_t port) override {
        if (port == base_) return data_;
        if (port == base_ + 2) return control_;
        return status();
    }

    void io_write(uint16_t port, uint8_t value) override {
        const uint64_t units = m_.io_delay_units();
        const bool too_soon = units - last_write_units_ < needs_delay_units;
        last_write_units_ = units;
        if (too_soon && port == base_ + 2 && (value & 0x03)) return;
        if (port == base_) data_ = value;
        if (port == base_ + 2) control(value);
    }

private:
    enum Phase : uint8_t { DATA_OUT = 0x00, DATA_IN = 0x04, COMMAND = 0x08, STATUS = 0x0C, MSG_IN = 0x1C };
    struct Step {
        uint8_t phase;
        std::vector<uint8_t> bytes;  // offered (in) or the count asked for (out: size)
    };

    uint8_t status() {
        if ((control_ & 0x01) && reading_) {
            const uint8_t v = read_value_;
            uint8_t nib = (data_ & 0x40) ? v >> 4 : v & 0x0F;
            if (swap_nibbles) nib = (data_ & 0x40) ? v & 0x0F : v >> 4;
            return static_cast<uint8_t>(((nib << 4) ^ 0x80) | 0x07);
        }
        const bool ready = dma_ready();
        if (!ready && (mode_ & 0x02) && unready_poll_us) m_.clock().advance_us(unready_poll_us);
        return static_cast<uint8_t>((ready ? 0x40 : 0x00) | 0x80);  // bit 7 reads inverted: line low
    }

    void control(uint8_t value) {
        const uint8_t old = control_;
        control_ = value;
        if ((value & 0x02) && !(old & 0x02)) {
            latch_ = data_;
            if (latch_ == 0x08) ++block_read_address_cycles;
        }
        const bool strobe_on = (value & 0x01) && !(old & 0x01);
        const bool strobe_off = !(value & 0x01) && (old & 0x01);
        if (strobe_on) strobe();
        if (strobe_off && reading_ && latch_ == 0x08) dma_byte_taken();
        if (strobe_off) reading_ = false;
    }

    void strobe() {
        if ((latch_ & 0xF8) == 0x10) return write_reg(latch_ & 7, data_);
        if ((latch_ & 0xF8) == 0x18) {
            reading_ = true;
            read_value_ = read_reg(latch_ & 7);
            return;
        }
        if (latch_ == 0x08 && (mode_ & 0x02)) {
            reading_ = true;
            read_value_ = in_dma_phase(DATA_IN) ? current_byte() : 0;
            return;
        }
        if (latch_ == 0x00 && (mode_ & 0x02)) dma_write_byte();
    }

    bool in_dma_phase(uint8_t phase) const { return bsy_ && req_ && phase_ == phase && (mode_ & 0x02); }
    uint8_t current_byte() const { return steps_[0].bytes[pos_]; }

    bool dma_ready() const {
        if (!(mode_ & 0x02)) return false;
        if (stalled()) return false;
        if (latch_ == 0x00) return !(bsy_ && phase_ == DATA_OUT) || req_;
        return in_dma_phase(DATA_IN);
    }

    bool stalled() const { return reply_.stall_after >= 0 && dma_count_ >= static_cast<uint32_t>(reply_.stall_after); }

    void dma_byte_taken() {
        if (!in_dma_phase(DATA_IN)) return;
        ++dma_strobes;
        ++dma_count_;
        parity_ = parity_ || parity_error_in_dma;
        advance();
    }

    void dma_write_byte() {
        if (!in_dma_phase(DATA_OUT)) {
            ++dropped_strobes;
            return;
        }
        ++dma_strobes;
        ++dma_count_;
        parity_ = parity_ || parity_error_in_dma;
        data_out.push_back(data_);
        block_data_out.push_back(data_);
        advance();
    }

    uint8_t bus_status() const {
        uint8_t v = 0;
        if (bsy_ || (icr_ & 0x08)) v |= 0x40;
        if (req_) v |= 0x20;
        if (bsy_) v |= phase_;
        if (icr_ & 0x04) v |= 0x02;
        return v;
    }

    uint8_t read_reg(int reg) {
        switch (reg) {
        case 0:
            if (bsy_ && (phase_ & 0x04)) return steps_.empty() ? 0 : current_byte();
            if (mode_ & 0x01) return static_cast<uint8_t>(odr_ | rival_id_bits);
            return (icr_ & 0x01) ? odr_ : 0;
        case 1: {
            const bool arbitrating = (mode_ & 0x01) && !bsy_ && !arbitration_stalls;
            return static_cast<uint8_t>((icr_ & 0x9F) | (arbitrating ? 0x40 : 0) |
                                        (arbitrating && lose_arbitration ? 0x20 : 0));
        }
        case 2: return mode_;
        case 3: return tcr_;
        case 4: return bus_status();
        case 5: {
            uint8_t v = irq_ ? 0x10 : 0;
            if (parity_) v |= 0x20;
            if (bsy_ && (tcr_ & 7) == (phase_ >> 2)) v |= 0x08;
            return v;
        }
        case 7: irq_ = parity_ = false; return 0;
        default: return 0;
        }
    }

    void write_reg(int reg, uint8_t v) {
        switch (reg) {
        case 0: odr_ = v; break;
        case 1: initiator(v); break;
        case 2: mode_ = v; break;
        case 3: tcr_ = v; break;
        default: break;
        }
    }

    void initiator(uint8_t v) {
        const uint8_t old = icr_;
        icr_ = v;
        if (v & 0x80) {
            ++bus_resets;
            irq_ = true;
            bsy_ = req_ = false;
            steps_.clear();
        }
        if ((v & 0x04) && !(v & 0x08) && !bsy_) select();
        if ((v & 0x10) && !(old & 0x10) && req_) ack_on();
        if (!(v & 0x10) && (old & 0x10) && bsy_) ack_off();
    }

    void select() {
        const uint8_t ids = odr_ & 0x7F & present_ids;
        if (!ids) return;
        selected_id_bits = ids;
        bsy_ = true;
        cdb_.clear();
        data_out.clear();
        steps_ = {{COMMAND, std::vector<uint8_t>(6)}};
        pos_ = 0;
        phase_ = COMMAND;
        req_ = !never_request;
    }

    void ack_on() {
        if (!(phase_ & 0x04)) {
            if (phase_ == COMMAND) cdb_.push_back(odr_);
            else data_out.push_back(odr_);
        }
        req_ = hold_req_after_ack;
        pending_advance_ = true;
    }

    void ack_off() {
        if (!pending_advance_) return;
        pending_advance_ = false;
        advance();
    }

    // One byte of the current step is done; on to the next byte or phase.
    void advance() {
        req_ = false;
        if (++pos_ < steps_[0].bytes.size()) {
            req_ = true;
            return;
        }
        const bool command_done = phase_ == COMMAND;
        steps_.erase(steps_.begin());
        pos_ = 0;
        if (command_done) plan();
        if (steps_.empty()) {
            bsy_ = false;
            return;
        }
        phase_ = steps_[0].phase;
        req_ = true;
        if (phase_ == STATUS && reply_.drop_bsy_before_status) bsy_ = false;
    }

    void plan() {
        std::array<uint8_t, 6> cdb{};
        for (size_t i = 0; i < 6 && i < cdb_.size(); ++i) cdb[i] = cdb_[i];
        cdbs.push_back(cdb);
        reply_ = handler ? handler(cdb) : TargetReply{};
        dma_count_ = 0;
        if (!reply_.data_in.empty()) steps_.push_back({DATA_IN, reply_.data_in});
        if (reply_.data_out_bytes) steps_.push_back({DATA_OUT, std::vector<uint8_t>(reply_.data_out_bytes)});
        if (reply_.extra_phase != 0xFF) steps_.push_back({reply_.extra_phase, {0}});
        steps_.push_back({STATUS, {reply_.status}});
        steps_.push_back({MSG_IN, {reply_.message}});
    }

    pc::Machine& m_;
    uint16_t base_;
    uint8_t data_ = 0, control_ = 0x0C, latch_ = 0;
    bool reading_ = false;
    uint8_t read_value_ = 0;
    uint64_t last_write_units_ = 0;
    uint8_t odr_ = 0, icr_ = 0, mode_ = 0, tcr_ = 0;
    bool irq_ = false, parity_ = false;
    bool bsy_ = false, req_ = false, pending_advance_ = false;
    uint8_t phase_ = 0;
    std::vector<Step> steps_;
    size_t pos_ = 0;
    std::vector<uint8_t> cdb_;
    TargetReply reply_;
    uint32_t dma_count_ = 0;
};

}  // namespace tapetest
