// The parallel-port SCSI adapter: a 5380-compatible SCSI controller behind a
// nibble-mode interface on the printer cable.
//
// The controller (`ScsiController`) is the initiator, id 7, on a `scsi::Bus`.
// Its eight registers:
//
//   no.  read                          write
//   0    current SCSI data             output data
//   1    initiator command             initiator command
//   2    mode                          mode
//   3    target command                target command
//   4    current SCSI bus status       select enable
//   5    bus and status                start DMA send
//   6    input data                    start DMA target receive
//   7    reset parity/interrupt        start DMA initiator receive
//
// The adapter (`ScsiAdapter`) decodes the port's lines:
//
//   AUTOFD asserted   the data lines are latched as an address byte
//                       10h|reg  write reg: the next STROBE moves the data byte into it
//                       18h|reg  read reg: STROBE gates it onto the status lines
//                       00h      block write: each STROBE is a DMA write of the data byte
//                       08h      block read: STROBE gates the next DMA byte
//   STROBE asserted   a read is gated: status bits 4-7 carry the value's low
//                     nibble while data bit 6 is 0, its high nibble while it is 1
//   STROBE released   a gated DMA byte is taken (the controller's ACK handshake)
//   otherwise         the ACK line is the controller's DMA request (ready)
#pragma once

#include <cstdint>

#include "pc/core/machine.h"
#include "pc/devices/parallel_port.h"
#include "pc/devices/scsi_bus.h"

namespace pc {

// Register numbers.
inline constexpr int kScsiRegData = 0;              // read: current SCSI data; write: output data
inline constexpr int kScsiRegInitiatorCommand = 1;
inline constexpr int kScsiRegMode = 2;
inline constexpr int kScsiRegTargetCommand = 3;
inline constexpr int kScsiRegBusStatus = 4;         // read: current SCSI bus status; write: select enable
inline constexpr int kScsiRegBusAndStatus = 5;      // read: bus and status; write: start DMA send
inline constexpr int kScsiRegInputData = 6;         // read: input data; write: start DMA target receive
inline constexpr int kScsiRegResetInterrupt = 7;    // read: reset parity/interrupt; write: start DMA initiator receive

// Initiator command register.
inline constexpr uint8_t kIcrAssertRst = 0x80;       // drives RST, which resets the chip and raises IRQ
inline constexpr uint8_t kIcrArbInProgress = 0x40;   // read: the bus was free and the chip is arbitrating
inline constexpr uint8_t kIcrLostArbitration = 0x20; // read: another device's SEL came while arbitrating
inline constexpr uint8_t kIcrAssertAck = 0x10;
inline constexpr uint8_t kIcrAssertBsy = 0x08;
inline constexpr uint8_t kIcrAssertSel = 0x04;
inline constexpr uint8_t kIcrAssertAtn = 0x02;
inline constexpr uint8_t kIcrAssertDataBus = 0x01;   // output data onto the bus, in an output phase only
inline constexpr uint8_t kIcrWritable = 0x9F;        // write bits 6 and 5 are the maker's test controls: ignored

// Mode register.
inline constexpr uint8_t kModeArbitrate = 0x01;      // arbitrate as soon as the bus is free
inline constexpr uint8_t kModeDma = 0x02;            // DMA mode; cleared by the chip when BSY goes
inline constexpr uint8_t kModeMonitorBusy = 0x04;    // loss of BSY sets busy error and IRQ
inline constexpr uint8_t kModeEopInterrupt = 0x08;   // end of DMA raises IRQ
inline constexpr uint8_t kModeParityInterrupt = 0x10;// a parity error raises IRQ
inline constexpr uint8_t kModeParityCheck = 0x20;    // check the parity of received bytes
inline constexpr uint8_t kModeTarget = 0x40;         // target role: kept, not served (the adapter is always the initiator)
inline constexpr uint8_t kModeBlockDma = 0x80;       // block mode DMA: no difference to a pseudo-DMA host

// Target command register: in the initiator role, the phase expected.
inline constexpr uint8_t kTcrIo = 0x01;
inline constexpr uint8_t kTcrCd = 0x02;
inline constexpr uint8_t kTcrMsg = 0x04;
inline constexpr uint8_t kTcrReq = 0x08;             // target role only
inline constexpr uint8_t kTcrWritable = 0x0F;

// Current SCSI bus status.
inline constexpr uint8_t kBusStatusRst = 0x80;
inline constexpr uint8_t kBusStatusBsy = 0x40;
inline constexpr uint8_t kBusStatusReq = 0x20;
inline constexpr uint8_t kBusStatusMsg = 0x10;
inline constexpr uint8_t kBusStatusCd = 0x08;
inline constexpr uint8_t kBusStatusIo = 0x04;
inline constexpr uint8_t kBusStatusSel = 0x02;
inline constexpr uint8_t kBusStatusParity = 0x01;    // the data parity line (odd parity)

// Bus and status.
inline constexpr uint8_t kBasEndOfDma = 0x80;        // the target left the phase of a running DMA transfer
inline constexpr uint8_t kBasDmaRequest = 0x40;      // DRQ: a byte to take (receive) or room for one (send)
inline constexpr uint8_t kBasParityError = 0x20;
inline constexpr uint8_t kBasIrq = 0x10;
inline constexpr uint8_t kBasPhaseMatch = 0x08;      // MSG, C/D, I/O on the bus equal the target command register
inline constexpr uint8_t kBasBusyError = 0x04;
inline constexpr uint8_t kBasAtn = 0x02;
inline constexpr uint8_t kBasAck = 0x01;

class ScsiController {
public:
    explicit ScsiController(scsi::Bus& bus);

