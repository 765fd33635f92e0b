// The adapter from its parallel port: the address latch, strobe and nibble
// reads, the 5380 registers behind them, arbitration, selection, phase match,
// the pseudo-DMA cycles, the delay the adapter needs, and what
// install_tape_hardware builds.
#include "pc/devices/scsi_adapter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "pc/devices/tape_hardware.h"
#include "tests/pc/devices/scsi_test_initiator.h"

namespace {

namespace fs = std::filesystem;
using namespace pc;
using scsi::Phase;

constexpr uint16_t kBase = 0x378;
constexpr uint8_t kCtrlIdle = 0x04, kCtrlAutoFd = 0x06, kCtrlStrobe = 0x05;
constexpr int kPollLimit = 200;

uint16_t lines_of(Phase p) { return static_cast<uint16_t>(p); }
bool is_input(Phase p) { return (lines_of(p) & scsi::kIo) != 0; }

// Drives whatever the test sets, reacting to nothing.
struct LineTarget : scsi::BusTarget {
    void drive(uint16_t signals, std::optional<uint8_t> data = std::nullopt) {
        lines_.signals = signals;
        lines_.drives_data = data.has_value();
        lines_.data = data.value_or(0);
    }
    void bus_changed(uint16_t, uint8_t) override {}
};

// Another device that starts its own selection as soon as it sees BSY.
struct RivalInitiator : scsi::BusTarget {
    void bus_changed(uint16_t signals, uint8_t) override {
        if (signals & scsi::kBsy) lines_.signals = scsi::kBsy | scsi::kSel;
    }
};

// Answers selection, then runs its phases byte by byte with REQ/ACK and lets
// the bus go at the end.
struct Segment {
    Phase phase;
    std::vector<uint8_t> bytes;  // input phases: what it sends; output phases: as many as it takes
};

class ScriptedTarget : public scsi::BusTarget {
public:
    std::vector<Segment> script;
    std::optional<size_t> stall_after_out;  // output bytes after which REQ never comes again
    std::optional<size_t> bad_parity_in;    // input byte sent with bad parity
    std::vector<uint8_t> received;
    bool selected = false;
    int resets = 0;

    void attached(int id) override { id_ = id; }
    void bus_changed(uint16_t sig, uint8_t data) override {
        if (sig & scsi::kRst) {
            if (!in_reset_) ++resets;
            in_reset_ = true;
            state_ = State::Free;
            out_ = 0;
            drive_ = false;
            publish();
            return;
        }
        in_reset_ = false;
        switch (state_) {
        case State::Free:
            if ((sig & scsi::kSel) && !(sig & scsi::kBsy) && (data & (1 << id_))) {
                state_ = State::Selected;
                selected = true;
                out_ = scsi::kBsy;
            }
            break;
        case State::Selected:
            if (!(sig & scsi::kSel)) {
                state_ = State::Transfer;
                next_byte();
            }
            break;
        case State::Transfer:
            if (!acked_ && (out_ & scsi::kReq) && (sig & scsi::kAck)) {
                if (!is_input(script[seg_].phase)) received.push_back(data);
                out_ &= static_cast<uint16_t>(~scsi::kReq);
                acked_ = true;
            } else if (acked_ && !(sig & scsi::kAck)) {
                acked_ = false;
                if (is_input(script[seg_].phase)) ++sent_;
                ++idx_;
                next_byte();
            }
            break;
        }
        publish();
    }

private:
    enum class State { Free, Selected, Transfer };
    void publish() {
        lines_.signals = out_;
        lines_.drives_data = drive_;
        lines_.data = drive_ ? data_ : 0;
        lines_.parity_ok = !(drive_ && bad_parity_in == sent_);
    }
    void next_byte() {
        while (seg_ < script.size() && idx_ >= script[seg_].bytes.size()) {
            ++seg_;
            idx_ = 0;
        }
        if (seg_ == script.size()) {
            state_ = State::Free;
            out_ = 0;
            drive_ = false;
            return;
        }
        const Segment& s = script[seg_];
        out_ = static_cast<uint16_t>(scsi::kBsy | lines_of(s.phase));
        drive_ = is_input(s.phase);
        data_ = s.bytes[idx_];
        if (!drive_ && stall_after_out && received.size() >= *stall_after_out) return;
        out_ |= scsi::kReq;
    }

    int id_ = -1;
    State state_ = State::Free;
    uint16_t out_ = 0;
    bool drive_ = false;
    uint8_t data_ = 0;
    bool in_reset_ = false;
    bool acked_ = false;
    size_t seg_ = 0, idx_ = 0, sent_ = 0;
};

// The port protocol of the adapter, written from its address latch, strobe
// and nibble lines. `units` delay units follow every port write.
class PortProtocol {
public:
    PortProtocol(Machine& m, uint16_t base) : m_(m), base_(base) {}
    unsigned units = 0;

