// The SCSI bus as signal lines: what the initiator (the adapter's 5380) and the
// targets drive, and what each side sees (the wired-OR of all drivers).
//
// The initiator side calls `initiator_drive` whenever it changes its lines; the
// bus lets the targets react at once (a target raises BSY when selected, takes
// a byte and drops REQ when ACK rises, and so on) and then `signals()`/`data()`
// show the new state. There is no free-running time on the bus: a target that
// "waits" simply leaves its lines as they are until the initiator moves.
//
// ---------------------------------------------------------------------------
// The run of bytes: the one shortcut of a data phase
//
// Every byte of a phase moves by the REQ/ACK handshake, line by line: the
// target raises REQ, with its byte on the data lines in an input phase; the
// initiator raises ACK, with its byte on the lines in an output phase; the
// target lowers REQ, the initiator lowers ACK; the target then takes the byte
// (output) or puts its next one on the lines (input) and raises REQ again.
// That is the reference. A target may publish the bytes of a DATA phase as a
// run (`TargetStream`, asked once when it is attached: `published_stream`),
// and the bus then moves one byte of it in a single step in place of that
// handshake, one call per direction: `stream_out` (DATA OUT: the initiator's
// byte to the target) and `stream_in` (DATA IN: the cycle of the byte on the
// lines, which puts the target's next byte there).
//
// When it may be taken. The bus checks its side and does nothing (false, or
// -1) when any of it fails:
//   - the bus has one target, and it published a run;
//   - the lines are still `seen`: nothing has moved since the initiator saw
//     them;
//   - the run has room: in DATA OUT any byte but the phase's last; in DATA IN
//     a next byte that is not the phase's last. The last byte ends the phase
//     (the target's device acts on it) and only it may carry a bad parity, so
//     its cycle, and in DATA IN the one that puts it on the lines, always go
//     by the handshake.
// The initiator checks its own side (`ScsiController::rest_on` says it in one
// place): `seen` is what it saw when it last came to rest, with REQ up in the
// phase it expects; it has a DMA byte to send and drives the data lines with
// it, or has just read the byte on the lines; and it asserts no ACK, SEL or
// RST and does not arbitrate.
//
// The state it leaves is the state the handshake would have left:
//   - the target: the byte stored after the ones before it (DATA OUT), or the
//     next byte on the data lines with good parity (DATA IN); REQ up again in
//     the same phase; its lines otherwise as they were;
//   - the bus: the initiator's lines as they were, but for the data it drives
//     in DATA OUT, which is the byte sent;
//   - the initiator (the chip): at rest again on the same lines; a send has
//     room for the next byte, a receive holds the next byte in its input data
//     register.
// Nothing else sees the step: no other target, no callback of the target's
// device, no machine time (the bus keeps none; port accesses are charged
// above it).
//
// The switch: a machine built without fast paths (TapeHardwareConfig) has
// its targets publish no run, so every byte takes the handshake. The device
// tests and a fuzz target run the same work both ways and compare every
// value read, every count, the machine time and the medium.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pc::scsi {

// Bus signals, one bit each (active = 1, whatever the cable's electrical sense).
enum Signal : uint16_t {
    kBsy = 1 << 0,
    kSel = 1 << 1,
    kAtn = 1 << 2,
    kAck = 1 << 3,
    kRst = 1 << 4,
    kReq = 1 << 5,
    kMsg = 1 << 6,
    kCd = 1 << 7,
    kIo = 1 << 8,
};

// Information transfer phases as the target sets MSG, C/D and I/O.
enum class Phase : uint16_t {
    DataOut = 0,
    DataIn = kIo,
    Command = kCd,
    Status = kCd | kIo,
    MessageOut = kMsg | kCd,
    MessageIn = kMsg | kCd | kIo,
};
inline constexpr uint16_t kPhaseMask = kMsg | kCd | kIo;

inline constexpr int kIds = 8;          // ids 0..7; the adapter itself is id 7
inline constexpr int kInitiatorId = 7;

// What a target drives. `data` and `parity_ok` count only with `drives_data`.
struct TargetLines {
    uint16_t signals = 0;
    bool drives_data = false;
    uint8_t data = 0;
    bool parity_ok = true;
    // The target is at work on its own time (a tape rewinding) and must be
    // polled to let its lines move on.
    bool timed = false;
};

// A run of bytes of a DATA phase, which the bus may move for the target (see
// the top of this file). The target keeps the counts; a byte the bus moves
// here is one the target has taken or sent.
struct TargetStream {
    uint8_t* out = nullptr;      // DATA OUT: the next byte taken goes to out[out_count]
    uint32_t out_count = 0;
    uint32_t out_limit = 0;      // ... while out_count < out_limit
    const uint8_t* in = nullptr; // DATA IN: in[in_index] is on the lines
    uint32_t in_index = 0;
    uint32_t in_limit = 0;       // ... and in[in_index + 1] may follow while in_index + 1 < in_limit
    TargetLines* lines = nullptr;  // the target's lines, whose data a DATA IN step changes
};

