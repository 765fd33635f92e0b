// The SCSI bus as signal lines: what the initiator (the adapter's 5380) and the
// targets drive, and what each side sees (the wired-OR of all drivers).
//
// The initiator side calls `initiator_drive` whenever it changes its lines; the
// bus lets the targets react at once (a target raises BSY when selected, takes
// a byte and drops REQ when ACK rises, and so on) and then `signals()`/`data()`
// show the new state. There is no free-running time on the bus: a target that
// "waits" simply leaves its lines as they are until the initiator moves.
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

// A run of bytes that a target moves with the plain REQ/ACK handshake and
// nothing more, kept where the bus can reach it: in DATA OUT each byte is
// stored and REQ rises again in the same phase, in DATA IN the next byte goes
// on the lines, with good parity, and REQ rises again. The target drives the
// data lines all through DATA IN, none of them in DATA OUT. The counts are
// the target's own, so a byte the bus moves here is one the target has taken
// or sent. The bus moves a byte itself only where it would offer the target
// an ack_cycle (REQ up, the lines as the target last saw them but for the
// cycle's ACK), and only while the count stays below its limit: the byte that
// ends a phase, or one that does anything more (a parity fault), runs the
// whole way.
struct TargetStream {
    uint8_t* out = nullptr;      // DATA OUT: the next byte taken goes to out[out_count]
    uint32_t out_count = 0;
    uint32_t out_limit = 0;      // ... while out_count < out_limit
    const uint8_t* in = nullptr; // DATA IN: in[in_index] is on the lines
    uint32_t in_index = 0;
    uint32_t in_limit = 0;       // ... and in[in_index + 1] may follow while in_index + 1 < in_limit
    TargetLines* lines = nullptr;  // where the target keeps its lines (see published_lines)
};

// One device's bus-side behaviour: it watches the lines and drives its own.
class BusTarget {
public:
    virtual ~BusTarget() = default;
    // Told by the bus when the target is put at `id`, the id it answers selection on.
    virtual void attached(int id) { (void)id; }
    // The bus lines changed (`signals`: wired-OR of everything but this target's
    // own output; `data`: the data lines). The target updates what it drives.
    virtual void bus_changed(uint16_t signals, uint8_t data) = 0;
    virtual uint16_t driven_signals() const = 0;
    virtual bool drives_data() const = 0;
    virtual uint8_t driven_data() const = 0;
    // False when the target put a byte with bad parity on the bus.
    virtual bool driven_parity_ok() const { return true; }
    // Where the target keeps its outputs, if it keeps them as `TargetLines`
    // that the four calls above merely report: the bus then reads them there
    // instead of asking through the calls (it looks at the lines very often).
    virtual const TargetLines* published_lines() const { return nullptr; }
    // One REQ/ACK cycle at once. Asked while the target asserts REQ and the
    // others raise ACK (`signals`, ACK included, with `data` on the data lines),
    // about to drop ACK again with nothing else changing. A target whose
    // `bus_changed` would answer that by dropping REQ and nothing else while
    // ACK is up, then taking or sending the byte when it falls, and would do
    // nothing more if shown the same lines again after either answer, may do
    // all of it here and return true. Otherwise it returns false having
    // changed nothing, and the bus runs the cycle line by line.
    virtual bool ack_cycle(uint16_t signals, uint8_t data) {
        (void)signals;
        (void)data;
        return false;
    }
    // Where the target keeps a run of bytes the bus may move for it (see
    // TargetStream); only with published lines. Null: every byte's cycle
    // goes through ack_cycle or the lines.
    virtual TargetStream* published_stream() { return nullptr; }
    // The initiator looks at the bus. A target at work on its own time sees
    // whether it is done and changes its lines then.
    virtual void poll() {}
    virtual bool timed() const { return false; }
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
        if (only_) return initiator_signals_ | only_lines_->signals;
        if (!all_published_) return asked_signals();
        uint16_t s = initiator_signals_;
        for (size_t k = 0; k < attached_count_; ++k) s |= published_[k]->signals;
        return s;
    }
    // The usual bus, one target that publishes its lines: `signals()` is then
    // `one_target_signals()`, read without a call.
    bool one_target() const { return only_ != nullptr; }
    uint16_t one_target_signals() const { return initiator_signals_ | only_lines_->signals; }
    // Data lines, wired-OR of every driver (0 when none).
    uint8_t data() const {
        if (only_) return static_cast<uint8_t>((initiator_drives_data_ ? initiator_data_ : 0) |
                                               (only_lines_->drives_data ? only_lines_->data : 0));
        if (!all_published_) return asked_data();
        uint8_t d = initiator_drives_data_ ? initiator_data_ : 0;
        for (size_t k = 0; k < attached_count_; ++k)
            if (published_[k]->drives_data) d |= published_[k]->data;
        return d;
    }
    // The data lines carry good parity.
    bool parity_ok() const {
        // Each driver sends odd parity with its byte; a target that sends a bad
        // parity bit spoils the line whatever the others drive.
        if (only_) return !only_lines_->drives_data || only_lines_->parity_ok;
        return parity_ok_of_all();
    }

    // The initiator raises ACK (`with_ack`, its lines with ACK) and drops it
    // again, driving the data lines as given throughout: what two
    // `initiator_drive` calls do, in one go when the only target takes the
    // cycle at once (BusTarget::ack_cycle). False, with nothing changed, when
    // it does not; the caller then drives the lines one by one.
    bool ack_cycle(uint16_t with_ack, bool drive_data, uint8_t data);
    // One byte of the only target's run (see TargetStream), moved in the
    // ACK cycle the initiator would run for it, if the lines are still
    // `seen` (what the initiator saw when it came to rest): the byte the
    // initiator drives on the lines in DATA OUT, the next byte the target
    // puts on them in DATA IN, which stream_in returns. False (-1), with
    // nothing changed, when the lines moved, there is no run, or it is at
    // its limit.
    bool stream_out(uint16_t seen, uint8_t data);
    int stream_in(uint16_t seen);
    // The initiator looks at the lines: targets at work on their own time
    // (see BusTarget::poll) move on if they are done.
    void poll() {
        if (all_published_) {
            bool any = false;
            for (size_t k = 0; k < attached_count_; ++k) any |= published_[k]->timed;
            if (!any) return;
        }
        poll_targets();
    }