    // Power-up state: nothing asserted, no DMA, no interrupt.
    void reset();

    uint8_t read(int reg);
    void write(int reg, uint8_t value);

    // The DMA side (what DRQ/DACK carry on the adapter's board).
    bool dma_request();
    uint8_t dma_read();          // a DACK read: the input data register
    uint8_t dma_read_from_rest();  // the same, from rest (see at_rest)
    void dma_read_end();         // the DACK read ends: the byte is taken, the chip handshakes ACK
    // The same for the usual byte of a block, after which the target puts the
    // next one of its run on the lines; false, with nothing done, for any
    // other (then dma_read_end).
    bool dma_read_end_streamed();
    void dma_write(uint8_t value);  // a DACK write: the byte goes out on the next REQ
    // The same for the usual byte of a block, which the target takes as one
    // of its run; false, with nothing done, for any other (then dma_write).
    bool dma_write_streamed(uint8_t value);

    bool interrupt_request() const { return irq_; }

    // The last settle came to rest and the usual bus shows the lines it left:
    // catch_up() has nothing to do, and dma_request() is `drq()`.
    bool at_rest() const { return stable_ && bus_.one_target() && bus_.one_target_signals() == seen_signals_; }
    // A byte to take (receive) or room for one (send), as the chip last left it.
    bool drq() const {
        return (dma_ == Dma::Send && !send_full_) || (dma_ == Dma::InitiatorReceive && receive_full_);
    }

private:
    // A DMA handshake or an arbitration settles in a few rounds; the bound only
    // stops a target that keeps answering every change with another one.
    static constexpr int kMaxSettleRounds = 32;
    enum class Dma { None, Send, InitiatorReceive, TargetReceive };
    struct Drive {
        uint16_t signals = 0;
        bool data_on = false;
        uint8_t data = 0;
        bool operator==(const Drive&) const = default;
    };

    void settle(int rounds = kMaxSettleRounds);
    // A send comes straight from catch_up(); a receive's end does not.
    template <bool Sending>
    bool dma_ack_cycle();
    void dma_write_cycle(uint8_t value);  // dma_write, for a byte that is not of the usual kind
    // A settle came to rest at `sig` (`cycle_ready`: as a DMA byte's cycle
    // needs it), or is under way.
    void rest(uint16_t sig, bool cycle_ready) {
        stable_ = true;
        cycle_ready_ = cycle_ready;
        send_ready_ = cycle_ready && dma_ == Dma::Send && !send_full_ && !dma_ack_ && !(sig & scsi::kIo) &&
                      driven_.data_on;
        receive_ready_ = cycle_ready && dma_ == Dma::InitiatorReceive && !dma_ack_ && (sig & scsi::kIo);
    }
    void unrest() { stable_ = cycle_ready_ = send_ready_ = receive_ready_ = false; }
    // A byte of the target's run went out (see send_ready_): the chip drives it.
    void streamed(uint8_t value) {
        odr_ = value;
        driven_.data = value;
    }
    // What every access does first: a settle, unless the last one came to rest
    // and the bus lines are as it left them. Looking again at the same lines
    // from rest changes nothing (every edge was taken, every reaction made),
    // so the common case, a poll with nothing moving, costs one compare.
    void catch_up() {
        if (stable_ && bus_.signals() == seen_signals_) return;
        settle();
    }
    uint16_t observe();
    Drive outputs(uint16_t sig) const;
    void arbitrate(uint16_t sig);
    void dma_step(uint16_t sig);
    void latch_input();
    void bus_reset();
    void busy_lost();
    void stop_dma();
    // MSG, C/D and I/O of `sig` are the phase the target command register expects.
    bool phase_match(uint16_t sig) const { return (sig & scsi::kPhaseMask) == expected_phase_; }
    void set_tcr(uint8_t tcr) {
        tcr_ = tcr;
        expected_phase_ = static_cast<uint16_t>(((tcr & kTcrIo) ? scsi::kIo : 0) | ((tcr & kTcrCd) ? scsi::kCd : 0) |
                                                ((tcr & kTcrMsg) ? scsi::kMsg : 0));
    }
    uint8_t bus_status() const;
    uint8_t bus_and_status() const;

