#include "pc/devices/tape_drive.h"

#include <algorithm>
#include <utility>

namespace pc::scsi {

namespace {

// CDB bits.
constexpr uint8_t kCdbFixed = 0x01;       // READ/WRITE/VERIFY byte 1: length counts blocks
constexpr uint8_t kCdbSili = 0x02;        // READ byte 1: suppress incorrect-length reports
constexpr uint8_t kCdbByteCompare = 0x02; // VERIFY byte 1: compare with data sent
constexpr uint8_t kCdbSetmarks = 0x02;    // WRITE FILEMARKS byte 1: write setmarks
constexpr uint8_t kCdbEvpd = 0x01;        // INQUIRY byte 1: vital product data page
constexpr uint8_t kCdbSavePages = 0x01;   // MODE SELECT byte 1
constexpr uint8_t kCdbDbd = 0x08;         // MODE SENSE byte 1: no block descriptors
constexpr uint8_t kCdbSelfTest = 0x04;    // SEND DIAGNOSTIC byte 1
constexpr uint8_t kCdbLong = 0x01;        // ERASE byte 1: the whole rest of the tape
constexpr uint8_t kLoad = 0x01;           // LOAD UNLOAD byte 4
constexpr uint8_t kRetension = 0x02;
constexpr uint8_t kLoadEot = 0x04;

// SPACE codes.
constexpr uint8_t kSpaceBlocks = 0;
constexpr uint8_t kSpaceFilemarks = 1;
constexpr uint8_t kSpaceEndOfData = 3;

// Mode parameter header (6) and block descriptor.
constexpr size_t kModeHeaderBytes = 4;
constexpr size_t kBlockDescriptorBytes = 8;
constexpr size_t kModeDeviceSpecific = 2;   // write protect 80h, buffered mode 70h, speed 0Fh
constexpr size_t kModeDescriptorLength = 3;
constexpr size_t kDescDensity = 0;
constexpr size_t kDescBlockLength = 5;      // 3 bytes
constexpr uint8_t kModeWriteProtect = 0x80;
constexpr uint16_t kAscParameterListLength = 0x1A00;

constexpr char kProduct[] = "TAPE DRIVE";
constexpr char kRevision[] = "1.00";

uint32_t get_be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

void put_be24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

int32_t signed24(uint32_t v) { return (v & 0x800000) ? static_cast<int32_t>(v) - 0x1000000 : static_cast<int32_t>(v); }

// Blank-padded ASCII field; what is not printable becomes a blank.
void put_text(uint8_t* p, size_t n, const std::string& text) {
    for (size_t i = 0; i < n; ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        p[i] = (c >= 0x20 && c <= 0x7E) ? static_cast<uint8_t>(c) : ' ';
    }
}

Sense sense_with(uint8_t key, uint16_t asc, uint32_t information) {
    Sense s = Sense::of(key, asc);
    s.information = information;
    return s;
}

Sense filemark_sense(uint32_t residue) {
    Sense s = sense_with(kNoSense, kAscFilemarkDetected, residue);
    s.filemark = true;
    return s;
}

Sense beginning_sense(uint32_t residue) {
    Sense s = sense_with(kNoSense, kAscBeginningOfMediumDetected, residue);
    s.end_of_medium = true;
    return s;
}

// Written, and in the early-warning zone: the initiator should finish up.
Sense early_warning_sense() {
    Sense s = sense_with(kNoSense, kAscEndOfMediumDetected, 0);
    s.end_of_medium = true;
    return s;
}

Sense overflow_sense(uint32_t residue) {
    Sense s = sense_with(kVolumeOverflow, kAscEndOfMediumDetected, residue);
    s.end_of_medium = true;
    return s;
}

// What a drive says when it could not record on its medium.
Sense write_error_sense(uint32_t residue) { return sense_with(kMediumError, kAscWriteError, residue); }

bool is_record(TapFile::Object o) { return o == TapFile::Object::Record || o == TapFile::Object::BadRecord; }

// What a READ, VERIFY, WRITE, WRITE FILEMARKS or SPACE reports as not done
// when it did nothing: its transfer length (blocks in fixed mode, bytes in
// variable mode), its filemarks, or the blocks or filemarks to space over.
// Unset for other commands, which have no residue to tell.
std::optional<uint32_t> residue_of_nothing_done(std::span<const uint8_t> cdb) {
    if (cdb.size() < 6) return std::nullopt;
    const uint32_t count = get_be24(&cdb[2]);
    switch (cdb[0]) {
        case kOpRead6:
        case kOpVerify6:
        case kOpWrite6:
        case kOpWriteFilemarks: return count;
        case kOpSpace: {
            const uint8_t code = cdb[1] & 0x07;
            if (code != kSpaceBlocks && code != kSpaceFilemarks) return std::nullopt;
            const int32_t n = signed24(count);
            return static_cast<uint32_t>(n < 0 ? -n : n);
        }
        default: return std::nullopt;
    }
}

}  // namespace

std::unique_ptr<TapeDrive> TapeDrive::open(const TapeDriveConfig& config, std::string& error) {
    if (config.initial_block_bytes > kMaxBlockBytes) {
        error = "tape block length too large";
        return nullptr;
    }
    if (config.capacity_mb == 0 || config.capacity_mb > kMaxCapacityMb) {
        error = "tape capacity " + std::to_string(config.capacity_mb) + " MB is not 1 to " +
                std::to_string(kMaxCapacityMb) + " MB";
        return nullptr;
    }
    if (config.early_warning_kb && uint64_t{*config.early_warning_kb} * 1024 > uint64_t{config.capacity_mb} * kBytesPerMb) {
        error = "early-warning zone of " + std::to_string(*config.early_warning_kb) + " KB is larger than the " +
                std::to_string(config.capacity_mb) + " MB cartridge";
        return nullptr;
    }
    auto medium = TapFile::open(config.tap_path, config.read_only, error);
    if (!medium) return nullptr;
    return std::unique_ptr<TapeDrive>(new TapeDrive(config, std::move(medium)));
}

TapeDrive::TapeDrive(const TapeDriveConfig& config, std::unique_ptr<TapFile> medium)
    : config_(config), medium_(std::move(medium)), block_bytes_(config.initial_block_bytes),
      unit_attention_(kAscPowerOnOrReset) {}

void TapeDrive::bus_reset() {
    // A hard reset puts the mode parameters back to their power-on values
    // and clears the command in hand (what it had buffered too); the tape
    // stays where it is.
    xfer_ = {};
    buffer_.clear();
    pending_out_ = 0;
    block_bytes_ = config_.initial_block_bytes;
    density_ = 0;
    buffered_mode_ = 1;
    unit_attention_ = kAscPowerOnOrReset;
}

void TapeDrive::medium_changed() {
    medium_->rewind();
    at_start_ = true;
    loaded_ = true;
    unit_attention_ = kAscMediumMayHaveChanged;
}

// Failed by the target before it got here: an error of the medium or of the
// drive tells, as SSC has a drive tell any such failure, how much of the
// command was not done, and that is all of it.
void TapeDrive::post_sense(const Sense& sense, std::span<const uint8_t> cdb) {
    sense_ = sense;
    if (sense_.information || (sense.key != kMediumError && sense.key != kHardwareError)) return;
    sense_.information = residue_of_nothing_done(cdb);
}

Step TapeDrive::check(const Sense& sense) {
    sense_ = sense;
    return Step::with_status(kStatusCheckCondition);
}

uint64_t TapeDrive::early_warning_bytes() const {
    if (config_.early_warning_kb) return uint64_t{*config_.early_warning_kb} * 1024;
    return std::min<uint64_t>(2 * kBytesPerMb, capacity_bytes() / 10);
}

bool TapeDrive::fits(uint64_t bytes) const { return logical_bytes() + bytes <= capacity_bytes(); }

int64_t TapeDrive::winding_us(uint64_t bytes) const {
    if (bytes == 0) return 0;
    const uint64_t span = std::min(bytes, capacity_bytes());  // a file longer than the tape is no longer tape
    return kStartStopUs + static_cast<int64_t>(span * 1'000'000 / kSearchBytesPerSecond);
}

void TapeDrive::rewind_medium() {
    work_us_ += winding_us(medium_->position_bytes());
    medium_->rewind();
    at_start_ = true;
}

// A scripted CHECK CONDITION on the block about to be read or written.
std::optional<Sense> TapeDrive::block_fault(uint8_t opcode, uint32_t residue) {
    if (!faults_) return std::nullopt;
    CheckFault& f = faults_->check;
    if (f.count <= 0 || !f.block || *f.block != logical_objects()) return std::nullopt;
    if (f.opcode && *f.opcode != opcode) return std::nullopt;
    --f.count;
    return sense_with(f.key, f.asc, residue);
}

Step TapeDrive::begin(std::span<const uint8_t> cdb) {
    const uint8_t op = cdb[0];
    xfer_ = {};
    buffer_.clear();  // what a command left unanswered (aborted) never reaches the tape
    pending_out_ = 0;
    if (op == kOpRequestSense) return request_sense(cdb);
    sense_ = {};
    if (op == kOpInquiry) return inquiry(cdb);
    if (unit_attention_) {
        const uint16_t asc = *unit_attention_;
        unit_attention_.reset();
        return check(Sense::of(kUnitAttention, asc));
    }
    work_us_ = 0;
    Step s = command(cdb);
    s.busy_us = work_us_;
    return s;
}

Step TapeDrive::command(std::span<const uint8_t> cdb) {
    const uint8_t op = cdb[0];
    switch (op) {
        case kOpModeSense6: return mode_sense(cdb);
        case kOpModeSelect6:
            if (cdb[1] & kCdbSavePages) return illegal(kAscInvalidFieldInCdb);
            if (cdb[4] == 0) return Step::good();
            pending_out_ = op;
            return Step::data_out(cdb[4]);
        case kOpReadBlockLimits: return read_block_limits();
        case kOpLoadUnload: return load_unload(cdb);
        case kOpReserveUnit:
        case kOpReleaseUnit: return Step::good();  // one initiator: nothing to keep apart
        case kOpSendDiagnostic:
            if (cdb[1] & kCdbSelfTest) return Step::good();
            return (cdb[3] | cdb[4]) ? illegal(kAscInvalidFieldInCdb) : Step::good();
        default: break;
    }
    if (!loaded_) return check(Sense::of(kNotReady, kAscNotReadyInitCommandRequired));
    switch (op) {
        case kOpTestUnitReady: return Step::good();
        case kOpRewind: rewind_medium(); return Step::good();
        case kOpRead6: return read(cdb, false);
        case kOpVerify6: return read(cdb, true);
        case kOpWrite6: return write(cdb);
        case kOpWriteFilemarks: return write_filemarks(cdb);
        case kOpSpace: return space(cdb);
        case kOpErase: return erase((cdb[1] & kCdbLong) != 0);
        case kOpRecoverBufferedData: {
            // Writes reach the medium before they are answered: between
            // commands the buffer is empty.
            const uint32_t count = get_be24(&cdb[2]);
            if (count == 0) return Step::good();
            Sense s = sense_with(kNoSense, kAscNone, count);
            s.end_of_medium = true;
            return check(s);
        }
        default: return illegal(kAscInvalidOpcode);  // COPY, the vendor-specific block address pair, ...
    }
}

Step TapeDrive::request_sense(std::span<const uint8_t> cdb) {
    // A UNIT ATTENTION not yet reported is what a REQUEST SENSE tells first.
    if (sense_ == Sense{} && unit_attention_) {
        sense_ = Sense::of(kUnitAttention, *unit_attention_);
        unit_attention_.reset();
    }
    const uint32_t allocation = cdb[4] == 0 ? 4 : cdb[4];  // SCSI-2: zero asks for four bytes
    std::vector<uint8_t> bytes = scsi_sense_bytes(sense_, allocation);
    sense_ = {};
    return Step::data_in(std::move(bytes));
}

Step TapeDrive::inquiry(std::span<const uint8_t> cdb) {
    if ((cdb[1] & kCdbEvpd) || cdb[2] != 0) return illegal(kAscInvalidFieldInCdb);
    std::vector<uint8_t> b(kInquiryBytes, 0);
    b[0] = 0x01;                     // sequential-access device
    b[1] = 0x80;                     // removable medium
    b[2] = 0x02;                     // SCSI-2
    b[3] = 0x02;                     // SCSI-2 response data format
    b[4] = kInquiryBytes - 5;        // additional length
    put_text(&b[8], 8, config_.vendor);
    put_text(&b[16], 16, kProduct);
    put_text(&b[32], 4, kRevision);
    b.resize(std::min<size_t>(b.size(), cdb[4]));
    return Step::data_in(std::move(b));
}

Step TapeDrive::read_block_limits() {
    std::vector<uint8_t> b(6, 0);
    put_be24(&b[1], kMaxBlockBytes);
    b[5] = 1;  // minimum block length
    return Step::data_in(std::move(b));
}

// ---- READ and VERIFY ----

Step TapeDrive::read(std::span<const uint8_t> cdb, bool verify) {
    const bool fixed = cdb[1] & kCdbFixed;
    if (verify && (cdb[1] & kCdbByteCompare)) return illegal(kAscInvalidFieldInCdb);
    const bool sili = !verify && (cdb[1] & kCdbSili);
    if ((fixed && block_bytes_ == 0) || (fixed && sili)) return illegal(kAscInvalidFieldInCdb);
    const uint32_t length = get_be24(&cdb[2]);
    if (length == 0) return Step::good();
    if (std::exchange(at_start_, false)) work_us_ += kFirstReadUs;
    xfer_.kind = verify ? Transfer::Kind::Verify : Transfer::Kind::Read;
    xfer_.opcode = cdb[0];
    xfer_.fixed = fixed;
    xfer_.sili = sili;
    xfer_.requested = length;
    xfer_.block_bytes = fixed ? block_bytes_ : length;
    // The records of the command come from memory, read from the file at one go.
    medium_->read_ahead(uint64_t{fixed ? length : 1} * TapFile::record_size_bytes(xfer_.block_bytes));
    return fixed ? read_fixed_step() : read_variable();
}

Step TapeDrive::read_fixed_step() {
    const bool keep = xfer_.kind == Transfer::Kind::Read;
    const uint32_t len = xfer_.block_bytes;
    std::vector<uint8_t> chunk;
    while (!xfer_.stop && xfer_.done < xfer_.requested && (!keep || chunk.size() + len <= std::max(kChunkBytes, len))) {
        const uint32_t residue = xfer_.requested - xfer_.done;
        if (auto fault = block_fault(xfer_.opcode, residue)) {
            xfer_.stop = fault;
            break;
        }
        const size_t old = chunk.size();
        chunk.resize(old + len);
        const TapFile::Found f = medium_->read_forward(std::span(chunk).subspan(old));
        if (f.object == TapFile::Object::Record && f.length == len) {
            ++xfer_.done;
            if (!keep) chunk.clear();
            continue;
        }
        chunk.resize(old);
        switch (f.object) {
            case TapFile::Object::Record: {
                Sense s = sense_with(kNoSense, kAscNone, residue);  // a block of another length
                s.incorrect_length = true;
                xfer_.stop = s;
                break;
            }
            case TapFile::Object::Filemark: xfer_.stop = filemark_sense(residue); break;
            case TapFile::Object::EndOfData: xfer_.stop = sense_with(kBlankCheck, kAscEndOfDataDetected, residue); break;
            default: xfer_.stop = sense_with(kMediumError, kAscUnrecoveredReadError, residue); break;
        }
    }
    if (!chunk.empty()) return Step::data_in(std::move(chunk), true);
    return finish_transfer();
}

Step TapeDrive::read_variable() {
    const bool keep = xfer_.kind == Transfer::Kind::Read;
    const uint32_t want = xfer_.requested;
    if (auto fault = block_fault(xfer_.opcode, want)) {
        xfer_.stop = fault;
        return finish_transfer();
    }
    std::vector<uint8_t> data(keep ? want : 0);
    const TapFile::Found f = medium_->read_forward(data);
    switch (f.object) {
        case TapFile::Object::Record: break;
        case TapFile::Object::Filemark: xfer_.stop = filemark_sense(want); return finish_transfer();
        case TapFile::Object::EndOfData:
            xfer_.stop = sense_with(kBlankCheck, kAscEndOfDataDetected, want);
            return finish_transfer();
        default:
            xfer_.stop = sense_with(kMediumError, kAscUnrecoveredReadError, want);
            return finish_transfer();
    }
    xfer_.done = 1;
    // SILI hides a short record, and a long one too while the drive has no
    // fixed block length to hold it against.
    const bool suppressed = xfer_.sili && (f.length < want || block_bytes_ == 0);
    if (f.length != want && !suppressed) {
        // Residue = requested minus actual length; negative (two's complement)
        // when the record was longer than asked for.
        Sense s = sense_with(kNoSense, kAscNone, want - f.length);
        s.incorrect_length = true;
        xfer_.stop = s;
    }
    if (keep) data.resize(std::min(want, f.length));
    if (!data.empty()) return Step::data_in(std::move(data), true);
    return finish_transfer();
}

Step TapeDrive::data_in_sent() {
    if (xfer_.kind == Transfer::Kind::Read && xfer_.fixed) return read_fixed_step();
    return finish_transfer();
}

Step TapeDrive::finish_transfer() {
    std::optional<Sense> stop = xfer_.stop;
    // A WRITE that ends in the early-warning zone has written its data but
    // says so; one stopped by an error says that instead.
    if (!stop && xfer_.kind == Transfer::Kind::Write && xfer_.done > 0 && in_early_warning())
        stop = early_warning_sense();
    xfer_ = {};
    return stop ? check(*stop) : Step::good();
}

// ---- WRITE and WRITE FILEMARKS ----

Step TapeDrive::write(std::span<const uint8_t> cdb) {
    const bool fixed = cdb[1] & kCdbFixed;
    if (fixed && block_bytes_ == 0) return illegal(kAscInvalidFieldInCdb);
    const uint32_t length = get_be24(&cdb[2]);
    if (write_protected()) return check(Sense::of(kDataProtect, kAscWriteProtected));
    if (length == 0) return Step::good();
    at_start_ = false;
    xfer_.kind = Transfer::Kind::Write;
    xfer_.opcode = cdb[0];
    xfer_.fixed = fixed;
    xfer_.requested = fixed ? length : 1;
    xfer_.block_bytes = fixed ? block_bytes_ : length;
    return Step::data_out(xfer_.block_bytes, true);
}

// Takes one block. After a failure the rest of the data is still taken (and
// dropped), as a buffered drive does, so the initiator meets the status in
// the status phase rather than a transfer that never ends. Once all of it is
// in, what the buffer holds goes to the medium before the drive answers.
Step TapeDrive::write_block(std::span<const uint8_t> data) {
    if (!xfer_.stop) take_block(data);
    if (xfer_.fixed && ++xfer_.taken < xfer_.requested) return Step::data_out(xfer_.block_bytes, true);
    if (!xfer_.stop && !flush_buffer(xfer_.done)) stop_write(write_error_sense(0));
    return finish_transfer();
}

void TapeDrive::take_block(std::span<const uint8_t> data) {
    const uint64_t frame = TapFile::record_size_bytes(static_cast<uint32_t>(data.size()));
    if (auto fault = block_fault(xfer_.opcode, 0)) {
        // It failed while writing this block: the blocks before it are
        // written, what the tape held from here on is gone, and the recorded
        // data ends behind them.
        stop_write(*fault);
        medium_->erase_to_end();
    } else if (!fits(frame)) {
        stop_write(overflow_sense(0));
    } else if (!make_room(frame, xfer_.done)) {
        stop_write(write_error_sense(0));
    } else {
        buffer_.add_record(data);
    }
}

// Ends the WRITE in hand with `sense` once the blocks before it are on the
// medium, or with the write error when not all of them get there; either
// way it tells the blocks that are not.
void TapeDrive::stop_write(Sense sense) {
    if (!flush_buffer(xfer_.done)) sense = write_error_sense(0);
    sense.information = write_residue();
    xfer_.stop = sense;
}

// Not written: the blocks in fixed mode; in variable mode the bytes asked for.
uint32_t TapeDrive::write_residue() const {
    return xfer_.fixed ? xfer_.requested - xfer_.done : xfer_.done ? 0 : xfer_.block_bytes;
}

// Room in the buffer for an object of `bytes`: what it holds goes to the
// medium first when the object would take it past its size (an object
// larger than that goes in alone). False when that host write fails.
bool TapeDrive::make_room(uint64_t bytes, uint32_t& reached) {
    return buffer_.empty() || buffer_.bytes() + bytes <= kBufferBytes || flush_buffer(reached);
}

// The buffer to the medium with one host write; `reached` counts what got
// there. False when the host write failed or came out short: the medium then
// ends behind the last whole object, the rest is gone.
bool TapeDrive::flush_buffer(uint32_t& reached) {
    if (buffer_.empty()) return true;
    const uint64_t put = medium_->write(buffer_);
    const bool whole = put == buffer_.objects();
    reached += static_cast<uint32_t>(put);
    buffer_.clear();
    return whole;
}

Step TapeDrive::data_out_received(std::span<const uint8_t> data) {
    if (pending_out_ == kOpModeSelect6) {
        pending_out_ = 0;
        return mode_select(data);
    }
    if (xfer_.kind == Transfer::Kind::Write) return write_block(data);
    return Step::good();
}

Step TapeDrive::write_filemarks(std::span<const uint8_t> cdb) {
    if (cdb[1] & kCdbSetmarks) return illegal(kAscInvalidFieldInCdb);
    if (write_protected()) return check(Sense::of(kDataProtect, kAscWriteProtected));
    const uint32_t count = get_be24(&cdb[2]);
    if (count > 0) at_start_ = false;
    uint32_t written = 0;
    std::optional<Sense> stop;
    for (uint32_t i = 0; i < count && !stop; ++i) {
        if (!fits(TapFile::kWordBytes)) {
            stop = overflow_sense(0);
        } else if (!make_room(TapFile::kWordBytes, written)) {
            stop = write_error_sense(0);
        } else {
            buffer_.add_filemark();
        }
    }
    if (!flush_buffer(written)) stop = write_error_sense(0);
    if (stop) {
        stop->information = count - written;
        return check(*stop);
    }
    if (count > 0 && in_early_warning()) return check(early_warning_sense());
    return Step::good();
}

Step TapeDrive::erase(bool long_erase) {
    // Long or short, the tape is blank from here on; a short erase is the
    // end-of-data mark a drive writes, and on this medium that is the same.
    // A long one takes its time: over the rest of the tape at the writing
    // speed, and back to where it began.
    if (write_protected()) return check(Sense::of(kDataProtect, kAscWriteProtected));
    at_start_ = false;
    if (long_erase) {
        const uint64_t rest = capacity_bytes() - std::min(medium_->position_bytes(), capacity_bytes());
        work_us_ += kStartStopUs + static_cast<int64_t>(rest * 1'000'000 / kStreamBytesPerSecond) + winding_us(rest);
    } else {
        work_us_ += kShortEraseUs;
    }
    if (!medium_->erase_to_end()) return check(Sense::of(kMediumError, kAscWriteError));
    return Step::good();
}

// ---- SPACE ----
// Residues of a SPACE that stopped early are the count not spaced over, as
// a positive number whichever the direction.

Step TapeDrive::space(std::span<const uint8_t> cdb) {
    const int32_t count = signed24(get_be24(&cdb[2]));
    const uint64_t from = medium_->position_bytes();
    Step s;
    switch (cdb[1] & 0x07) {
        case kSpaceBlocks: s = space_blocks(count); break;
        case kSpaceFilemarks: s = space_filemarks(count); break;
        case kSpaceEndOfData: s = space_end_of_data(); break;
        default: return illegal(kAscInvalidFieldInCdb);  // setmarks, sequential filemarks
    }
    const uint64_t to = medium_->position_bytes();
    work_us_ += winding_us(to > from ? to - from : from - to);
    if (to != from) at_start_ = false;
    return s;
}

Step TapeDrive::space_blocks(int32_t count) {
    const uint32_t n = static_cast<uint32_t>(count < 0 ? -count : count);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t residue = n - i;
        const TapFile::Found f = count > 0 ? medium_->read_forward({}) : medium_->space_backward();
        if (is_record(f.object)) continue;
        switch (f.object) {
            case TapFile::Object::Filemark: return check(filemark_sense(residue));  // past it forward, before it backward
            case TapFile::Object::EndOfData: return check(sense_with(kBlankCheck, kAscEndOfDataDetected, residue));
            case TapFile::Object::Beginning: return check(beginning_sense(residue));
            default: return check(sense_with(kMediumError, kAscUnrecoveredReadError, residue));
        }
    }
    return Step::good();
}

