#include "pc/devices/scsi_adapter.h"

#include <bit>

namespace pc {

using namespace scsi;

namespace {

// A DMA handshake or an arbitration settles in a few rounds; the bound only
// stops a target that keeps answering every change with another one.
constexpr int kMaxSettleRounds = 32;

// Address byte, as latched while AUTOFD is asserted.
constexpr uint8_t kAddrRegister = 0x10;  // a register access (else a block transfer)
constexpr uint8_t kAddrRead = 0x08;      // read (register or DMA byte), else write
constexpr uint8_t kAddrRegMask = 0x07;
// While a read is gated, data bit 6 picks the high nibble.
constexpr uint8_t kDataHighNibble = 0x40;

// Status lines that carry the gated nibble, low bit first: SELECT, PAPER OUT, ACK, BUSY.
constexpr int kNibbleShift = 4;

}  // namespace

// ---------------------------------------------------------------------------
// The controller

ScsiController::ScsiController(Bus& bus) : bus_(bus) { reset(); }

void ScsiController::reset() {
    odr_ = icr_ = mode_ = tcr_ = select_enable_ = input_data_ = 0;
    irq_ = parity_error_ = busy_error_ = false;
    arbitrating_ = lost_arbitration_ = false;
    stop_dma();
    seen_signals_ = bus_.signals();
    settle();
}

ScsiController::Drive ScsiController::outputs(uint16_t sig) const {
    Drive d;
    const bool arbitration_drive = arbitrating_ && !lost_arbitration_;
    if (icr_ & kIcrAssertRst) d.signals |= kRst;
    if ((icr_ & kIcrAssertBsy) || arbitration_drive) d.signals |= kBsy;
    if (icr_ & kIcrAssertSel) d.signals |= kSel;
    if (icr_ & kIcrAssertAtn) d.signals |= kAtn;
    if ((icr_ & kIcrAssertAck) || dma_ack_) d.signals |= kAck;
    // Arbitration puts the own id bit on the lines whatever the initiator command
    // says; otherwise the chip drives them only in an output phase it expects, so
    // that assert data bus during an input phase cannot spoil the target's byte.
    const bool output_phase = !(sig & kIo) && phase_match(sig);
    if (arbitration_drive || ((icr_ & kIcrAssertDataBus) && output_phase)) {
        d.data_on = true;
        d.data = odr_;
    }
    return d;
}

// Looks at the bus, updates the state, drives the new outputs, and again until
// the targets have answered everything.
void ScsiController::settle() {
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        const uint16_t sig = observe();
        const Drive d = outputs(sig);
        if (d == driven_) return;
        driven_ = d;
        bus_.initiator_drive(d.signals, d.data_on, d.data);
    }
}

// Returns the lines it saw; nothing it does drives the bus, so they still hold.
uint16_t ScsiController::observe() {
    const uint16_t sig = bus_.signals();
    const uint16_t rose = sig & ~seen_signals_;
    const uint16_t fell = seen_signals_ & ~sig;
    seen_signals_ = sig;
    if (rose & kRst) bus_reset();
    if (fell & kBsy) busy_lost();
    // In DMA mode a REQ in a phase other than the expected one ends the transfer.
    if ((rose & kReq) && (mode_ & kModeDma) && !phase_match(sig)) {
        irq_ = true;
        if (dma_ != Dma::None) end_of_dma_ = true;
    }
    arbitrate(sig);
    dma_step(sig);
    return sig;
}

void ScsiController::arbitrate(uint16_t sig) {
    if (!(mode_ & kModeArbitrate)) {
        arbitrating_ = lost_arbitration_ = false;
        return;
    }
    if (!arbitrating_) {
        arbitrating_ = !(sig & (kBsy | kSel));  // waits for a free bus
        return;
    }
    if ((sig & kSel) && !(icr_ & kIcrAssertSel)) lost_arbitration_ = true;
}