// One device's bus-side behaviour: it watches the lines and drives its own,
// which it keeps in `lines_` where the bus reads them.
class BusTarget {
public:
    virtual ~BusTarget() = default;
    // Told by the bus when the target is put at `id`, the id it answers selection on.
    virtual void attached(int id) { (void)id; }
    // The bus lines changed (`signals`: wired-OR of everything but this target's
    // own output; `data`: the data lines). The target updates `lines_`.
    virtual void bus_changed(uint16_t signals, uint8_t data) = 0;
    // The initiator looks at the bus while the target's lines say `timed`:
    // the target sees whether its work is done and changes its lines then.
    virtual void poll() {}
    // The target's run of bytes (see the top of this file); null: none, every
    // byte goes line by line.
    virtual TargetStream* published_stream() { return nullptr; }

    const TargetLines& lines() const { return lines_; }

protected:
    TargetLines lines_;
};

class Bus {
public:
    Bus();
    ~Bus();

    // Puts a target at `id` (0..6); replaces what was there.
    void attach(int id, std::unique_ptr<BusTarget> target);
    BusTarget* target(int id) const { return targets_[static_cast<size_t>(id)].get(); }

    // What the initiator drives now. `data` counts only with `drive_data`.
    void initiator_drive(uint16_t signals, bool drive_data, uint8_t data);

    // Every driver, wired-OR.
    uint16_t signals() const {
        uint16_t s = initiator_signals_ | lines_[0]->signals;
        for (size_t k = 1; k < attached_count_; ++k) s |= lines_[k]->signals;
        return s;
    }
    // Data lines, wired-OR of every driver (0 when none).
    uint8_t data() const {
        uint8_t d = initiator_drives_data_ ? initiator_data_ : 0;
        for (size_t k = 0; k < attached_count_; ++k)
            if (lines_[k]->drives_data) d |= lines_[k]->data;
        return d;
    }
    // The data lines carry good parity. Each driver sends odd parity with its
    // byte; a target that sends a bad parity bit spoils the line whatever the
    // others drive.
    bool parity_ok() const {
        for (size_t k = 0; k < attached_count_; ++k)
            if (lines_[k]->drives_data && !lines_[k]->parity_ok) return false;
        return true;
    }

    // One byte of the run (see the top of this file), if the lines are still
    // `seen`: `data`, which the initiator drives on the data lines, to the
    // target in DATA OUT; the target's next byte onto the lines in DATA IN,
    // which stream_in returns. False (-1), with nothing changed, when it may
    // not be taken.
    bool stream_out(uint16_t seen, uint8_t data);
    int stream_in(uint16_t seen);
    // Bytes moved through runs since the bus was made.
    uint64_t run_bytes() const { return run_bytes_; }

    // The initiator looks at the lines: targets at work on their own time
    // (see BusTarget::poll) move on if they are done.
    void poll() {
        bool any = false;
        for (size_t k = 0; k < attached_count_; ++k) any |= lines_[k]->timed;
        if (any) poll_targets();
    }

private:
    void poll_targets();
    void settle();

    std::array<std::unique_ptr<BusTarget>, kIds> targets_;
    uint16_t initiator_signals_ = 0;
    bool initiator_drives_data_ = false;
    uint8_t initiator_data_ = 0;

    // The attached targets in id order, and their lines; with none attached,
    // lines_[0] is lines that drive nothing.
    static const TargetLines kIdle;
    std::array<BusTarget*, kIds> attached_{};
    std::array<const TargetLines*, kIds> lines_{&kIdle};
    size_t attached_count_ = 0;
    // The only target's run, when it publishes one; else one that never has room.
    TargetStream no_run_;
    TargetStream* run_ = &no_run_;
    uint64_t run_bytes_ = 0;
};

// With room in the run there is one target: the lines are the initiator's
// and the run's.
inline bool Bus::stream_out(uint16_t seen, uint8_t data) {
    TargetStream* s = run_;
    if (s->out_count >= s->out_limit || (initiator_signals_ | s->lines->signals) != seen) return false;
    initiator_data_ = data;
    s->out[s->out_count++] = data;
    ++run_bytes_;
    return true;
}

inline int Bus::stream_in(uint16_t seen) {
    TargetStream* s = run_;
    if (s->in_index + 1 >= s->in_limit || (initiator_signals_ | s->lines->signals) != seen) return -1;
    const uint8_t next = s->in[++s->in_index];
    s->lines->data = next;
    ++run_bytes_;
    return next;
}

}  // namespace pc::scsi