Step TapeDrive::space_filemarks(int32_t count) {
    const uint32_t n = static_cast<uint32_t>(count < 0 ? -count : count);
    uint32_t crossed = 0;
    while (crossed < n) {
        // A run of filemarks goes by in one step (a sparse file may hold millions).
        crossed += static_cast<uint32_t>(count > 0 ? medium_->skip_filemarks_forward(n - crossed)
                                                   : medium_->skip_filemarks_backward(n - crossed));
        if (crossed == n) break;
        const TapFile::Found f = count > 0 ? medium_->read_forward({}) : medium_->space_backward();
        if (f.object == TapFile::Object::Filemark) {
            ++crossed;
            continue;
        }
        if (is_record(f.object)) continue;
        const uint32_t residue = n - crossed;
        switch (f.object) {
            case TapFile::Object::EndOfData: return check(sense_with(kBlankCheck, kAscEndOfDataDetected, residue));
            case TapFile::Object::Beginning: return check(beginning_sense(residue));
            default: return check(sense_with(kMediumError, kAscUnrecoveredReadError, residue));
        }
    }
    return Step::good();
}

Step TapeDrive::space_end_of_data() {
    if (medium_->space_to_end().object == TapFile::Object::Damaged)
        return check(Sense::of(kMediumError, kAscUnrecoveredReadError));
    return Step::good();
}

