#include "pc/devices/scsi_adapter.h"

#include <array>
#include <bit>

namespace pc {

using namespace scsi;

namespace {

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
    odr_ = icr_ = mode_ = select_enable_ = input_data_ = 0;
    set_tcr(0);
    irq_ = parity_error_ = busy_error_ = false;
    arbitrating_ = lost_arbitration_ = false;
    stop_dma();
    seen_signals_ = bus_.signals();
    settle();
}

namespace {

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
void ScsiController::settle(int rounds) {
    unrest();
    for (int round = 0; round < rounds; ++round) {
        const uint16_t sig = observe();
        const Drive d = outputs(sig);
        if (d == driven_) {
            // What a DMA byte's cycle needs of the chip (see dma_ack_cycle):
            // REQ up in the expected phase, and nothing else of the chip that
            // could act in its rounds: no arbitration, no ACK, SEL or RST of
            // its own. Only a settle changes any of it.
            rest(sig, (sig & (kReq | kPhaseMask)) == (kReq | expected_phase_) && !(mode_ & kModeArbitrate) &&
                          !arbitrating_ && !lost_arbitration_ &&
                          !(icr_ & (kIcrAssertAck | kIcrAssertSel | kIcrAssertRst)));
            return;
        }
        driven_ = d;
        bus_.initiator_drive(d.signals, d.data_on, d.data);
    }
}

// The rounds `settle` runs for one DMA byte, taken in one go when the target
// answers ACK the usual way (see BusTarget::ack_cycle): from rest, REQ up in
// the expected phase, the chip raises ACK (a send: the byte waits; a receive:
// the byte was just read), sees REQ fall and drops ACK, then sees what the
// target did next. False, with nothing changed, when any of that does not
// hold; the caller settles line by line.
template <bool Sending>
inline bool ScsiController::dma_ack_cycle() {
    constexpr bool sending = Sending;
    constexpr bool receiving = !Sending;
    if (!cycle_ready_) return false;
    const uint16_t before = seen_signals_;
    // From rest the lines are as the chip left them (see catch_up).
    if (receiving && bus_.signals() != before) return false;
    const bool input = (before & kIo) != 0;
    if constexpr (sending) {
        if (dma_ != Dma::Send || !send_full_ || dma_ack_ || input) return false;
    } else {
        if (dma_ != Dma::InitiatorReceive || !dma_ack_ || receive_full_ || !input) return false;
    }

    // What `outputs` gives with ACK and then without it: the command
    // register's lines (none of them ACK), the data only in an output phase.
    Drive acked;
    acked.signals = static_cast<uint16_t>(kIcrLines[icr_] | kAck);
    acked.data_on = (icr_ & kIcrAssertDataBus) && !input;
    acked.data = acked.data_on ? odr_ : 0;
    Drive released = acked;
    released.signals &= static_cast<uint16_t>(~kAck);
    // The state the second round leaves, set before the target acts on the
    // fall of ACK (it may end the run from there): the target dropped REQ and
    // nothing else while ACK was up, the chip saw it and let go of ACK and of
    // the byte sent.
    const Drive was_driven = driven_;
    dma_ack_ = false;
    if (sending) send_full_ = false;
    driven_ = released;
    seen_signals_ = static_cast<uint16_t>((before & ~kReq) | kAck);
    unrest();
    if (!bus_.ack_cycle(acked.signals, acked.data_on, acked.data)) {
        if constexpr (sending) send_full_ = true;
        dma_ack_ = receiving;
        driven_ = was_driven;
        seen_signals_ = before;
        rest(before, true);
        return false;
    }
    const uint16_t now = bus_.signals();
    if (now == before) {
        // REQ again in the same phase: a rising REQ in phase is no event; a
        // receive takes the next byte into the input register. At rest as
        // before, and as ready for the next cycle.
        seen_signals_ = now;
        if (receiving) latch_input();
        rest(now, true);
        return true;
    }
    settle(kMaxSettleRounds - 2);
    return true;
}

template bool ScsiController::dma_ack_cycle<false>();

// Here, beside the cycle, which it then runs knowing what it just checked.
void ScsiController::dma_write_cycle(uint8_t value) {
    catch_up();
    // The adapter moves a byte only while the chip asks for one; a byte strobed
    // while the previous one still waits has nowhere to go.
    if (dma_ != Dma::Send || send_full_) return;
    odr_ = value;
    if (send_ready_ && bus_.stream_out(seen_signals_, value)) {
        streamed(value);
        return;
    }
    send_full_ = true;
    if (!dma_ack_cycle<true>()) settle();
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
    catch_up();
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
    catch_up();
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

// ---------------------------------------------------------------------------
// The adapter's port side

ScsiAdapter::ScsiAdapter(const Machine& m, Bus& bus, unsigned delay_units)
    : m_(m), chip_(bus), delay_units_(delay_units) {}

// Out of line: the other writes of a byte, which only latch lines, then need
// none of what a register access or a DMA byte keeps in registers.
[[gnu::noinline]] void ScsiAdapter::strobe_begins() {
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

// The chip takes the gated DMA byte. Out of line: most STROBE releases end
// no DMA read, and they then need nothing of what it keeps in registers.
[[gnu::noinline]] void ScsiAdapter::dma_byte_taken() { chip_.dma_read_end(); }

// STROBE falls on a gated read. A block read's byte of the usual kind is
// taken here; the chip handshakes any other DMA byte out of line.
[[gnu::noinline]] void ScsiAdapter::gated_read_ends() {
    gated_ = false;
    if (gated_dma_ && !chip_.dma_read_end_streamed()) dma_byte_taken();
}

// STROBE rises, AUTOFD released. Most STROBEs of a block write send the byte
// of the usual kind, most of a block read gate a byte from a chip at rest:
// here; everything else a STROBE starts, further out of line.
[[gnu::noinline]] void ScsiAdapter::strobe_rises(uint8_t data) {
    if (!(address_ & kAddrRegister)) {
        if (!(address_ & kAddrRead)) {
            if (chip_.dma_write_streamed(data)) return;
        } else if (chip_.at_rest()) {
            gated_ = true;
            gated_dma_ = true;
            gated_value_ = chip_.dma_read_from_rest();
            return;
        }
    }
    strobe_begins();
}

// Every port write comes here: most change neither STROBE nor AUTOFD, and
// what an edge does is a call of its own as the last thing done, so that the
// write itself keeps nothing in registers. The lines come as three values
// and are stored field by field: a `Taken` built on the stack and copied
// whole would be read back as one wide load across the narrow stores that
// built it, which the host cannot forward and waits for.
inline void ScsiAdapter::take(bool strobe, bool autofd, uint8_t data) {
    const bool was_strobe = lines_.strobe;
    lines_.strobe = strobe;
    lines_.autofd = autofd;
    lines_.data = data;
    if (autofd) address_ = data;  // the latch is open while AUTOFD is asserted
    if (strobe == was_strobe) return;
    if (strobe) {
        if (!autofd) strobe_rises(data);
    } else if (gated_) {
        gated_read_ends();
    }
}

// A data write with a STROBE edge the adapter has not seen yet: out of line,
// so that the usual data write keeps none of what an edge needs.
[[gnu::noinline]] void ScsiAdapter::take_edge(bool strobe, bool autofd, uint8_t data) { take(strobe, autofd, data); }

[[gnu::noinline]] void ScsiAdapter::lines_written(const ParallelLines& lines) {
    if (delay_units_ == 0) {
        take(lines.strobe, lines.autofd, lines.data);
        return;
    }
    queue(lines.strobe, lines.autofd, lines.data);
}

// With a delay, a write waits its time before the adapter takes it.
// The write before it is taken last, once this one waits in its place:
// nothing the adapter does on taking lines looks at what is pending.
[[gnu::noinline]] void ScsiAdapter::queue(bool strobe, bool autofd, uint8_t data) {
    // A write still settling is lost: this one replaces it before the adapter took it.
    const bool take_before = has_pending_ && settled();
    const Pending before = pending_;
    pending_ = Pending::of(strobe, autofd, data);
    pending_since_ = m_.io_delay_units();
    has_pending_ = true;
    if (take_before) take(before.strobe(), before.autofd(), before.data());
}

IoDevice* const* ScsiAdapter::registers_on(ParallelPort& port) {
    if (port_) return nullptr;  // bound to another port already: that one tells it the general way
    port_ = &port;
    return delay_units_ != 0 ? delayed_registers_ : registers_;
}

void ScsiAdapter::registers_off(ParallelPort& port) {
    if (port_ == &port) port_ = nullptr;
}

// Most writes of a block loop are of the data latch: with the control lines
// as they were, no STROBE edge comes of it and only an open address latch
// follows the data.
void ScsiAdapter::write_data(uint8_t value) {
    port_->latch_data(value);
    const uint8_t control = port_->control_latch();
    const bool strobe = (control & kLptControlStrobe) != 0;
    const bool autofd = (control & kLptControlAutoFd) != 0;
    if (strobe != lines_.strobe) {
        take_edge(strobe, autofd, value);
        return;
    }
    lines_.data = value;
    if (lines_.autofd) address_ = value;
}

void ScsiAdapter::write_control(uint8_t value) {
    port_->latch_control(value);
    const uint8_t control = port_->control_latch();
    take((control & kLptControlStrobe) != 0, (control & kLptControlAutoFd) != 0, port_->data_latch());
}

void ScsiAdapter::write_data_delayed(uint8_t value) {
    port_->latch_data(value);
    const uint8_t control = port_->control_latch();
    queue((control & kLptControlStrobe) != 0, (control & kLptControlAutoFd) != 0, value);
}

void ScsiAdapter::write_control_delayed(uint8_t value) {
    port_->latch_control(value);
    const uint8_t control = port_->control_latch();
    queue((control & kLptControlStrobe) != 0, (control & kLptControlAutoFd) != 0, port_->data_latch());
}

bool ScsiAdapter::settled() const { return m_.io_delay_units() - pending_since_ >= delay_units_; }

// A write that has had its time is taken now; one still settling stays
// pending. Only in status_of_chip, out of line, so that a status read
// without one stays small.
inline void ScsiAdapter::take_settled() {
    if (!settled()) return;
    take(pending_.strobe(), pending_.autofd(), pending_.data());
    has_pending_ = false;
}

uint8_t ScsiAdapter::gated_levels() const {
    const uint8_t nibble = (lines_.data & kDataHighNibble) ? gated_value_ >> 4 : gated_value_ & 0x0F;
    return static_cast<uint8_t>(kLptStatusError | nibble << kNibbleShift);
}

// The adapter never signals an error on the cable: ERROR stays high.
// The levels with no write pending. The nibble of a gated read is most of a
// block read's status reads, the DMA request of a chip at rest what a block's
// ready polls see: both inline; what needs the chip to move, out of line.
inline uint8_t ScsiAdapter::levels() {
    if (gated_) return gated_levels();
    if (chip_.at_rest()) return chip_.drq() ? kLptStatusError | kLptStatusAck : kLptStatusError;
    return dma_request_lines();
}

uint8_t ScsiAdapter::status_lines() { return has_pending_ ? status_of_chip() : levels(); }

// A status read of the registers without a delay: no write is ever pending.
uint8_t ScsiAdapter::read_status() { return port_->read_status_of(levels()); }

[[gnu::noinline]] uint8_t ScsiAdapter::status_of_chip() {
    if (has_pending_) take_settled();
    return levels();
}

// The DMA request of a chip that must catch up first.
[[gnu::noinline]] uint8_t ScsiAdapter::dma_request_lines() {
    return chip_.dma_request() ? kLptStatusError | kLptStatusAck : kLptStatusError;
}

}  // namespace pc