void ScsiController::dma_step(uint16_t sig) {
    const bool req_in_phase = (sig & kReq) && phase_match(sig);
    switch (dma_) {
    case Dma::Send:
        if (dma_ack_) {
            if (!(sig & kReq)) {  // the target took the byte
                dma_ack_ = false;
                send_full_ = false;
            }
        } else if (send_full_ && req_in_phase && !(sig & kIo)) {
            dma_ack_ = true;
        }
        break;
    case Dma::InitiatorReceive:
        if (dma_ack_) {
            if (!(sig & kReq)) dma_ack_ = false;
        } else if (!receive_full_ && req_in_phase && (sig & kIo)) {
            latch_input();
        }
        break;
    case Dma::TargetReceive:  // the adapter is never a target
    case Dma::None:
        break;
    }
}

void ScsiController::latch_input() {
    input_data_ = bus_.data();
    receive_full_ = true;
    if ((mode_ & kModeParityCheck) && !bus_.parity_ok()) {
        parity_error_ = true;
        if (mode_ & kModeParityInterrupt) irq_ = true;
    }
}

// RST on the bus, from anyone: every register but the RST bit itself goes back
// to its power-up value, and the interrupt request is raised.
void ScsiController::bus_reset() {
    icr_ &= kIcrAssertRst;
    mode_ = tcr_ = select_enable_ = 0;
    arbitrating_ = lost_arbitration_ = false;
    parity_error_ = busy_error_ = false;
    stop_dma();
    irq_ = true;
}

void ScsiController::busy_lost() {
    if (mode_ & kModeMonitorBusy) {
        busy_error_ = true;
        irq_ = true;
    }
    if (mode_ & kModeDma) {
        mode_ &= static_cast<uint8_t>(~kModeDma);
        stop_dma();
    }
}

void ScsiController::stop_dma() {
    dma_ = Dma::None;
    send_full_ = receive_full_ = dack_reading_ = dma_ack_ = false;  // a byte not yet sent is dropped
    end_of_dma_ = false;
}

uint8_t ScsiController::bus_status() const {
    const uint16_t sig = bus_.signals();
    uint8_t v = 0;
    if (sig & kRst) v |= kBusStatusRst;
    if (sig & kBsy) v |= kBusStatusBsy;
    if (sig & kReq) v |= kBusStatusReq;
    if (sig & kMsg) v |= kBusStatusMsg;
    if (sig & kCd) v |= kBusStatusCd;
    if (sig & kIo) v |= kBusStatusIo;
    if (sig & kSel) v |= kBusStatusSel;
    // Odd parity: the parity line makes the count of ones odd, unless a driver spoiled it.
    const bool even_ones = std::popcount(bus_.data()) % 2 == 0;
    if (even_ones == bus_.parity_ok()) v |= kBusStatusParity;
    return v;
}

uint8_t ScsiController::bus_and_status() const {
    const uint16_t sig = bus_.signals();
    uint8_t v = 0;
    if (end_of_dma_) v |= kBasEndOfDma;
    if (drq()) v |= kBasDmaRequest;
    if (parity_error_) v |= kBasParityError;
    if (irq_) v |= kBasIrq;
    if (phase_match(sig)) v |= kBasPhaseMatch;
    if (busy_error_) v |= kBasBusyError;
    if (sig & kAtn) v |= kBasAtn;
    if (sig & kAck) v |= kBasAck;
    return v;
}

uint8_t ScsiController::read(int reg) {
    bus_.poll();
    settle();
    switch (reg & kAddrRegMask) {
    case kScsiRegData:
        return bus_.data();
    case kScsiRegInitiatorCommand: {
        uint8_t v = icr_;
        if (arbitrating_) v |= kIcrArbInProgress;
        if (lost_arbitration_) v |= kIcrLostArbitration;
        return v;
    }
    case kScsiRegMode:
        return mode_;
    case kScsiRegTargetCommand:
        return tcr_;
    case kScsiRegBusStatus:
        return bus_status();
    case kScsiRegBusAndStatus:
        return bus_and_status();
    case kScsiRegInputData:
        return input_data_;
    default:  // reset parity/interrupt: the read itself is what counts
        irq_ = parity_error_ = busy_error_ = false;
        return 0;
    }
}