    void out(uint16_t offset, uint8_t v) {
        m_.io().write(static_cast<uint16_t>(base_ + offset), v);
        for (unsigned i = 0; i < units; ++i) m_.io_delay_unit();
    }
    uint8_t in(uint16_t offset) { return m_.io().read(static_cast<uint16_t>(base_ + offset)); }
    uint8_t status() { return in(1); }
    bool ready() { return (status() & kLptStatusAck) != 0; }
    Machine& machine() { return m_; }

    void address(uint8_t a) {
        out(0, a);
        out(2, kCtrlIdle);
        out(2, kCtrlAutoFd);
        out(2, kCtrlIdle);
    }
    void write_reg(int reg, uint8_t v) {
        address(static_cast<uint8_t>(0x10 | reg));
        out(0, v);
        out(2, kCtrlStrobe);
        out(2, kCtrlIdle);
    }
    uint8_t read_reg(int reg) {
        address(static_cast<uint8_t>(0x18 | reg));
        out(2, kCtrlStrobe);
        const uint8_t s1 = status();
        out(0, 0x58);
        const uint8_t s2 = status();
        out(2, kCtrlIdle);
        return static_cast<uint8_t>(((s1 >> 4) | (s2 & 0xF0)) ^ 0x88);
    }
    bool wait_ready() {
        for (int i = 0; i < kPollLimit; ++i)
            if (ready()) return true;
        return false;
    }
    // Pseudo-DMA reads until `n` bytes or the adapter stops being ready.
    std::vector<uint8_t> block_read(size_t n) {
        std::vector<uint8_t> got;
        address(0x08);
        while (got.size() < n && wait_ready()) {
            out(2, kCtrlStrobe);
            const uint8_t s1 = status();
            out(0, 0x48);
            const uint8_t s2 = status();
            got.push_back(static_cast<uint8_t>(((s1 >> 4) | (s2 & 0xF0)) ^ 0x88));
            out(0, 0x08);
            out(2, kCtrlIdle);
        }
        return got;
    }
    // Pseudo-DMA writes; returns how many bytes were strobed while ready.
    size_t block_write(const std::vector<uint8_t>& bytes) {
        address(0x00);
        size_t n = 0;
        for (uint8_t b : bytes) {
            if (!wait_ready()) break;
            out(0, b);
            out(2, kCtrlStrobe);
            out(2, kCtrlIdle);
            ++n;
        }
        return n;
    }
    // Arbitrates as id 7 and selects `id`; true when the target answered with BSY.
    bool select(int id, bool assert_data_bus = true) {
        write_reg(kScsiRegTargetCommand, 0);  // the chip drives the id bits only in a phase it expects
        write_reg(kScsiRegData, 0x80);
        write_reg(kScsiRegMode, kModeArbitrate);
        if (!(read_reg(kScsiRegInitiatorCommand) & kIcrArbInProgress)) return false;
        write_reg(kScsiRegData, static_cast<uint8_t>(0x80 | 1 << id));
        const uint8_t db = assert_data_bus ? kIcrAssertDataBus : 0;
        write_reg(kScsiRegInitiatorCommand, kIcrAssertSel | kIcrAssertBsy | db);
        write_reg(kScsiRegMode, 0);
        write_reg(kScsiRegBusStatus, 0);
        write_reg(kScsiRegInitiatorCommand, kIcrAssertSel | db);
        const bool answered = (read_reg(kScsiRegBusStatus) & kBusStatusBsy) != 0;
        write_reg(kScsiRegInitiatorCommand, db);
        return answered;
    }
    void bus_reset() {
        write_reg(kScsiRegInitiatorCommand, kIcrAssertRst);
        write_reg(kScsiRegInitiatorCommand, 0);
    }
    // The adapter check: a reset pulse raises IRQ, reading register 7 clears
    // it, and the output data register loops back through the data lines.
    bool probe() {
        bus_reset();
        if (!(read_reg(kScsiRegBusAndStatus) & kBasIrq)) return false;
        read_reg(kScsiRegResetInterrupt);
        if (read_reg(kScsiRegBusAndStatus) & kBasIrq) return false;
        write_reg(kScsiRegInitiatorCommand, kIcrAssertDataBus);
        bool ok = true;
        for (int t = 0; t < 256 && ok; ++t) {
            write_reg(kScsiRegData, static_cast<uint8_t>(t));
            ok = read_reg(kScsiRegData) == t;
        }
        write_reg(kScsiRegInitiatorCommand, 0);
        return ok;
    }

private:
    Machine& m_;
    uint16_t base_;
};

// Every case runs both ways: with the adapter answering its port's registers
// itself (the fast paths), and with the port's own handlers telling it.
class AdapterTest : public ::testing::TestWithParam<bool> {
protected:
    AdapterTest() : adapter_(m_, bus_, 0, GetParam()), port_(m_.io(), kBase, &adapter_), p_(m_, kBase) {}

