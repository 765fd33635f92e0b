// The target side of the SCSI bus, apart from what a device does with its
// commands. `ScsiTarget` answers selection, runs the phases and the REQ/ACK
// handshake of every byte; a `ScsiDevice` sees only a command block, the data
// it sends or receives, and the status it ends with.
//
// A command runs as a chain of steps the device hands back: data to send,
// a number of bytes to receive, or the status. Bulk data moves in several
// steps (one per block or group of blocks), so a device need not hold a whole
// transfer and a test can stop a target between two blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pc/core/clock.h"
#include "pc/devices/scsi_bus.h"

namespace pc::scsi {

// Status bytes.
inline constexpr uint8_t kStatusGood = 0x00;
inline constexpr uint8_t kStatusCheckCondition = 0x02;
inline constexpr uint8_t kStatusBusy = 0x08;
inline constexpr uint8_t kStatusReservationConflict = 0x18;

// Message bytes.
inline constexpr uint8_t kMsgCommandComplete = 0x00;
inline constexpr uint8_t kMsgDisconnect = 0x04;
inline constexpr uint8_t kMsgAbort = 0x06;
inline constexpr uint8_t kMsgBusDeviceReset = 0x0C;
inline constexpr uint8_t kMsgIdentify = 0x80;  // bit 7 set: IDENTIFY, LUN in bits 0-2

// Operation codes every target here knows.
inline constexpr uint8_t kOpTestUnitReady = 0x00;
inline constexpr uint8_t kOpRequestSense = 0x03;
inline constexpr uint8_t kOpInquiry = 0x12;

enum SenseKey : uint8_t {
    kNoSense = 0x0,
    kRecoveredError = 0x1,
    kNotReady = 0x2,
    kMediumError = 0x3,
    kHardwareError = 0x4,
    kIllegalRequest = 0x5,
    kUnitAttention = 0x6,
    kDataProtect = 0x7,
    kBlankCheck = 0x8,
    kAbortedCommand = 0xB,
    kVolumeOverflow = 0xD,
};

// Additional sense codes (ASC << 8 | ASCQ).
inline constexpr uint16_t kAscNone = 0x0000;
inline constexpr uint16_t kAscFilemarkDetected = 0x0001;
inline constexpr uint16_t kAscEndOfMediumDetected = 0x0002;
inline constexpr uint16_t kAscBeginningOfMediumDetected = 0x0004;
inline constexpr uint16_t kAscEndOfDataDetected = 0x0005;
inline constexpr uint16_t kAscNotReadyInitCommandRequired = 0x0402;
inline constexpr uint16_t kAscUnrecoveredReadError = 0x1100;
inline constexpr uint16_t kAscInvalidOpcode = 0x2000;
inline constexpr uint16_t kAscInvalidFieldInCdb = 0x2400;
inline constexpr uint16_t kAscInvalidFieldInParameterList = 0x2600;
inline constexpr uint16_t kAscWriteProtected = 0x2700;
inline constexpr uint16_t kAscMediumMayHaveChanged = 0x2800;
inline constexpr uint16_t kAscPowerOnOrReset = 0x2900;
inline constexpr uint16_t kAscIncompatibleMedium = 0x3000;
inline constexpr uint16_t kAscWriteError = 0x0C00;
inline constexpr uint16_t kAscInternalTargetFailure = 0x4400;

struct Sense {
    uint8_t key = kNoSense;
    uint16_t asc = kAscNone;
    bool filemark = false;
    bool end_of_medium = false;
    bool incorrect_length = false;
    std::optional<uint32_t> information;  // set: the valid bit and bytes 3-6
    bool operator==(const Sense&) const = default;

