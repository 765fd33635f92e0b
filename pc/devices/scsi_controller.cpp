#include "pc/devices/scsi_controller.h"

#include <array>
#include <bit>

namespace pc {

using namespace scsi;

namespace {

constexpr int kRegMask = 0x07;

// The bus lines each value of the initiator command register asserts.
constexpr std::array<uint16_t, 256> kIcrLines = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned icr = 0; icr < t.size(); ++icr) {
        uint16_t s = 0;
        if (icr & kIcrAssertRst) s |= kRst;
        if (icr & kIcrAssertBsy) s |= kBsy;
        if (icr & kIcrAssertSel) s |= kSel;
        if (icr & kIcrAssertAtn) s |= kAtn;
        if (icr & kIcrAssertAck) s |= kAck;
        t[icr] = s;
    }
    return t;
}();

}  // namespace

ScsiController::ScsiController(Bus& bus) : bus_(bus) { reset(); }

void ScsiController::reset() {
    odr_ = icr_ = mode_ = select_enable_ = input_data_ = 0;
    set_tcr(0);
    irq_ = parity_error_ = busy_error_ = false;
    arbitrating_ = lost_arbitration_ = false;
    stop_dma();
    seen_signals_ = bus_.signals();
    settle();
}

ScsiController::Drive ScsiController::outputs(uint16_t sig) const {
    Drive d;
    const bool arbitration_drive = arbitrating_ && !lost_arbitration_;
    d.signals = kIcrLines[icr_];
    if (arbitration_drive) d.signals |= kBsy;
    if (dma_ack_) d.signals |= kAck;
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
    rest_ = Rest::Moving;
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        const uint16_t sig = observe();
        const Drive d = outputs(sig);
        if (d == driven_) {
            rest_ = rest_on(sig);
            return;
        }
        driven_ = d;
        bus_.initiator_drive(d.signals, d.data_on, d.data);
    }
}

// The chip at rest on `sig`, and whether a DMA byte may go as a byte of the
// target's run (see scsi_bus.h; the bus sees that the phase is the run's):
// REQ up in the phase expected, nothing of the chip's own that acts in the
// handshake's rounds (no arbitration, no ACK, SEL or RST), and a byte to send
// with the data lines driven, or a byte received waiting to be read. This is
// the one place that says it.
ScsiController::Rest ScsiController::rest_on(uint16_t sig) const {
    const bool req_in_phase = (sig & (kReq | kPhaseMask)) == (kReq | expected_phase_);
    const bool own_lines_quiet = !(mode_ & kModeArbitrate) && !arbitrating_ && !lost_arbitration_ && !dma_ack_ &&
                                 !(icr_ & (kIcrAssertAck | kIcrAssertSel | kIcrAssertRst));
    const Rest still = dma_ready() ? Rest::Ready : Rest::Still;
    if (!req_in_phase || !own_lines_quiet) return still;
    if (dma_ == Dma::Send && !send_full_ && !(sig & kIo) && driven_.data_on) return Rest::SendRun;
    if (dma_ == Dma::InitiatorReceive && receive_full_ && (sig & kIo)) return Rest::ReceiveRun;
    return still;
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

// The chip's side of a DMA byte's handshake: ACK for a byte sent on REQ in
// phase, released when REQ falls; a byte received latched on REQ in phase,
// and ACKed once it has been read (dma_read_handshake).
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
    mode_ = select_enable_ = 0;
    set_tcr(0);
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

// A DACK write by the handshake. The adapter moves a byte only while the chip
// asks for one; a byte strobed while the previous one still waits has nowhere
// to go.
void ScsiController::dma_write_handshake(uint8_t value) {
    catch_up();
    if (dma_ != Dma::Send || send_full_) return;
    odr_ = value;
    send_full_ = true;
    settle();
}

// The end of a DACK read by the handshake: the byte is taken, the chip ACKs it.
void ScsiController::dma_read_handshake() {
    dack_reading_ = false;
    receive_full_ = false;
    dma_ack_ = true;
    settle();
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
    if (dma_ready()) v |= kBasDmaRequest;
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
    catch_up();
    switch (reg & kRegMask) {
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
    catch_up();
    reg &= kRegMask;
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
        set_tcr(value & kTcrWritable);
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

}  // namespace pc