    template <class T>
    T* attach(int id, std::unique_ptr<T> t) {
        T* raw = t.get();
        bus_.attach(id, std::move(t));
        return raw;
    }
    // A target at id 1 that is already in its first phase, with the expected
    // phase written to the target command register.
    ScriptedTarget* connect(std::vector<Segment> script) {
        auto* t = attach(1, std::make_unique<ScriptedTarget>());
        t->script = std::move(script);
        EXPECT_TRUE(p_.select(1));
        return t;
    }
    void start_dma(int start_reg, uint8_t tcr) {
        p_.write_reg(kScsiRegTargetCommand, tcr);
        p_.read_reg(kScsiRegResetInterrupt);
        p_.write_reg(kScsiRegInitiatorCommand, kIcrAssertDataBus);
        p_.write_reg(kScsiRegMode, kModeDma | kModeEopInterrupt | kModeParityCheck);
        p_.write_reg(start_reg, 0xFF);
    }

    Machine m_;
    scsi::Bus bus_;
    ScsiAdapter adapter_;
    ParallelPort port_;
    PortProtocol p_;
};

// Catches a status register that does not carry the port's inversion of bit 7
// or puts the nibbles on the wrong lines: the raw status bytes of both halves.
TEST_P(AdapterTest, GatedReadShowsTheChosenNibbleOnStatusBits4To7) {
    p_.write_reg(kScsiRegMode, 0x2A);
    p_.address(0x18 | kScsiRegMode);
    p_.out(2, kCtrlStrobe);
    EXPECT_EQ(p_.status(), 0x2F);  // low nibble Ah, bit 7 inverted: 2h; ERROR high and bits 0-2 read 1
    p_.out(0, 0x58);
    EXPECT_EQ(p_.status(), 0xAF);  // high nibble 2h
    p_.out(2, kCtrlIdle);
    EXPECT_EQ(p_.status(), 0x8F);  // nothing gated, no DMA request
}

// Catches swapped nibbles, a dropped data line and a chip that ignores assert
// data bus: every value written to the output data register reads back.
TEST_P(AdapterTest, OutputDataLoopsBackThroughTheDataLines) {
    p_.write_reg(kScsiRegInitiatorCommand, kIcrAssertDataBus);
    for (int t = 0; t < 256; ++t) {
        p_.write_reg(kScsiRegData, static_cast<uint8_t>(t));
        ASSERT_EQ(p_.read_reg(kScsiRegData), t) << "value " << t;
    }
    p_.write_reg(kScsiRegInitiatorCommand, 0);
    EXPECT_EQ(p_.read_reg(kScsiRegData), 0x00);  // released: nothing drives the lines
}

// Catches registers that do not keep what is written, keep bits they lack,
// or do not show the initiator's own lines in the bus registers.
TEST_P(AdapterTest, RegistersKeepTheirBitsAndShowTheLines) {
    struct Case {
        int reg;
        uint8_t value;
        int read_reg;
        uint8_t mask, expected;
    } cases[] = {
        {kScsiRegMode, 0x2A, kScsiRegMode, 0xFF, 0x2A},
        {kScsiRegTargetCommand, 0xFF, kScsiRegTargetCommand, 0xFF, 0x0F},
        {kScsiRegInitiatorCommand, 0x7E, kScsiRegInitiatorCommand, 0xFF, 0x1E},
        {kScsiRegInitiatorCommand, 0x1E, kScsiRegBusStatus, 0xFF, kBusStatusBsy | kBusStatusSel | kBusStatusParity},
        {kScsiRegInitiatorCommand, 0x1E, kScsiRegBusAndStatus, kBasAtn | kBasAck, kBasAtn | kBasAck},
        {kScsiRegData, 0xA5, kScsiRegData, 0xFF, 0x00},  // not driven without assert data bus
    };
    for (const Case& c : cases) {
        adapter_.controller().reset();
        p_.write_reg(c.reg, c.value);
        EXPECT_EQ(p_.read_reg(c.read_reg) & c.mask, c.expected) << "write " << c.reg << "=" << int(c.value)
                                                                << ", read " << c.read_reg;
    }
}

// Catches a reset that raises no interrupt, an interrupt that reading
// register 7 does not clear, and a reset that leaves the chip's registers or
// the targets as they were.
TEST_P(AdapterTest, BusResetRaisesIrqThatRegister7Clears) {
    auto* t = attach(3, std::make_unique<ScriptedTarget>());
    p_.write_reg(kScsiRegMode, 0x2A);
    EXPECT_EQ(p_.read_reg(kScsiRegBusAndStatus) & kBasIrq, 0);
    p_.bus_reset();
    EXPECT_EQ(t->resets, 1);
    EXPECT_EQ(p_.read_reg(kScsiRegMode), 0x00);
    EXPECT_NE(p_.read_reg(kScsiRegBusAndStatus) & kBasIrq, 0);
    EXPECT_NE(p_.read_reg(kScsiRegBusAndStatus) & kBasIrq, 0);  // reading register 5 keeps it
    p_.read_reg(kScsiRegResetInterrupt);
    EXPECT_EQ(p_.read_reg(kScsiRegBusAndStatus) & kBasIrq, 0);
}

// Catches arbitration that starts on a busy bus, misses a rival's SEL, or
// puts anything but the own id bit on the data lines.
TEST_P(AdapterTest, ArbitrationWaitsForAFreeBusAndSeesARival) {
    enum class Other { None, Rival, HoldsBus };
    struct Case {
        Other other;
        bool in_progress, lost;
    } cases[] = {{Other::None, true, false}, {Other::Rival, true, true}, {Other::HoldsBus, false, false}};
    for (const Case& c : cases) {
        bus_.attach(5, nullptr);
        adapter_.controller().reset();
        if (c.other == Other::Rival) attach(5, std::make_unique<RivalInitiator>());
        if (c.other == Other::HoldsBus) attach(5, std::make_unique<LineTarget>())->drive(scsi::kBsy);
        p_.write_reg(kScsiRegData, 0x80);
        p_.write_reg(kScsiRegMode, kModeArbitrate);
        const uint8_t icr = p_.read_reg(kScsiRegInitiatorCommand);
        EXPECT_EQ((icr & kIcrArbInProgress) != 0, c.in_progress) << "case " << int(c.other);
        EXPECT_EQ((icr & kIcrLostArbitration) != 0, c.lost) << "case " << int(c.other);
        if (c.other == Other::None) {
            EXPECT_EQ(p_.read_reg(kScsiRegData), 0x80);
        }
        p_.write_reg(kScsiRegMode, 0);
        EXPECT_EQ(p_.read_reg(kScsiRegInitiatorCommand) & (kIcrArbInProgress | kIcrLostArbitration), 0);
    }
}

// Catches a selection that a target cannot see (id bits not on the lines
// without assert data bus) and a BSY that shows without a target.
TEST_P(AdapterTest, SelectionIsAnsweredWithBsyByThePresentTarget) {
    struct Case {
        int id;
        bool assert_data_bus, answered;
    } cases[] = {{4, true, true}, {5, true, false}, {4, false, false}};
    for (const Case& c : cases) {
        bus_.attach(4, nullptr);
        auto* t = attach(4, std::make_unique<ScriptedTarget>());
        t->script = {{Phase::MessageIn, {0x00}}};
        EXPECT_EQ(p_.select(c.id, c.assert_data_bus), c.answered) << "id " << c.id;
        if (!c.answered) continue;
        // SEL released: the target is in MESSAGE IN asking for the byte.
        EXPECT_EQ(p_.read_reg(kScsiRegBusStatus) & 0x7E, kBusStatusBsy | kBusStatusReq | 0x1C);
    }
}

// Catches a phase match bit that compares the wrong lines, or the register
// bits in the wrong order.
TEST_P(AdapterTest, PhaseMatchComparesTheBusWithTheTargetCommandRegister) {
    auto* t = attach(2, std::make_unique<LineTarget>());
    const Phase phases[] = {Phase::DataOut, Phase::DataIn,     Phase::Command,
                            Phase::Status,  Phase::MessageOut, Phase::MessageIn};
    const uint8_t tcr_of[] = {0x00, 0x01, 0x02, 0x03, 0x06, 0x07};
    for (size_t i = 0; i < std::size(phases); ++i) {
        t->drive(static_cast<uint16_t>(scsi::kBsy | scsi::kReq | lines_of(phases[i])));
        for (uint8_t tcr = 0; tcr < 8; ++tcr) {
            p_.write_reg(kScsiRegTargetCommand, tcr);
            const bool match = (p_.read_reg(kScsiRegBusAndStatus) & kBasPhaseMatch) != 0;
            EXPECT_EQ(match, tcr == tcr_of[i]) << "phase " << i << " tcr " << int(tcr);
        }
    }
}

// Catches a chip that drives its output data in an input phase or in a
// phase it does not expect, spoiling what the target sends.
TEST_P(AdapterTest, AssertDataBusDrivesOnlyInAnExpectedOutputPhase) {
    struct Case {
        Phase phase;
        uint8_t tcr;
        std::optional<uint8_t> target_data;
        uint8_t expected;
    } cases[] = {
        {Phase::DataIn, 0x01, 0x5A, 0x5A},
        {Phase::Status, 0x03, 0x02, 0x02},
        {Phase::DataOut, 0x00, std::nullopt, 0xC3},
        {Phase::DataOut, 0x01, std::nullopt, 0x00},  // phase mismatch: not driven
    };
    auto* t = attach(2, std::make_unique<LineTarget>());
    p_.write_reg(kScsiRegData, 0xC3);
    p_.write_reg(kScsiRegInitiatorCommand, kIcrAssertDataBus);
    for (const Case& c : cases) {
        t->drive(static_cast<uint16_t>(scsi::kBsy | scsi::kReq | lines_of(c.phase)), c.target_data);
        p_.write_reg(kScsiRegTargetCommand, c.tcr);
        EXPECT_EQ(p_.read_reg(kScsiRegData), c.expected) << "tcr " << int(c.tcr);
    }
}

// Catches a receive that loses, repeats or reorders bytes, takes a byte
// before the strobe ends, runs on into the next phase, or misses bad parity.
TEST_P(AdapterTest, DmaReceiveTakesEachByteAtTheEndOfItsStrobe) {
    for (std::optional<size_t> bad : {std::optional<size_t>{}, std::optional<size_t>{6}}) {
        SCOPED_TRACE(bad ? "bad parity" : "good parity");
        bus_.attach(1, nullptr);
        std::vector<uint8_t> data(9);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
        auto* t = connect({{Phase::DataIn, data}, {Phase::Status, {0x02}}, {Phase::MessageIn, {0x00}}});
        t->bad_parity_in = bad;
        start_dma(kScsiRegResetInterrupt, kTcrIo);
        EXPECT_EQ(p_.block_read(data.size() + 4), data);  // the target left DATA IN: no more ready
        const uint8_t bas = p_.read_reg(kScsiRegBusAndStatus);
        EXPECT_EQ(bas & (kBasDmaRequest | kBasPhaseMatch), 0);
        EXPECT_NE(bas & kBasEndOfDma, 0);
        EXPECT_EQ((bas & kBasParityError) != 0, bad.has_value());
        EXPECT_EQ(p_.read_reg(kScsiRegBusStatus) & 0x3C, kBusStatusReq | kBusStatusCd | kBusStatusIo);
        EXPECT_EQ(p_.read_reg(kScsiRegData), 0x02);  // the status byte, untouched
        p_.write_reg(kScsiRegMode, 0);
        EXPECT_EQ(p_.read_reg(kScsiRegBusAndStatus) & kBasEndOfDma, 0);
    }
}

// Catches a send that hands the target the pad byte after it left DATA OUT
// (or ACKs its status byte with it), loses a byte, or shows ready while a
// byte still waits for a target that stopped asking.
TEST_P(AdapterTest, DmaSendDropsThePadByteAndStallsWithTheTarget) {
    struct Case {
        std::optional<size_t> stall_after;
        size_t strobed, taken;
    } cases[] = {{std::nullopt, 6, 5}, {3, 4, 3}};
    const std::vector<uint8_t> data = {0x10, 0x9F, 0x00, 0xFF, 0x5A};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stall_after ? "stalling target" : "target to STATUS");
        bus_.attach(1, nullptr);
        auto* t = connect({{Phase::DataOut, std::vector<uint8_t>(data.size())}, {Phase::Status, {0x02}}});
        t->stall_after_out = c.stall_after;
        start_dma(kScsiRegBusAndStatus, 0x00);
        std::vector<uint8_t> with_pad = data;
        with_pad.push_back(0xEE);
        EXPECT_EQ(p_.block_write(with_pad), c.strobed);
        EXPECT_EQ(t->received, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(c.taken)));
        if (!c.stall_after) {
            EXPECT_EQ(p_.read_reg(kScsiRegBusStatus) & 0x3C, kBusStatusReq | kBusStatusCd | kBusStatusIo);
            EXPECT_EQ(p_.read_reg(kScsiRegData), 0x02);
        }
        p_.write_reg(kScsiRegMode, 0);
        EXPECT_FALSE(p_.ready());
    }
}