    static Sense of(uint8_t key, uint16_t asc) {
        Sense s;
        s.key = key;
        s.asc = asc;
        return s;
    }
};

inline constexpr uint32_t kSenseBytes = 18;  // fixed format, additional length 10

// Fixed-format sense data (response code 70h), cut to `allocation_bytes`.
std::vector<uint8_t> scsi_sense_bytes(const Sense& sense, uint32_t allocation_bytes);

// What a device wants next in a command.
struct Step {
    enum class Kind { DataIn, DataOut, Status };
    Kind kind = Kind::Status;
    std::vector<uint8_t> data;  // DataIn: the bytes to send
    uint32_t out_bytes = 0;     // DataOut: the bytes to receive (more than 0)
    bool block = false;         // the data is one block (or a run of blocks) of a READ or WRITE
    uint8_t status = kStatusGood;
    // Machine time the device works on the command before this step shows on
    // the bus, holding BSY without REQ: a rewind, an erase, a long space.
    // Only the first step of a command (what `begin` returns) may take time.
    int64_t busy_us = 0;

    static Step good() { return {}; }
    static Step with_status(uint8_t s) { Step st; st.status = s; return st; }
    static Step data_in(std::vector<uint8_t> bytes, bool block = false);
    static Step data_out(uint32_t bytes, bool block = false);
};

// Faults a test scripts on a target. Counters go down as they are used.
struct CheckFault {
    int count = 0;                  // commands still to fail
    std::optional<uint8_t> opcode;  // only this command; any when unset
    std::optional<uint32_t> block;  // only when a READ or WRITE reaches this block (the device looks)
    uint8_t key = kMediumError;
    uint16_t asc = kAscUnrecoveredReadError;
};

// What the Nth command a target receives runs into, once.
enum class CommandFault {
    Medium,     // CHECK CONDITION, MEDIUM ERROR; the command is not carried out
    Hardware,   // CHECK CONDITION, HARDWARE ERROR; the command is not carried out
    Attention,  // a UNIT ATTENTION condition arises (told as SCSI-2 has it: not to INQUIRY)
    Busy,       // status BUSY
    Hang,       // takes the command block, then holds BSY and never asks for anything again
};

struct Faults {
    int busy = 0;                  // answer the next n commands with BUSY
    int unit_attention = 0;        // CHECK CONDITION, UNIT ATTENTION on the next n commands
    uint16_t unit_attention_asc = kAscMediumMayHaveChanged;
    CheckFault check;
    int reservation_conflict = 0;  // status 18h on the next n commands
    int wrong_message = 0;         // the next n commands end with `wrong_message_byte`
    uint8_t wrong_message_byte = kMsgDisconnect;
    int bad_parity = 0;            // the next n block data-in steps end on a byte with bad parity
    std::optional<uint32_t> stall_write_after_blocks;  // in a block DATA OUT, no REQ after k blocks
    bool no_req_after_selection = false;  // takes the bus, then never asks for anything
    bool ignore_selection = false;        // as if nothing were at this id
    // The next command holds BSY without REQ for this many BIOS timer ticks
    // after its command block, on top of the time the device itself takes.
    uint32_t hold_ticks = 0;
    bool hang_after_command = false;      // the next command: CDB taken, not acted on, BSY held for good
    // Faults by command number, counted from 1 over every command block the
    // target has taken (REQUEST SENSE and INQUIRY included).
    std::map<uint64_t, CommandFault> at_command;
};

// A command-level device.
class ScsiDevice {
public:
    virtual ~ScsiDevice() = default;
    // A command arrived (6, 10 or 12 bytes, by the group code of byte 0).
    virtual Step begin(std::span<const uint8_t> cdb) = 0;
    // The bytes of the last DataIn step are through.
    virtual Step data_in_sent() { return Step::good(); }
    // The bytes asked for by the last DataOut step.
    virtual Step data_out_received(std::span<const uint8_t> data) { (void)data; return Step::good(); }
    // RST on the bus, or a BUS DEVICE RESET message.
    virtual void bus_reset() = 0;
    // The target ended command `cdb` with CHECK CONDITION on its own (a
    // scripted fault) before the device saw it; the next REQUEST SENSE must
    // tell this, with what the device's command set reports of a command
    // that did none of its work (a tape drive's residue).
    virtual void post_sense(const Sense& sense, std::span<const uint8_t> cdb) = 0;

    void use_faults(Faults* faults) { faults_ = faults; }

protected:
    Faults* faults_ = nullptr;
};

class ScsiTarget : public BusTarget {
public:
    enum class State {
        Free,       // not on the bus
        Selected,   // BSY answered, waiting for SEL to go
        Transfer,   // in an information transfer phase
        Hung,       // holds the bus and asks for nothing more (a scripted fault)
        Working,    // has its command block and works on it, holding BSY without REQ
    };

