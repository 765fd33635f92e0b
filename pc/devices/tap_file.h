// A tape medium kept as a SIMH .tap file (the framing is drawn in
// formats/simh_tap.h): a sequence of objects read from the start of the file
// (beginning of tape) towards its end.
//
// Objects are written a run at a time (`TapRun`: what one command of the
// drive writes), each run with one host write, after everything behind the
// position is cut off: a run that stops between two runs leaves a tape that
// reads back up to the end of the last run written, and a host write that
// fails or comes out short is cut back to the last whole object it put on the
// file, so the tape never ends in part of an object.
//
// Positioning does not cost a system call per object: length words are read
// through a window of the file, a run of filemarks is counted in bulk (a hole
// in a sparse file is a run of zero words, that is of filemarks, counted
// without reading it), and the end of data, once found or written, is kept.
// Records that lie inside the window are read from it; a reader that knows
// how far it will go asks for the window there first (`read_ahead`). Any
// write drops the window: the launcher's lock keeps other writers out, so
// nothing else changes the file under it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/simh_tap.h"

namespace pc {

// Records and filemarks framed for the file, gathered to go to it with one
// host write (TapFile::write).
class TapRun {
public:
    void add_record(std::span<const uint8_t> data);  // 1 to kMaxRecordBytes bytes
    void add_filemark();
    uint64_t objects() const { return objects_; }
    uint64_t bytes() const { return frames_.size(); }
    bool empty() const { return objects_ == 0; }
    void clear();

private:
    friend class TapFile;
    std::vector<uint8_t> frames_;
    uint64_t objects_ = 0;
};

class TapFile {
public:
    static constexpr uint32_t kFilemarkWord = formats::simh_tap::kFilemarkWord;
    static constexpr uint32_t kEraseGapWord = formats::simh_tap::kEraseGapWord;
    static constexpr uint32_t kEndOfMediumWord = formats::simh_tap::kEndOfMediumWord;
    static constexpr uint32_t kMaxRecordBytes = formats::simh_tap::kMaxRecordBytes;
    static constexpr uint32_t kWordBytes = formats::simh_tap::kWordBytes;

    // What the tape offers at (or, going backward, just before) the position.
    enum class Object {
        Record,       // a data record; `length` bytes
        BadRecord,    // a record flagged as recorded with an error; `length` bytes
        Filemark,
        EndOfData,    // nothing more recorded: end of file or an end-of-medium marker
        Beginning,    // going backward from the beginning of tape
        Damaged,      // a framing that does not hold together (medium error)
    };
    struct Found {
        Object object = Object::EndOfData;
        uint32_t length = 0;
    };

    // Opens `path`; a missing file is created empty (a blank tape) unless
    // `read_only`. A file that may not be written (its mode, a read-only file
    // system, or flags such as chattr +i sets, which refuse even root) is
    // opened read-only: a write-protected cartridge. Returns null with
    // `error` set when the file cannot be used.
    static std::unique_ptr<TapFile> open(const std::string& path, bool read_only, std::string& error);
    ~TapFile();
    TapFile(const TapFile&) = delete;
    TapFile& operator=(const TapFile&) = delete;

    const std::string& path() const { return path_; }
    bool read_only() const { return read_only_; }
    uint64_t position_bytes() const { return pos_; }
    uint64_t size_bytes() const { return size_; }
    // Objects (records and filemarks) between the beginning of tape and the position.
    uint64_t position_objects() const { return objects_; }
    bool at_beginning() const { return pos_ == 0; }

    void rewind();

    // Reads the object at the position and moves past it (a record or a
    // filemark; nothing else moves). A record's first `out.size()` bytes (at
    // most) are copied to `out`.
    Found read_forward(std::span<uint8_t> out);
    // Looks at the object at the position without moving.
    Found peek_forward();
    // Moves back over the object before the position.
    Found space_backward();
    // Moves over up to `max` filemarks that follow one another from the
    // position (forward) or end at it (backward); returns how many. Anything
    // else, an erase gap included, stops it.
    uint64_t skip_filemarks_forward(uint64_t max);
    uint64_t skip_filemarks_backward(uint64_t max);
    // Moves to the end of the recorded data: EndOfData there, or Damaged
    // where the framing stopped holding together (the position is then there).
    Found space_to_end();

    // Puts `run` on the file at the position with one host write, after
    // cutting off everything behind the position, as writing on a tape does;
    // the position moves behind what was written. Returns how many of its
    // objects reached the file whole: all of them, or fewer when the host
    // write failed or came out short (the file is then cut back to end behind
    // them); none on a read-only medium.
    uint64_t write(const TapRun& run);
    // One record, one filemark, as a run of its own. False when it did not
    // reach the file (or the record is empty or too long).
    bool write_record(std::span<const uint8_t> data);
    bool write_filemark();
    // Makes the tape blank from the position on.
    bool erase_to_end();

    // Makes the window hold the file from the position for the next `bytes`
    // (as much of them as the window and the file hold), with one host read
    // when it does not already: a reader about to take that much takes it
    // from memory.
    void read_ahead(uint64_t bytes);

    // System calls that read the file (pread) and that change it (pwrite,
    // ftruncate), since it was opened.
    uint64_t host_reads() const { return host_reads_; }
    uint64_t host_writes() const { return host_writes_; }

    // Bytes a record of `length` bytes takes on the file, with its framing.
    static uint64_t record_size_bytes(uint32_t length) { return formats::simh_tap::frame_bytes(length); }

private:
    TapFile() = default;
    Found examine(uint64_t at, std::span<uint8_t> out, uint64_t& next);
    bool read_word(uint64_t at, uint32_t& word);
    // Makes the window hold the file from `at` (as much as there is, up to its size).
    bool load_window(uint64_t at);
    // Zero words one after another from `at`, up to `max`; whole words only.
    uint64_t zero_words_from(uint64_t at, uint64_t max);
    bool pread_all(void* out, size_t n, uint64_t at);
    // Cuts the file to end at `at`; false when the host refuses.
    bool cut_at(uint64_t at);
    bool cut_behind_position();
    void forget_window() { window_len_ = 0; }

    static constexpr size_t kWindowBytes = 64 * 1024;

    std::string path_;
    int fd_ = -1;
    bool read_only_ = false;
    uint64_t pos_ = 0;
    uint64_t size_ = 0;
    uint64_t objects_ = 0;
    std::vector<uint8_t> window_;       // the file from window_at_, window_len_ bytes of it
    uint64_t window_at_ = 0;
    size_t window_len_ = 0;
    struct End {
        uint64_t at, objects;
    };
    std::optional<End> end_;            // where the recorded data ends, once known
    uint64_t host_reads_ = 0;
    uint64_t host_writes_ = 0;
};

}  // namespace pc
