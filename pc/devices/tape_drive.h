// A SCSI-2 sequential-access device (a tape drive) on a .tap medium.
//
// Fixed and variable block modes (MODE SELECT block length 0 = variable),
// filemarks, end of data (BLANK CHECK), SPACE both ways, write protection,
// a capacity with an early-warning zone before its end (writes there end in
// NO SENSE with EOM, their data written) and VOLUME OVERFLOW at the end itself,
// and UNIT ATTENTION after power on, a bus reset or a cartridge change.
//
// The blocks of a WRITE and the filemarks of a WRITE FILEMARKS gather in the
// drive's buffer and go to the medium with one host write before the command
// answers (or sooner, when the buffer is full): every command the drive has
// answered is on the medium. (Buffered mode would let a drive answer first;
// this one never does, so a power cut loses nothing it has answered.) The
// drive's checks during a command (a scripted fault on a block, the capacity,
// the early warning) count what it has taken, buffered or not. A write that
// fails on a block, or whose host write fails or comes out short, leaves the
// blocks before the failure whole, the recorded data ending behind them, and
// tells how many did not reach the medium; a reset drops the blocks of a
// WRITE not yet answered, as it clears the command.
//
// A failed transfer or SPACE tells in its sense (VALID, INFORMATION) how much
// of it was not done. Commands that move the tape take machine time before
// they answer (see the transport below).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pc/devices/scsi_target.h"
#include "pc/devices/tap_file.h"

namespace pc {

struct TapeDriveConfig {
    std::string tap_path;                  // the medium: a SIMH .tap file, created blank when missing
    std::string vendor = "VIRTUAL";        // INQUIRY vendor identification (8 characters, blank padded)
    bool read_only = false;                // write protected cartridge
    uint32_t capacity_mb = 150;            // medium capacity; writing past it ends in VOLUME OVERFLOW
    // The early-warning zone before the end: writes that end in it report
    // end of medium (NO SENSE, EOM) with their data written. Unset: 2 MB, or
    // a tenth of the capacity when that is less.
    std::optional<uint32_t> early_warning_kb;
    uint32_t initial_block_bytes = 1024;   // fixed block length the drive powers up with
};

}  // namespace pc

namespace pc::scsi {

// Sequential-access operation codes.
inline constexpr uint8_t kOpRewind = 0x01;
inline constexpr uint8_t kOpRequestBlockAddress = 0x02;
inline constexpr uint8_t kOpReadBlockLimits = 0x05;
inline constexpr uint8_t kOpRead6 = 0x08;
inline constexpr uint8_t kOpWrite6 = 0x0A;
inline constexpr uint8_t kOpSeekBlock = 0x0C;
inline constexpr uint8_t kOpWriteFilemarks = 0x10;
inline constexpr uint8_t kOpSpace = 0x11;
inline constexpr uint8_t kOpVerify6 = 0x13;
inline constexpr uint8_t kOpRecoverBufferedData = 0x14;
inline constexpr uint8_t kOpModeSelect6 = 0x15;
inline constexpr uint8_t kOpReserveUnit = 0x16;
inline constexpr uint8_t kOpReleaseUnit = 0x17;
inline constexpr uint8_t kOpCopy = 0x18;
inline constexpr uint8_t kOpErase = 0x19;
inline constexpr uint8_t kOpModeSense6 = 0x1A;
inline constexpr uint8_t kOpLoadUnload = 0x1B;
inline constexpr uint8_t kOpSendDiagnostic = 0x1D;

class TapeDrive : public ScsiDevice {
public:
    static constexpr uint32_t kInquiryBytes = 36;
    static constexpr uint32_t kMaxBlockBytes = TapFile::kMaxRecordBytes;
    static constexpr uint64_t kBytesPerMb = 1024 * 1024;
    // Bulk data goes to the bus in steps of at most this much (126 blocks of
    // 512 bytes fit in one).
    static constexpr uint32_t kChunkBytes = 64 * 1024;
    // What the buffer holds before it goes to the medium in the middle of a
    // command. A WRITE may ask for 2^24 - 1 blocks of up to 2^24 - 1 bytes:
    // the buffer stops it taking more memory than this (and a record longer
    // than this goes out on its own). 1 MB holds sixteen of the tape
    // utility's largest WRITE, 126 blocks of 512 bytes (65,520 bytes with
    // their framing), so each of those is one host write.
    static constexpr uint64_t kBufferBytes = 1024 * 1024;

