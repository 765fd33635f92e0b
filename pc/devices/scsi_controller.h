// The adapter's SCSI controller, a 5380-compatible chip: the initiator, id 7,
// on a `scsi::Bus`. Its eight registers:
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
// and its DMA side, the DRQ and DACK lines the adapter's board wires to the
// port: a DMA byte's REQ/ACK handshake is the chip's own.
//
// The chip reacts to the bus by settling: it looks at the lines, takes the
// edges it sees (RST, the fall of BSY, a REQ out of phase, the handshake of a
// DMA byte), drives its new outputs, and again until nothing moves. Every
// change of its state ends in a settle; what it comes to rest on is kept, so
// that an access that finds the lines as they were costs one compare.
#pragma once

#include <cstdint>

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

    // The DMA side. A DMA byte of the target's run (see scsi_bus.h) moves in
    // one step where the chip's rest allows it; any other byte by the
    // handshake, line by line.
    bool dma_request();          // DRQ: a byte to take (receive) or room for one (send)
    uint8_t dma_read();          // a DACK read begins: the input data register
    void dma_read_end();         // ... and ends: the byte is taken, the chip handshakes ACK for it
    void dma_write(uint8_t value);  // a DACK write: the byte goes out on the next REQ

    // The last settle came to rest and the bus lines are as it left them:
    // an access now needs no settle. Looking again at the same lines from
    // rest changes nothing (every edge was taken, every reaction made), so
    // at rest drq() and dma_read_at_rest() are what dma_request() and
    // dma_read() do, without the look.
    bool at_rest() const { return rest_ != Rest::Moving && bus_.signals() == seen_signals_; }
    bool drq() const { return rest_ >= Rest::Ready; }
    uint8_t dma_read_at_rest() {
        if (dma_ == Dma::InitiatorReceive && receive_full_) dack_reading_ = true;
        return input_data_;
    }

    bool interrupt_request() const { return irq_; }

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
    // Where the last settle left the chip: still moving (a settle is due
    // before anything else); at rest without or with DRQ; or with DRQ and as
    // the run of bytes needs it, for a byte sent or the next byte received.
    // Only settle() sets it, from the state it comes to rest in (rest_on);
    // every change of that state ends in a settle, but a run's byte, which
    // leaves it as it was. A register bit that bears on a DMA byte is looked
    // at in rest_on, and nowhere else.
    enum class Rest : uint8_t { Moving, Still, Ready, SendRun, ReceiveRun };

    // What every access does first: a settle, unless at rest.
    void catch_up() {
        if (!at_rest()) settle();
    }
    void settle();
    Rest rest_on(uint16_t sig) const;
    uint16_t observe();
    Drive outputs(uint16_t sig) const;
    void arbitrate(uint16_t sig);
    void dma_step(uint16_t sig);
    void latch_input();
    void bus_reset();
    void busy_lost();
    void stop_dma();
    void dma_write_handshake(uint8_t value);
    void dma_read_handshake();
    // MSG, C/D and I/O of `sig` are the phase the target command register expects.
    bool phase_match(uint16_t sig) const { return (sig & scsi::kPhaseMask) == expected_phase_; }
    void set_tcr(uint8_t tcr) {
        tcr_ = tcr;
        expected_phase_ = static_cast<uint16_t>(((tcr & kTcrIo) ? scsi::kIo : 0) | ((tcr & kTcrCd) ? scsi::kCd : 0) |
                                                ((tcr & kTcrMsg) ? scsi::kMsg : 0));
    }
    // A byte to take (receive) or room for one (send).
    bool dma_ready() const {
        return (dma_ == Dma::Send && !send_full_) || (dma_ == Dma::InitiatorReceive && receive_full_);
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
    Rest rest_ = Rest::Moving;
};

// The DMA side runs on every byte of a block: inline, but for a settle and
// the handshake.

inline bool ScsiController::dma_request() {
    catch_up();
    return dma_ready();
}

inline uint8_t ScsiController::dma_read() {
    catch_up();
    return dma_read_at_rest();
}

// A byte of the run leaves the chip at rest as the handshake would (see
// scsi_bus.h): the byte in the output register, driven on the data lines,
// room for the next.
inline void ScsiController::dma_write(uint8_t value) {
    if (rest_ == Rest::SendRun && bus_.stream_out(seen_signals_, value)) {
        odr_ = value;
        driven_.data = value;
        return;
    }
    dma_write_handshake(value);
}

// The next byte of the run is latched as the handshake would latch it, with
// the good parity of a run's byte.
inline void ScsiController::dma_read_end() {
    if (!dack_reading_) return;
    if (rest_ == Rest::ReceiveRun) {
        const int next = bus_.stream_in(seen_signals_);
        if (next >= 0) {
            dack_reading_ = false;
            input_data_ = static_cast<uint8_t>(next);
            return;
        }
    }
    dma_read_handshake();
}

}  // namespace pc