// Catches an adapter that ignores its delay, one that needs more or fewer
// units than configured, and state left by a too-fast attempt that spoils
// the first attempt with enough delay.
INSTANTIATE_TEST_SUITE_P(, AdapterTest, ::testing::Bool(), scsi::testing::fast_paths_name);

class AdapterDelay : public ::testing::TestWithParam<bool> {};

TEST_P(AdapterDelay, ProbingWithRisingDelaysFirstSucceedsAtTheNeededUnits) {
    for (unsigned needed : {0u, 1u, 3u, 9u}) {
        Machine m;
        scsi::Bus bus;
        ScsiAdapter adapter(m, bus, needed, GetParam());
        ParallelPort port(m.io(), kBase, &adapter);
        PortProtocol p(m, kBase);
        std::optional<unsigned> first;
        for (unsigned units = 0; units <= 9 && !first; ++units) {
            p.units = units;
            if (p.probe()) first = units;
        }
        EXPECT_EQ(first, needed) << "adapter needing " << needed << " units";
    }
}

// Catches a too-soon write that still reaches a register.
TEST_P(AdapterDelay, WritesWithTooFewUnitsAreLost) {
    Machine m;
    scsi::Bus bus;
    ScsiAdapter adapter(m, bus, 2, GetParam());
    ParallelPort port(m.io(), kBase, &adapter);
    PortProtocol p(m, kBase);
    p.units = 1;
    p.write_reg(kScsiRegMode, 0x2A);
    p.units = 2;
    EXPECT_EQ(p.read_reg(kScsiRegMode), 0x00);
    p.write_reg(kScsiRegMode, 0x2A);
    EXPECT_EQ(p.read_reg(kScsiRegMode), 0x2A);
}

