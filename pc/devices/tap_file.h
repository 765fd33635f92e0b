// A tape medium kept as a SIMH .tap file (the framing is drawn in
// formats/simh_tap.h): a sequence of objects read from the start of the file
// (beginning of tape) towards its end.
//
// Every write goes to the file at once: a run that stops between two calls
// leaves a tape that reads back up to the last complete object.
//
// Positioning does not cost a system call per object: length words are read
// through a window of the file, a run of filemarks is counted in bulk (a hole
// in a sparse file is a run of zero words, that is of filemarks, counted
// without reading it), and the end of data, once found or written, is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/simh_tap.h"

namespace pc {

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
    // `read_only`. Returns null with `error` set when the file cannot be used.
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

    // Record and filemark writes cut off everything behind the position first,
    // as writing on a tape does. False when the host write fails.
    bool write_record(std::span<const uint8_t> data);
    bool write_filemark();
    // Makes the tape blank from the position on.
    bool erase_to_end();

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
    bool write_at(std::span<const uint8_t> bytes);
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
};

}  // namespace pc