    // The transport, in machine time: what a command spends moving the tape
    // before it asks the initiator for anything (BSY held, no REQ).
    static constexpr uint64_t kStreamBytesPerSecond = 2 * kBytesPerMb;  // reading, writing, erasing
    static constexpr uint64_t kSearchBytesPerSecond = 8 * kBytesPerMb;  // rewinding, spacing, winding
    static constexpr int64_t kStartStopUs = 200'000;     // getting the tape moving and stopping it
    static constexpr int64_t kShortEraseUs = 1'000'000;  // writing the end-of-data gap
    static constexpr int64_t kThreadUs = 5'000'000;      // loading or unloading the cartridge
    static constexpr int64_t kFirstReadUs = 3'000'000;   // finding the recorded format at the beginning
    // Cartridges the drive takes: 1 MB to this. A long erase of the largest
    // from its beginning is the longest command (`kLongestCommandUs`).
    static constexpr uint32_t kMaxCapacityMb = 4096;
    static constexpr int64_t kLongestCommandUs =
        kStartStopUs + int64_t(uint64_t{kMaxCapacityMb} * kBytesPerMb * 1'000'000 / kStreamBytesPerSecond) +
        int64_t(uint64_t{kMaxCapacityMb} * kBytesPerMb * 1'000'000 / kSearchBytesPerSecond);

    // Opens the medium of `config` (created blank when missing). Null with
    // `error` set when it cannot be used.
    static std::unique_ptr<TapeDrive> open(const TapeDriveConfig& config, std::string& error);

    Step begin(std::span<const uint8_t> cdb) override;
    Step data_in_sent() override;
    Step data_out_received(std::span<const uint8_t> data) override;
    void bus_reset() override;
    void post_sense(const Sense& sense, std::span<const uint8_t> cdb) override;

    // A cartridge taken out and put back: rewound, UNIT ATTENTION (28h).
    void medium_changed();

    TapFile& medium() { return *medium_; }
    uint32_t block_bytes() const { return block_bytes_; }  // 0: variable mode
    uint8_t density() const { return density_; }
    bool write_protected() const { return config_.read_only || medium_->read_only(); }
    bool loaded() const { return loaded_; }
    const Sense& sense() const { return sense_; }

private:
    TapeDrive(const TapeDriveConfig& config, std::unique_ptr<TapFile> medium);

    // A READ, VERIFY or WRITE that runs over several steps.
    struct Transfer {
        enum class Kind { None, Read, Verify, Write } kind = Kind::None;
        uint8_t opcode = 0;
        bool fixed = false;
        bool sili = false;
        uint32_t requested = 0;     // blocks (fixed) or bytes (variable)
        uint32_t done = 0;          // blocks moved (WRITE: those on the medium)
        uint32_t taken = 0;         // WRITE: blocks received, written or not
        uint32_t block_bytes = 0;
        std::optional<Sense> stop;  // the condition the command ends with
    };

    Step check(const Sense& sense);
    Step illegal(uint16_t asc) { return check(Sense::of(kIllegalRequest, asc)); }
    Step command(std::span<const uint8_t> cdb);
    Step request_sense(std::span<const uint8_t> cdb);
    Step inquiry(std::span<const uint8_t> cdb);
    Step read_block_limits();
    Step read(std::span<const uint8_t> cdb, bool verify);
    Step read_fixed_step();
    Step read_variable();
    Step write(std::span<const uint8_t> cdb);
    Step write_block(std::span<const uint8_t> data);
    void take_block(std::span<const uint8_t> data);
    void stop_write(Sense sense);
    uint32_t write_residue() const;
    bool make_room(uint64_t bytes, uint32_t& reached);
    bool flush_buffer(uint32_t& reached);
    Step write_filemarks(std::span<const uint8_t> cdb);
    Step space(std::span<const uint8_t> cdb);
    Step space_blocks(int32_t count);
    Step space_filemarks(int32_t count);
    Step space_end_of_data();
    Step mode_sense(std::span<const uint8_t> cdb);
    Step mode_select(std::span<const uint8_t> data);
    Step load_unload(std::span<const uint8_t> cdb);
    Step erase(bool long_erase);
    Step finish_transfer();
    std::optional<Sense> block_fault(uint8_t opcode, uint32_t residue);
    bool fits(uint64_t bytes) const;
    uint64_t capacity_bytes() const { return uint64_t{config_.capacity_mb} * kBytesPerMb; }
    uint64_t early_warning_bytes() const;
    bool in_early_warning() const { return logical_bytes() >= capacity_bytes() - early_warning_bytes(); }
    // Where the tape stands for the initiator: behind what the buffer holds.
    uint64_t logical_bytes() const { return medium_->position_bytes() + buffer_.bytes(); }
    uint64_t logical_objects() const { return medium_->position_objects() + buffer_.objects(); }
    // Time to wind over `bytes` of tape (no more than the whole cartridge).
    int64_t winding_us(uint64_t bytes) const;
    void rewind_medium();

    TapeDriveConfig config_;
    std::unique_ptr<TapFile> medium_;
    uint32_t block_bytes_;
    uint8_t density_ = 0;
    uint8_t buffered_mode_ = 1;
    bool loaded_ = true;
    Sense sense_;
    std::optional<uint16_t> unit_attention_;  // ASC of a UNIT ATTENTION not yet reported
    Transfer xfer_;
    TapRun buffer_;            // taken by the command in hand, not yet on the medium
    uint8_t pending_out_ = 0;  // opcode whose parameter data is on its way
    int64_t work_us_ = 0;      // machine time the command in hand spends before it answers
    bool at_start_ = true;     // rewound: the next READ first finds the recorded format
};

}  // namespace pc::scsi
