#include "pc/devices/scsi_target.h"

#include <algorithm>
#include <utility>

namespace pc::scsi {

namespace {

// Command length by the group code in the top three bits of the opcode.
// Groups 3 and 4 are reserved; their six bytes are enough to refuse them.
uint32_t cdb_length(uint8_t opcode) {
    switch (opcode >> 5) {
        case 1:
        case 2: return 10;
        case 5: return 12;
        default: return 6;
    }
}

// WRITE(6), WRITE FILEMARKS, ERASE, WRITE(10): what fails as a write error.
bool writes_medium(uint8_t opcode) { return opcode == 0x0A || opcode == 0x10 || opcode == 0x19 || opcode == 0x2A; }

void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

std::vector<uint8_t> scsi_sense_bytes(const Sense& sense, uint32_t allocation_bytes) {
    std::vector<uint8_t> b(kSenseBytes, 0);
    b[0] = static_cast<uint8_t>(0x70 | (sense.information ? 0x80 : 0));  // current error, fixed format
    b[2] = static_cast<uint8_t>((sense.key & 0x0F) | (sense.filemark ? 0x80 : 0) |
                                (sense.end_of_medium ? 0x40 : 0) | (sense.incorrect_length ? 0x20 : 0));
    if (sense.information) put_be32(&b[3], *sense.information);
    b[7] = kSenseBytes - 8;  // additional sense length
    b[12] = static_cast<uint8_t>(sense.asc >> 8);
    b[13] = static_cast<uint8_t>(sense.asc);
    if (b.size() > allocation_bytes) b.resize(allocation_bytes);
    return b;
}

Step Step::data_in(std::vector<uint8_t> bytes, bool block) {
    Step s;
    s.kind = Kind::DataIn;
    s.data = std::move(bytes);
    s.block = block;
    return s;
}

Step Step::data_out(uint32_t bytes, bool block) {
    Step s;
    s.kind = Kind::DataOut;
    s.out_bytes = bytes;
    s.block = block;
    return s;
}

ScsiTarget::ScsiTarget(std::unique_ptr<ScsiDevice> device, bool fast_paths)
    : device_(std::move(device)), fast_paths_(fast_paths) {
    device_->use_faults(&faults);
    stream_.lines = &lines_;
}

void ScsiTarget::release() {
    state_ = State::Free;
    lines_.signals = 0;
    lines_.drives_data = false;
    lines_.data = 0;
    lines_.parity_ok = true;
    lines_.timed = false;
    req_ = false;
    awaiting_ack_release_ = false;
    in_bytes_.clear();
    out_bytes_.clear();
    close_in();
    close_out();
    held_ = {};
    done_at_us_.reset();
}

void ScsiTarget::on_reset() {
    release();
    attention_pending_ = false;  // the device tells its own reset
    device_->bus_reset();
}

void ScsiTarget::bus_changed(uint16_t signals, uint8_t data) {
    // RST overrides everything, at any moment; what was under way is lost.
    const bool rst = (signals & kRst) != 0;
    if (rst && !rst_) on_reset();
    rst_ = rst;
    if (rst) return;
    atn_ = (signals & kAtn) != 0;

    switch (state_) {
        case State::Free: try_select(signals, data); break;
        case State::Selected:
            if (signals & kSel) break;
            if (faults.no_req_after_selection) {
                state_ = State::Hung;
            } else if (atn_) {
                enter_out(Phase::MessageOut, 1);
            } else {
                enter_out(Phase::Command, 1);
            }
            break;
        case State::Transfer: handshake(signals, data); break;
        case State::Hung:
        case State::Working: break;
    }
}

void ScsiTarget::poll() {
    if (state_ != State::Working) return;
    if (!done_at_us_ || clock_->now_us() < *done_at_us_) {
        if (waited_on) waited_on();
        return;
    }
    state_ = State::Transfer;
    lines_.timed = false;
    done_at_us_.reset();
    Step step = std::move(held_);
    held_ = {};
    follow(std::move(step));
}

void ScsiTarget::try_select(uint16_t signals, uint8_t data) {
    // Selection: SEL with our id bit, BSY released by the initiator, and I/O
    // clear (with I/O it would be a reselection, meant for an initiator).
    if (id_ < 0 || faults.ignore_selection) return;
    if ((signals & (kSel | kBsy | kIo)) != kSel || !(data & (1u << id_))) return;
    state_ = State::Selected;
    lines_.signals = kBsy;
}

void ScsiTarget::handshake(uint16_t signals, uint8_t data) {
    const bool ack = (signals & kAck) != 0;
    if (req_ && ack) {
        latched_ = data;  // an output phase's byte is valid while ACK is up
        req_ = false;
        lines_.signals &= static_cast<uint16_t>(~kReq);
        awaiting_ack_release_ = true;
    } else if (awaiting_ack_release_ && !ack) {
        awaiting_ack_release_ = false;
        if (phase_is_in()) {
            byte_sent();
        } else {
            byte_received(latched_);
        }
    }
}

void ScsiTarget::raise_req() {
    req_ = true;
    lines_.signals = static_cast<uint16_t>(kBsy | kReq | static_cast<uint16_t>(phase_));
}

void ScsiTarget::enter_in(Phase phase, std::vector<uint8_t> bytes, bool bad_parity_last) {
    state_ = State::Transfer;
    phase_ = phase;
    in_bytes_ = std::move(bytes);
    bad_parity_last_ = bad_parity_last;
    // A DATA IN run may go as far as the byte before the last; the last
    // ends the phase and may carry the bad parity.
    stream_.in = in_bytes_.data();
    stream_.in_index = 0;
    stream_.in_limit = phase == Phase::DataIn ? static_cast<uint32_t>(in_bytes_.size() - 1) : 0;
    put_byte();
    raise_req();
}

void ScsiTarget::put_byte() {
    lines_.drives_data = true;
    lines_.data = in_bytes_[stream_.in_index];
    lines_.parity_ok = !(bad_parity_last_ && stream_.in_index + 1 == in_bytes_.size());
}

void ScsiTarget::enter_out(Phase phase, uint32_t bytes) {
    state_ = State::Transfer;
    phase_ = phase;
    lines_.drives_data = false;
    lines_.parity_ok = true;
    out_bytes_.clear();
    out_bytes_.resize(bytes);  // a block arrives a byte at a time
    out_wanted_ = bytes;
    // A DATA OUT run takes all but the last byte, which ends the phase; a
    // command block's first byte sets its length, a message is acted on.
    stream_.out = out_bytes_.data();
    stream_.out_count = 0;
    stream_.out_limit = phase == Phase::DataOut ? bytes - 1 : 0;
    raise_req();
}

void ScsiTarget::byte_sent() {
    if (++stream_.in_index < in_bytes_.size()) {
        put_byte();
        raise_req();
        return;
    }
    in_complete();
}

// The last byte of an input phase is through.
void ScsiTarget::in_complete() {
    close_in();
    lines_.drives_data = false;
    lines_.parity_ok = true;
    switch (phase_) {
        case Phase::DataIn: follow(device_->data_in_sent()); break;
        case Phase::Status: {
            uint8_t msg = kMsgCommandComplete;
            if (faults.wrong_message > 0) {
                --faults.wrong_message;
                msg = faults.wrong_message_byte;
            }
            enter_in(Phase::MessageIn, {msg}, false);
            break;
        }
        default:  // MESSAGE IN done: bus free
            release();
            ++finished_;
            if (command_done) command_done(commands_);
            break;
    }
}

void ScsiTarget::byte_received(uint8_t b) {
    if (phase_ == Phase::MessageOut) {
        message_out(b);
        return;
    }
    if (stream_.out_count == out_bytes_.size()) grow_out();
    out_bytes_[stream_.out_count++] = b;
    if (phase_ == Phase::Command && stream_.out_count == 1) out_wanted_ = cdb_length(b);
    if (stream_.out_count < out_wanted_) {
        raise_req();
        return;
    }
    out_complete();
}

// A command block outgrows the one byte its phase starts with.
void ScsiTarget::grow_out() {
    out_bytes_.resize(std::max<size_t>(out_wanted_, size_t{stream_.out_count} + 1));
    stream_.out = out_bytes_.data();
}

void ScsiTarget::message_out(uint8_t b) {
    // IDENTIFY and the rest are taken as they come: this target has one
    // logical unit and never disconnects.
    if (b == kMsgAbort) {
        release();
        return;
    }
    if (b == kMsgBusDeviceReset) {
        on_reset();
        return;
    }
    if (atn_) {
        raise_req();  // the initiator has more to say
        return;
    }
    enter_out(Phase::Command, 1);
}

void ScsiTarget::out_complete() {
    if (phase_ == Phase::Command) {
        run_command();
        return;
    }
    out_bytes_.resize(stream_.out_count);
    close_out();
    std::vector<uint8_t> got = std::move(out_bytes_);
    out_bytes_.clear();
    if (step_block_) ++blocks_out_;
    follow(device_->data_out_received(got));
}

void ScsiTarget::run_command() {
    out_bytes_.resize(stream_.out_count);
    close_out();
    const std::vector<uint8_t> cdb = std::move(out_bytes_);
    out_bytes_.clear();
    blocks_out_ = 0;
    ++commands_;
    bool hang = std::exchange(faults.hang_after_command, false);
    std::optional<Step> step = scheduled_fault(cdb, hang);
    if (hang) {
        // Takes the command block and never acts on it, nor asks for anything
        // again: BSY held with the lines of the command phase, no REQ.
        state_ = clock_ ? State::Working : State::Hung;
        lines_.timed = clock_ != nullptr;
        if (work_begins) work_begins();
        return;
    }
    if (!step) step = answer(cdb);
    const int64_t hold_us = step->busy_us + int64_t{std::exchange(faults.hold_ticks, 0u)} * kUsPerDay / kTicksPerDay;
    if (clock_ && hold_us > 0) {
        // Works on it, holding BSY with the lines of the command phase and no REQ.
        state_ = State::Working;
        lines_.timed = true;
        held_ = std::move(*step);
        held_.busy_us = 0;
        done_at_us_ = clock_->now_us() + hold_us;
        if (work_begins) work_begins();
        return;
    }
    follow(std::move(*step));
}

// A fault scheduled for this command's number, as the step it ends in (or
// `hang` set); nothing when the command is to run.
std::optional<Step> ScsiTarget::scheduled_fault(std::span<const uint8_t> cdb, bool& hang) {
    const uint8_t opcode = cdb[0];
    const auto it = faults.at_command.find(commands_);
    if (it != faults.at_command.end()) {
        const CommandFault kind = it->second;
        faults.at_command.erase(it);
        switch (kind) {
            case CommandFault::Medium: {
                const uint16_t asc = writes_medium(opcode) ? kAscWriteError : kAscUnrecoveredReadError;
                device_->post_sense(Sense::of(kMediumError, asc), cdb);
                return Step::with_status(kStatusCheckCondition);
            }
            case CommandFault::Hardware:
                device_->post_sense(Sense::of(kHardwareError, kAscInternalTargetFailure), cdb);
                return Step::with_status(kStatusCheckCondition);
            case CommandFault::Busy: return Step::with_status(kStatusBusy);
            case CommandFault::Attention: attention_pending_ = true; break;
            case CommandFault::Hang:
                hang = true;
                return std::nullopt;
        }
    }
    // A UNIT ATTENTION is not told to INQUIRY, and REQUEST SENSE tells it as
    // its sense data; any other command ends with it.
    if (!attention_pending_ || opcode == kOpInquiry) return std::nullopt;
    attention_pending_ = false;
    device_->post_sense(Sense::of(kUnitAttention, kAscPowerOnOrReset), cdb);
    if (opcode == kOpRequestSense) return std::nullopt;
    return Step::with_status(kStatusCheckCondition);
}

Step ScsiTarget::answer(std::span<const uint8_t> cdb) {
    const uint8_t opcode = cdb[0];
    CheckFault& check = faults.check;
    if (faults.reservation_conflict > 0) {
        --faults.reservation_conflict;
        return Step::with_status(kStatusReservationConflict);
    }
    if (faults.busy > 0) {
        --faults.busy;
        return Step::with_status(kStatusBusy);
    }
    if (faults.unit_attention > 0 && opcode != kOpInquiry && opcode != kOpRequestSense) {
        --faults.unit_attention;
        device_->post_sense(Sense::of(kUnitAttention, faults.unit_attention_asc), cdb);
        return Step::with_status(kStatusCheckCondition);
    }
    if (check.count > 0 && !check.block && (!check.opcode || *check.opcode == opcode)) {
        --check.count;
        device_->post_sense(Sense::of(check.key, check.asc), cdb);
        return Step::with_status(kStatusCheckCondition);
    }
    return device_->begin(cdb);
}

void ScsiTarget::follow(Step step) {
    step_block_ = step.block;
    switch (step.kind) {
        case Step::Kind::DataIn: {
            if (step.data.empty()) {
                follow(device_->data_in_sent());
                return;
            }
            const bool bad = step.block && faults.bad_parity > 0;
            if (bad) --faults.bad_parity;
            enter_in(Phase::DataIn, std::move(step.data), bad);
            break;
        }
        case Step::Kind::DataOut:
            if (step.block && faults.stall_write_after_blocks && blocks_out_ >= *faults.stall_write_after_blocks) {
                // Stays in DATA OUT holding BSY, never asking for the next byte.
                state_ = State::Hung;
                phase_ = Phase::DataOut;
                lines_.drives_data = false;
                lines_.signals = static_cast<uint16_t>(kBsy | static_cast<uint16_t>(Phase::DataOut));
                return;
            }
            if (step.out_bytes == 0) {
                follow(device_->data_out_received({}));
                return;
            }
            enter_out(Phase::DataOut, step.out_bytes);
            break;
        case Step::Kind::Status: send_status(step.status); break;
    }
}

void ScsiTarget::send_status(uint8_t status) {
    enter_in(Phase::Status, {status}, false);
}

}  // namespace pc::scsi