    scsi::Bus& bus_;
    uint8_t odr_ = 0;            // output data
    uint8_t icr_ = 0;            // initiator command, the writable bits
    uint8_t mode_ = 0;
    uint8_t tcr_ = 0;
    uint16_t expected_phase_ = 0;  // the phase lines `tcr_` asks for
    uint8_t select_enable_ = 0;  // kept; no target here reselects
    uint8_t input_data_ = 0;
    bool irq_ = false;
    bool parity_error_ = false;
    bool busy_error_ = false;
    bool end_of_dma_ = false;
    bool arbitrating_ = false;
    bool lost_arbitration_ = false;
    Dma dma_ = Dma::None;
    bool send_full_ = false;     // a DMA byte waits for REQ in the output data register
    bool receive_full_ = false;  // a received byte waits in the input data register
    bool dack_reading_ = false;  // a DACK read of a received byte is under way
    bool dma_ack_ = false;       // the chip's own ACK of a DMA byte
    uint16_t seen_signals_ = 0;  // bus lines at the last look, for edges
    Drive driven_;
    bool stable_ = false;        // the last settle came to rest; nothing changed since but the bus
    bool cycle_ready_ = false;   // ... and left the chip as a DMA byte's cycle needs it
    // ... and as a byte sent needs it: DMA send with no byte waiting, REQ up
    // in the output phase expected, no ACK of its own, the data lines driven.
    // A byte of the target's run then goes as dma_ack_cycle would send it.
    bool send_ready_ = false;
    // ... and as a byte received needs it: DMA initiator receive, REQ up in the
    // input phase expected, no ACK of its own. The end of a DACK read then
    // takes the next byte of the target's run as dma_ack_cycle would.
    bool receive_ready_ = false;
};

// The DMA side runs on every byte of a block: inline, but for what a byte
// needs beyond the usual, which is out of line.
//
// The usual byte of a block write: from rest, the target takes it as one of
// its run (see scsi::TargetStream), and the chip is at rest again as it would
// be after its ACK cycle for it, driving the byte.
inline bool ScsiController::dma_write_streamed(uint8_t value) {
    if (!send_ready_ || !bus_.stream_out(seen_signals_, value)) return false;
    streamed(value);
    return true;
}

inline void ScsiController::dma_write(uint8_t value) {
    if (!dma_write_streamed(value)) dma_write_cycle(value);
}

inline void ScsiController::latch_input() {
    input_data_ = bus_.data();
    receive_full_ = true;
    if ((mode_ & kModeParityCheck) && !bus_.parity_ok()) {
        parity_error_ = true;
        if (mode_ & kModeParityInterrupt) irq_ = true;
    }
}

inline bool ScsiController::dma_request() {
    catch_up();
    return drq();
}

inline uint8_t ScsiController::dma_read_from_rest() {
    if (dma_ == Dma::InitiatorReceive && receive_full_) dack_reading_ = true;
    return input_data_;
}

inline uint8_t ScsiController::dma_read() {
    catch_up();
    return dma_read_from_rest();
}

// The cycle dma_ack_cycle would run, when the target puts the next byte of
// its run on the lines (see scsi::TargetStream): from rest, REQ up in the
// input phase expected, the lines as the chip left them; the chip takes the
// next byte as it would have after its ACK.
inline bool ScsiController::dma_read_end_streamed() {
    if (!dack_reading_ || !receive_ready_) return false;
    const int next = bus_.stream_in(seen_signals_);
    if (next < 0) return false;
    dack_reading_ = false;
    // What latch_input takes: the byte on the lines, which only the target
    // drives, with the good parity of a run's byte.
    input_data_ = static_cast<uint8_t>(next);
    receive_full_ = true;
    return true;
}

inline void ScsiController::dma_read_end() {
    if (dma_read_end_streamed()) return;
    if (!dack_reading_) return;
    dack_reading_ = false;
    receive_full_ = false;
    dma_ack_ = true;
    if (!dma_ack_cycle<false>()) settle();
}

// The adapter on its port. It needs `delay_units` io_delay units after a port
// write before it takes the lines: a write that another write replaces sooner
// is lost to it (the port latch holds the new value, the adapter never acted
// on the old one). Only delay units count, never host time, so the adapter
// behaves alike in real and virtual time.
//
// On its port it answers the three registers itself (see
// ParallelDevice::registers_on): a write reaches it as the byte written, not
// as the lines the port would hand over, and a status read asks no further
// call for the lines. A port it is not bound to tells it the general way.
class ScsiAdapter final : public ParallelDevice,
                          public DataRegisterOf<ScsiAdapter>,
                          public StatusRegisterOf<ScsiAdapter>,
                          public ControlRegisterOf<ScsiAdapter> {
public:
    ScsiAdapter(const Machine& m, scsi::Bus& bus, unsigned delay_units = 0);

    void lines_written(const ParallelLines& lines) override;
    uint8_t status_lines() override;
    IoDevice* const* registers_on(ParallelPort& port) override;
    void registers_off(ParallelPort& port) override;

    ScsiController& controller() { return chip_; }
    unsigned delay_units() const { return delay_units_; }

private:
    bool settled() const;
    void take_settled();
    uint8_t gated_levels() const;
    uint8_t levels();
    uint8_t status_of_chip();
    uint8_t dma_request_lines();
    // What the adapter decodes of the cable.
    struct Taken {
        bool strobe = false;
        bool autofd = false;
        uint8_t data = 0;
    };
    void take(bool strobe, bool autofd, uint8_t data);
    void take_edge(bool strobe, bool autofd, uint8_t data);
    void strobe_rises(uint8_t data);
    void gated_read_ends();
    void strobe_begins();
    void dma_byte_taken();
    void queue(bool strobe, bool autofd, uint8_t data);

    // The port's registers as the adapter answers them (see registers_on):
    // without a delay, each write is taken as it comes (the register bases);
    // with one, each waits its time (the delayed registers).
    friend class DataRegisterOf<ScsiAdapter>;
    friend class StatusRegisterOf<ScsiAdapter>;
    friend class ControlRegisterOf<ScsiAdapter>;
    uint8_t read_data() { return port_->read_data(); }
    void write_data(uint8_t value);
    uint8_t read_status();
    void write_status(uint8_t value) { port_->write_status(value); }
    uint8_t read_control() { return port_->read_control(); }
    void write_control(uint8_t value);
    void write_data_delayed(uint8_t value);
    uint8_t read_status_delayed() { return port_->read_status_of(status_lines()); }
    void write_control_delayed(uint8_t value);
    template <uint8_t (ScsiAdapter::*Read)(), void (ScsiAdapter::*Write)(uint8_t)>
    class DelayedRegister : public IoDevice {
    public:
        explicit DelayedRegister(ScsiAdapter& a) : a_(a) {}
        uint8_t io_read(uint16_t) override { return (a_.*Read)(); }
        void io_write(uint16_t, uint8_t value) override { (a_.*Write)(value); }

    private:
        ScsiAdapter& a_;
    };

    const Machine& m_;
    ScsiController chip_;
    unsigned delay_units_;
    Taken lines_;                // the lines as the adapter last took them
    // A write still settling, in one word: it is stored and read back whole
    // (fields stored apart and read back together would wait on the stores).
    struct Pending {
        uint32_t word = 0;
        static Pending of(bool strobe, bool autofd, uint8_t data) {
            return {static_cast<uint32_t>(strobe) | static_cast<uint32_t>(autofd) << 1 | uint32_t{data} << 8};
        }
        bool strobe() const { return word & 1; }
        bool autofd() const { return word & 2; }
        uint8_t data() const { return static_cast<uint8_t>(word >> 8); }
    };
    Pending pending_;
    uint64_t pending_since_ = 0; // io_delay units at that write
    bool has_pending_ = false;
    uint8_t address_ = 0;
    bool gated_ = false;         // a read is on the status lines
    bool gated_dma_ = false;     // ... and it is a DMA byte
    uint8_t gated_value_ = 0;
    ParallelPort* port_ = nullptr;  // the port whose registers it answers
    IoDevice* const registers_[ParallelPort::kPorts] = {static_cast<DataRegisterOf<ScsiAdapter>*>(this),
                                                         static_cast<StatusRegisterOf<ScsiAdapter>*>(this),
                                                         static_cast<ControlRegisterOf<ScsiAdapter>*>(this)};
    DelayedRegister<&ScsiAdapter::read_data, &ScsiAdapter::write_data_delayed> delayed_data_{*this};
    DelayedRegister<&ScsiAdapter::read_status_delayed, &ScsiAdapter::write_status> delayed_status_{*this};
    DelayedRegister<&ScsiAdapter::read_control, &ScsiAdapter::write_control_delayed> delayed_control_{*this};
    IoDevice* const delayed_registers_[ParallelPort::kPorts] = {&delayed_data_, &delayed_status_, &delayed_control_};
};

}  // namespace pc