private:
    bool parity_ok_of_all() const;
    uint16_t asked_signals() const;
    uint8_t asked_data() const;
    void poll_targets();
    void settle();
    void settle_asking();
    void settle_published();
    // What counts as a change of a target's lines for settling.
    static bool moved(const TargetLines& before, const TargetLines& now);

    std::array<std::unique_ptr<BusTarget>, kIds> targets_;
    uint16_t initiator_signals_ = 0;
    bool initiator_drives_data_ = false;
    uint8_t initiator_data_ = 0;

    // The attached targets in id order and, when every one of them publishes
    // its lines, where they are.
    std::array<uint8_t, kIds> attached_ids_{};
    std::array<const TargetLines*, kIds> published_{};
    size_t attached_count_ = 0;
    bool all_published_ = true;
    // The usual bus: one target, which publishes its lines.
    BusTarget* only_ = nullptr;
    const TargetLines* only_lines_ = nullptr;
    TargetStream* only_stream_ = nullptr;  // ... and its run of bytes, if it keeps one
};

// The initiator's lines end as an ACK cycle leaves them (see ack_cycle):
// the data it drove, no ACK, its other lines as they were.
inline bool Bus::stream_out(uint16_t seen, uint8_t data) {
    TargetStream* s = only_stream_;
    if (!s || s->out_count >= s->out_limit || (initiator_signals_ | s->lines->signals) != seen) return false;
    initiator_drives_data_ = true;
    initiator_data_ = data;
    s->out[s->out_count++] = data;  // the target drives no data in DATA OUT
    return true;
}

inline int Bus::stream_in(uint16_t seen) {
    TargetStream* s = only_stream_;
    if (!s || s->in_index + 1 >= s->in_limit || (initiator_signals_ | s->lines->signals) != seen) return -1;
    initiator_drives_data_ = false;
    initiator_data_ = 0;
    const uint8_t next = s->in[++s->in_index];
    s->lines->data = next;
    return next;
}

inline bool Bus::ack_cycle(uint16_t with_ack, bool drive_data, uint8_t data) {
    if (!only_) return false;
    const TargetLines& lines = *only_lines_;
    const uint8_t on_lines = static_cast<uint8_t>((drive_data ? data : 0) | (lines.drives_data ? lines.data : 0));
    // The initiator's lines after the cycle, in place before the target acts.
    const uint16_t was_signals = initiator_signals_;
    const bool was_driving = initiator_drives_data_;
    const uint8_t was_data = initiator_data_;
    initiator_signals_ = static_cast<uint16_t>(with_ack & ~kAck);
    initiator_drives_data_ = drive_data;
    initiator_data_ = data;
    if (only_->ack_cycle(with_ack, on_lines)) return true;
    initiator_signals_ = was_signals;
    initiator_drives_data_ = was_driving;
    initiator_data_ = was_data;
    return false;
}

}  // namespace pc::scsi