void ScsiController::write(int reg, uint8_t value) {
    settle();
    reg &= kAddrRegMask;
    switch (reg) {
    case kScsiRegData:
        odr_ = value;
        break;
    case kScsiRegInitiatorCommand:
        icr_ = value & kIcrWritable;
        break;
    case kScsiRegMode:
        mode_ = value;
        if (!(mode_ & kModeDma)) stop_dma();
        break;
    case kScsiRegTargetCommand:
        tcr_ = value & kTcrWritable;
        break;
    case kScsiRegBusStatus:
        select_enable_ = value;
        break;
    default:
        // Start DMA: the value written does not matter; without DMA mode nothing starts.
        if (!(mode_ & kModeDma)) break;
        stop_dma();
        dma_ = reg == kScsiRegBusAndStatus ? Dma::Send
             : reg == kScsiRegInputData    ? Dma::TargetReceive
                                           : Dma::InitiatorReceive;
        break;
    }
    settle();
}

bool ScsiController::dma_request() {
    settle();
    return drq();
}

uint8_t ScsiController::dma_read() {
    settle();
    if (dma_ == Dma::InitiatorReceive && receive_full_) dack_reading_ = true;
    return input_data_;
}

void ScsiController::dma_read_end() {
    if (!dack_reading_) return;
    dack_reading_ = false;
    receive_full_ = false;
    dma_ack_ = true;
    settle();
}

void ScsiController::dma_write(uint8_t value) {
    settle();
    // The adapter moves a byte only while the chip asks for one; a byte strobed
    // while the previous one still waits has nowhere to go.
    if (dma_ != Dma::Send || send_full_) return;
    odr_ = value;
    send_full_ = true;
    settle();
}

// ---------------------------------------------------------------------------
// The adapter's port side

ScsiAdapter::ScsiAdapter(const Machine& m, Bus& bus, unsigned delay_units)
    : m_(m), chip_(bus), delay_units_(delay_units) {}

void ScsiAdapter::lines_written(const ParallelLines& lines) {
    if (delay_units_ == 0) {
        take(lines);
        return;
    }
    // A write still settling is lost: this one replaces it before the adapter took it.
    if (has_pending_ && settled()) take(pending_);
    pending_ = lines;
    pending_since_ = m_.io_delay_units();
    has_pending_ = true;
}

bool ScsiAdapter::settled() const { return m_.io_delay_units() - pending_since_ >= delay_units_; }

void ScsiAdapter::take(const ParallelLines& lines) {
    const bool strobe_on = lines.strobe && !lines_.strobe;
    const bool strobe_off = !lines.strobe && lines_.strobe;
    lines_ = lines;
    if (lines.autofd) address_ = lines.data;  // the latch is open while AUTOFD is asserted
    if (strobe_off) strobe_ends();
    if (strobe_on && !lines.autofd) strobe_begins();
}

void ScsiAdapter::strobe_begins() {
    const bool read = (address_ & kAddrRead) != 0;
    if (address_ & kAddrRegister) {
        const int reg = address_ & kAddrRegMask;
        if (!read) {
            chip_.write(reg, lines_.data);
            return;
        }
        gated_ = true;
        gated_dma_ = false;
        gated_value_ = chip_.read(reg);
        return;
    }
    if (!read) {
        chip_.dma_write(lines_.data);
        return;
    }
    gated_ = true;
    gated_dma_ = true;
    gated_value_ = chip_.dma_read();
}

void ScsiAdapter::strobe_ends() {
    if (gated_ && gated_dma_) chip_.dma_read_end();
    gated_ = false;
}

uint8_t ScsiAdapter::status_lines() {
    // A write that has had its time is taken now; one still settling stays pending.
    if (has_pending_ && settled()) {
        take(pending_);
        has_pending_ = false;
    }
    uint8_t levels = kLptStatusError;  // the adapter never signals an error on the cable
    if (gated_) {
        const uint8_t nibble = (lines_.data & kDataHighNibble) ? gated_value_ >> 4 : gated_value_ & 0x0F;
        levels |= static_cast<uint8_t>(nibble << kNibbleShift);
    } else if (chip_.dma_request()) {
        levels |= kLptStatusAck;
    }
    return levels;
}

}  // namespace pc