// Catches a printer or an empty address that passes for the adapter: only
// the adapter's interrupt request follows the reset and the read of register 7.
INSTANTIATE_TEST_SUITE_P(, AdapterDelay, ::testing::Bool(), scsi::testing::fast_paths_name);

class PortKinds : public ::testing::TestWithParam<bool> {};

TEST_P(PortKinds, OnlyTheAdapterAnswersTheResetPulse) {
    enum class Kind { Nothing, Printer, Adapter };
    struct Case {
        Kind kind;
        uint8_t data_read;
        bool irq_after_reset, irq_after_clear;
    } cases[] = {
        {Kind::Nothing, 0xFF, true, true},  // floating status FFh reads as all ones
        {Kind::Printer, 0x5A, true, true},  // SELECT of an on-line printer is high
        {Kind::Adapter, 0x5A, true, false},
    };
    for (const Case& c : cases) {
        Machine m;
        scsi::Bus bus;
        ParallelPrinter printer;
        ScsiAdapter adapter(m, bus, 0, GetParam());
        std::optional<ParallelPort> port;
        if (c.kind == Kind::Printer) port.emplace(m.io(), kBase, &printer);
        if (c.kind == Kind::Adapter) port.emplace(m.io(), kBase, &adapter);
        PortProtocol p(m, kBase);
        p.out(0, 0x5A);
        EXPECT_EQ(p.in(0), c.data_read) << "kind " << int(c.kind);
        p.bus_reset();
        EXPECT_EQ((p.read_reg(kScsiRegBusAndStatus) & kBasIrq) != 0, c.irq_after_reset) << "kind " << int(c.kind);
        p.read_reg(kScsiRegResetInterrupt);
        EXPECT_EQ((p.read_reg(kScsiRegBusAndStatus) & kBasIrq) != 0, c.irq_after_clear) << "kind " << int(c.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(, PortKinds, ::testing::Bool(), scsi::testing::fast_paths_name);

class InstallTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("tape_hw_" + std::to_string(getpid()) + "_" + name);
        fs::create_directories(dir_);
        config_.tape.tap_path = (dir_ / "tape.tap").string();
        config_.fast_paths = GetParam();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    TapeHardwareConfig config_;
};

// Catches ports put at the wrong addresses, a missing printer, and targets
// that do not reach the adapter's bus at their ids.
TEST_P(InstallTest, BuildsThePortsAndTheBusOfTheConfiguration) {
    Machine m;
    config_.printer_port = 0x3BC;
    config_.adapter_port = 0x278;
    config_.adapter_delay = 2;
    config_.tape_id = 3;
    config_.other_targets = {{0, "disk"}};
    std::string error;
    TapeHardware* hw = install_tape_hardware(m, config_, error);
    ASSERT_NE(hw, nullptr) << error;
    EXPECT_EQ(m.io().read(0x378), 0xFF);  // no port there
    EXPECT_EQ(m.io().read(0x3BD), 0xDF);  // an idle printer
    ASSERT_NE(hw->adapter, nullptr);
    EXPECT_EQ(hw->adapter->delay_units(), 2u);
    EXPECT_EQ(hw->adapter_port, hw->port_at(0x278));
    EXPECT_EQ(hw->tape, hw->bus.target(3));
    EXPECT_TRUE(fs::exists(config_.tape.tap_path));

    PortProtocol p(m, 0x278);
    p.units = 2;
    for (int id = 0; id < 7; ++id) {
        EXPECT_EQ(p.select(id), id == 0 || id == 3) << "id " << id;
        p.bus_reset();
    }
    EXPECT_GT(hw->adapter_port->counters().control_writes, 0u);
}

// One command through the adapter, as an initiator does it from the
// hardware's side: bytes by handshake through the registers, or the data
// phase by pseudo-DMA. Returns the status byte, or -1 when the bus failed.
struct Command {
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> out;  // DATA OUT bytes
    size_t in_bytes = 0;       // DATA IN bytes expected
    bool dma = false;
    bool data_bus = true;      // DMA with the chip driving the data lines
};

class Initiator {
public:
    explicit Initiator(PortProtocol& p) : p_(p) {}
    std::vector<uint8_t> in;

    int run(int id, const Command& c) {
        in.clear();
        if (!p_.select(id)) return -1;
        int status = -1;
        for (int guard = 0; guard < 16; ++guard) {
            if (!wait(kScsiRegBusStatus, kBusStatusReq, kBusStatusReq)) return -1;
            const uint8_t phase = p_.read_reg(kScsiRegBusStatus) & 0x1C;
            p_.write_reg(kScsiRegTargetCommand, static_cast<uint8_t>(phase >> 2));
            switch (phase) {
            case 0x08:
                for (uint8_t b : c.cdb) send(b);
                break;
            case 0x00:
                if (c.dma) {
                    dma_setup(kScsiRegBusAndStatus, c.data_bus);
                    std::vector<uint8_t> with_pad = c.out;
                    with_pad.push_back(0);
                    p_.block_write(with_pad);
                    p_.write_reg(kScsiRegMode, 0);
                } else {
                    for (uint8_t b : c.out) send(b);
                }
                break;
            case 0x04:
                if (c.dma) {
                    dma_setup(kScsiRegResetInterrupt, c.data_bus);
                    in = p_.block_read(c.in_bytes);
                    p_.write_reg(kScsiRegMode, 0);
                } else {
                    while ((p_.read_reg(kScsiRegBusStatus) & 0x3C) == (kBusStatusReq | kBusStatusIo))
                        in.push_back(receive());
                }
                break;
            case 0x0C:
                status = receive();
                break;
            case 0x1C:
                p_.write_reg(kScsiRegInitiatorCommand, 0);
                return receive() == 0x00 ? status : -1;
            default:
                return -1;
            }
        }
        return -1;
    }

private:
    // Past the first polls each one waits a tenth of a second of machine
    // time: a drive works on a command (a rewind) before it asks for anything.
    bool wait(int reg, uint8_t mask, uint8_t want) {
        constexpr int kSlowPolls = 600;
        for (int i = 0; i < kPollLimit + kSlowPolls; ++i) {
            if ((p_.read_reg(reg) & mask) == want) return true;
            if (i >= kPollLimit) p_.machine().clock().advance_us(100000);
        }
        return false;
    }
    void send(uint8_t b) {
        p_.write_reg(kScsiRegData, b);
        p_.write_reg(kScsiRegInitiatorCommand, kIcrAssertDataBus);
        wait(kScsiRegBusStatus, kBusStatusReq, kBusStatusReq);
        p_.write_reg(kScsiRegInitiatorCommand, kIcrAssertAck | kIcrAssertDataBus);
        wait(kScsiRegBusStatus, kBusStatusReq, 0);
        p_.write_reg(kScsiRegInitiatorCommand, kIcrAssertDataBus);
    }
    uint8_t receive() {
        wait(kScsiRegBusStatus, kBusStatusReq, kBusStatusReq);
        const uint8_t b = p_.read_reg(kScsiRegData);
        p_.write_reg(kScsiRegInitiatorCommand, kIcrAssertAck);
        wait(kScsiRegBusStatus, kBusStatusReq, 0);
        p_.write_reg(kScsiRegInitiatorCommand, 0);
        return b;
    }
    void dma_setup(int start_reg, bool data_bus) {
        p_.read_reg(kScsiRegResetInterrupt);
        p_.write_reg(kScsiRegInitiatorCommand, data_bus ? kIcrAssertDataBus : 0);
        p_.write_reg(kScsiRegMode, kModeDma | kModeEopInterrupt | kModeParityCheck);
        p_.write_reg(start_reg, 0xFF);
    }
    PortProtocol& p_;
};

// Catches a disagreement between the controller and the tape drive's bus
// engine: INQUIRY by handshake, then two blocks written and read back by
// pseudo-DMA, the pad byte of the write never reaching the tape.
TEST_P(InstallTest, TapeDriveAnswersThroughTheAdapter) {
    for (unsigned delay : {0u, 3u}) {
        SCOPED_TRACE("adapter delay " + std::to_string(delay));
        fs::remove(config_.tape.tap_path);
        Machine m;
        config_.tape.initial_block_bytes = 512;
        config_.adapter_delay = delay;
        std::string error;
        TapeHardware* hw = install_tape_hardware(m, config_, error);
        ASSERT_NE(hw, nullptr) << error;
        PortProtocol p(m, config_.adapter_port);
        p.units = delay;
        Initiator ini(p);
        const int id = config_.tape_id;

        EXPECT_EQ(ini.run(id, {{0x00, 0, 0, 0, 0, 0}, {}}), 0x02);  // UNIT ATTENTION after power on
        EXPECT_EQ(ini.run(id, {{0x03, 0, 0, 0, 18, 0}, {}, 18}), 0x00);
        ASSERT_EQ(ini.in.size(), 18u);
        EXPECT_EQ(ini.in[2] & 0x0F, 0x06);
        ASSERT_EQ(ini.run(id, {{0x12, 0, 0, 0, 36, 0}, {}, 36}), 0x00);
        ASSERT_EQ(ini.in.size(), 36u);
        EXPECT_EQ(ini.in[0], 0x01);
        EXPECT_NE(ini.in[1] & 0x80, 0);

        std::vector<uint8_t> blocks(1024);
        for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i * 7 + i / 512);
        ASSERT_EQ(ini.run(id, {{0x0A, 0x01, 0, 0, 2, 0}, blocks, 0, true}), 0x00);
        ASSERT_EQ(ini.run(id, {{0x10, 0, 0, 0, 1, 0}, {}}), 0x00);  // a filemark
        ASSERT_EQ(ini.run(id, {{0x01, 0, 0, 0, 0, 0}, {}}), 0x00);  // rewind
        EXPECT_EQ(ini.run(id, {{0x08, 0x01, 0, 0, 3, 0}, {}, 1536, true}), 0x02);  // meets the filemark
        EXPECT_EQ(ini.in, blocks);
        EXPECT_EQ(fs::file_size(config_.tape.tap_path), 2 * (512 + 8) + 4u);
    }
}

// Catches a byte of the drive's run sent while the chip does not drive the
// data lines: the drive takes what the lines carry then, nothing, as the
// handshake line by line has it.
TEST_P(InstallTest, ADmaWriteWithoutTheDataBusWritesWhatTheLinesCarry) {
    Machine m;
    config_.tape.initial_block_bytes = 512;
    std::string error;
    ASSERT_NE(install_tape_hardware(m, config_, error), nullptr) << error;
    PortProtocol p(m, config_.adapter_port);
    Initiator ini(p);
    const int id = config_.tape_id;
    EXPECT_EQ(ini.run(id, {{0x00, 0, 0, 0, 0, 0}, {}}), 0x02);  // UNIT ATTENTION after power on
    ASSERT_EQ(ini.run(id, {{0x0A, 0x01, 0, 0, 1, 0}, std::vector<uint8_t>(512, 0xA5), 0, true, false}), 0x00);
    std::ifstream f(config_.tape.tap_path, std::ios::binary);
    const std::vector<uint8_t> tap{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    ASSERT_EQ(tap.size(), 4 + 512 + 4u);
    EXPECT_EQ(std::vector<uint8_t>(tap.begin() + 4, tap.end() - 4), std::vector<uint8_t>(512, 0x00));
}

// Catches contradictory configurations that would build a broken machine.
TEST_P(InstallTest, RefusesContradictoryConfigurations) {
    struct Case {
        const char* what;
        void (*change)(TapeHardwareConfig&);
    } cases[] = {
        {"adapter on 2F8h", [](TapeHardwareConfig& c) { c.adapter_port = 0x2F8; }},
        {"printer on 3F8h", [](TapeHardwareConfig& c) { c.printer_port = 0x3F8; }},
        {"printer on the adapter's port", [](TapeHardwareConfig& c) { c.printer_port = c.adapter_port; }},
        {"tape at id 7", [](TapeHardwareConfig& c) { c.tape_id = 7; }},
        {"disk at the tape's id", [](TapeHardwareConfig& c) { c.other_targets = {{c.tape_id, "disk"}}; }},
        {"unknown kind", [](TapeHardwareConfig& c) { c.other_targets = {{0, "scanner"}}; }},
        {"tape file in a missing folder", [](TapeHardwareConfig& c) { c.tape.tap_path = "/nonexistent/dir/t.tap"; }},
    };
    for (const Case& c : cases) {
        Machine m;
        TapeHardwareConfig config = config_;
        c.change(config);
        std::string error;
        EXPECT_FALSE(install_tape_hardware(m, config, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(m.io().read(0x379), 0xFF) << c.what;  // nothing half built
    }
}

INSTANTIATE_TEST_SUITE_P(, InstallTest, ::testing::Bool(), scsi::testing::fast_paths_name);

}  // namespace