    // `fast_paths`: the target publishes the bytes of its DATA phases as a
    // run that the bus may move (see scsi_bus.h); without, every byte takes
    // the handshake.
    explicit ScsiTarget(std::unique_ptr<ScsiDevice> device, bool fast_paths = true);
    // Its run of bytes points into it: it stays where it is made.
    ScsiTarget(const ScsiTarget&) = delete;
    ScsiTarget& operator=(const ScsiTarget&) = delete;

    void attached(int id) override { id_ = id; }
    void bus_changed(uint16_t signals, uint8_t data) override;
    TargetStream* published_stream() override { return fast_paths_ ? &stream_ : nullptr; }
    void poll() override;

    // The machine clock the device's working time runs on. Without one a
    // command's working time does not show: every step follows at once.
    void use_clock(const Clock* clock) { clock_ = clock; }

    // Command blocks taken since power on, and commands ended on the bus.
    uint64_t commands() const { return commands_; }
    uint64_t commands_finished() const { return finished_; }
    // Called with the command number each time a command has ended on the
    // bus (its COMMAND COMPLETE taken). It may throw to stop the machine.
    std::function<void(uint64_t)> command_done;
    // Called when the target starts working on a command that takes time
    // (the machine's front-end then shows the screen as the program left it).
    std::function<void()> work_begins;
    // Called when the initiator looks at the bus while the target is still at
    // work: the look changes nothing (the machine may let time pass).
    std::function<void()> waited_on;

    ScsiDevice& device() { return *device_; }
    State state() const { return state_; }
    int id() const { return id_; }

    Faults faults;

private:
    void release();
    void on_reset();
    void try_select(uint16_t signals, uint8_t data);
    void handshake(uint16_t signals, uint8_t data);
    void enter_in(Phase phase, std::vector<uint8_t> bytes, bool bad_parity_last);
    void enter_out(Phase phase, uint32_t bytes);
    void put_byte();
    // The phase's run ends (see TargetStream): the bus moves no byte of it.
    void close_in() {
        stream_.in = nullptr;
        stream_.in_index = stream_.in_limit = 0;
    }
    void close_out() {
        stream_.out = nullptr;
        stream_.out_count = stream_.out_limit = 0;
    }
    void raise_req();
    void byte_received(uint8_t b);
    void grow_out();
    void byte_sent();
    void in_complete();
    void out_complete();
    void message_out(uint8_t b);
    void run_command();
    Step answer(std::span<const uint8_t> cdb);
    std::optional<Step> scheduled_fault(std::span<const uint8_t> cdb, bool& hang);
    void follow(Step step);
    void send_status(uint8_t status);
    bool phase_is_in() const { return (static_cast<uint16_t>(phase_) & kIo) != 0; }

    std::unique_ptr<ScsiDevice> device_;
    bool fast_paths_;
    int id_ = -1;
    State state_ = State::Free;
    Phase phase_ = Phase::DataOut;
    bool rst_ = false;
    bool atn_ = false;
    bool req_ = false;
    bool awaiting_ack_release_ = false;
    uint8_t latched_ = 0;

    // The bytes of a phase and how far it has come, in `stream_`, which is
    // also the run the bus may move the bytes of a DATA phase through.
    std::vector<uint8_t> in_bytes_;   // in_bytes_[stream_.in_index] is on the lines
    bool bad_parity_last_ = false;
    std::vector<uint8_t> out_bytes_;  // room for the bytes wanted; the first stream_.out_count received
    uint32_t out_wanted_ = 0;
    TargetStream stream_;
    bool step_block_ = false;
    uint32_t blocks_out_ = 0;       // block DataOut steps of this command

    const Clock* clock_ = nullptr;
    uint64_t commands_ = 0;
    uint64_t finished_ = 0;
    bool attention_pending_ = false;     // a scheduled UNIT ATTENTION not yet told
    Step held_;                          // Working: the step that follows the work
    std::optional<int64_t> done_at_us_;  // Working: when the work ends; unset: never
};

}  // namespace pc::scsi