// ---- MODE SENSE / MODE SELECT: the header and one block descriptor ----

Step TapeDrive::mode_sense(std::span<const uint8_t> cdb) {
    const uint8_t page = cdb[2] & 0x3F;
    if (page != 0x00 && page != 0x3F) return illegal(kAscInvalidFieldInCdb);  // no mode pages kept
    const bool descriptor = !(cdb[1] & kCdbDbd);
    std::vector<uint8_t> b(kModeHeaderBytes + (descriptor ? kBlockDescriptorBytes : 0), 0);
    b[0] = static_cast<uint8_t>(b.size() - 1);  // mode data length, not counting itself
    b[kModeDeviceSpecific] = static_cast<uint8_t>((write_protected() ? kModeWriteProtect : 0) | buffered_mode_ << 4);
    if (descriptor) {
        b[kModeDescriptorLength] = kBlockDescriptorBytes;
        uint8_t* d = &b[kModeHeaderBytes];
        d[kDescDensity] = density_;
        put_be24(&d[kDescBlockLength], block_bytes_);  // number of blocks 0: the rest of the tape
    }
    b.resize(std::min<size_t>(b.size(), cdb[4]));
    return Step::data_in(std::move(b));
}

Step TapeDrive::mode_select(std::span<const uint8_t> data) {
    if (data.size() < kModeHeaderBytes) return illegal(kAscParameterListLength);
    const size_t desc_len = data[kModeDescriptorLength];
    if ((desc_len != 0 && desc_len != kBlockDescriptorBytes) || kModeHeaderBytes + desc_len != data.size())
        return illegal(kAscInvalidFieldInParameterList);  // mode pages are not kept either
    uint32_t length = block_bytes_;
    if (desc_len != 0) {
        const uint8_t* d = &data[kModeHeaderBytes];
        length = get_be24(&d[kDescBlockLength]);
        if (length > kMaxBlockBytes) return illegal(kAscInvalidFieldInParameterList);
        density_ = d[kDescDensity];
    }
    buffered_mode_ = (data[kModeDeviceSpecific] >> 4) & 0x07;
    block_bytes_ = length;
    return Step::good();
}

Step TapeDrive::load_unload(std::span<const uint8_t> cdb) {
    const uint8_t bits = cdb[4];
    if ((bits & kLoad) && (bits & kLoadEot)) return illegal(kAscInvalidFieldInCdb);
    // Loading, unloading and a retension pass (bit 1: end to end and back)
    // all leave the tape at its beginning.
    rewind_medium();
    work_us_ += kThreadUs;
    if (bits & kRetension) work_us_ += 2 * winding_us(capacity_bytes());
    loaded_ = (bits & kLoad) != 0;
    return Step::good();
}

}  // namespace pc::scsi
