// The tape file as tapearc reads and writes it: a SIMH .tap file taken from
// its start, one record per 512-byte block, a zero length word for each
// filemark (the framing is drawn in formats/simh_tap.h).
//
// The drive writes nothing but 512-byte records, so any other record is a
// damaged or foreign tape; the reader stops there with a message that names
// the record's place. Both sides buffer: a 64 MB volume is a few hundred
// system calls, not a few per block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tapeutil/format/tape_format.h"

namespace tapearc {

inline constexpr uint32_t kBlockBytes = TAPE_FORMAT_BLOCK_BYTES;

class TapReader {
public:
    enum class Got { Block, Filemark, End, Error };

    // Opens `path` for reading, held under a shared lock (readers side by
    // side, no writer); false with `error` set, naming the holder when it is
    // locked against reading.
    bool open(const std::string& path, std::string& error);
    // Reads the tape already open as `fd` (for -r, the one open that is then
    // written), from its start; false with `error` set.
    bool open(int fd, const std::string& path, std::string& error);
    ~TapReader();

    // The next object. Block: its 512 bytes are in `block`. End: nothing more is
    // recorded (end of the file or an end-of-medium marker). Error: `error()` says
    // what and where, and every later call says Error again.
    Got next(uint8_t* block);

    // Where the reader stands: objects (records and filemarks) passed since the
    // beginning of tape, and the byte offset in the file.
    uint64_t objects() const { return objects_; }
    uint64_t offset() const { return offset_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    // "TAPE: object N (byte B)": the place the reader stands at, for messages.
    std::string place() const;

private:
    bool check_regular(std::string& error);
    bool fill(size_t need);
    Got fail(const std::string& what);

    int fd_ = -1;
    std::string path_;
    std::vector<uint8_t> buf_;
    size_t start_ = 0, end_ = 0;  // unread bytes in buf_
    uint64_t offset_ = 0, objects_ = 0;
    bool eof_ = false;
    std::string error_;
};

// Opens the tape file for -c and -r, creating it when missing but never
// cutting it: what it held stays until a TapWriter starts on it, after every
// check. It is held under an exclusive lock from the start, so no launcher
// or other tapearc uses it meanwhile. -1 with `error` set; a tape that is
// locked, that is not a regular file, or that has a second name (it is
// written in place) is refused.
int open_tape_for_writing(const std::string& path, std::string& error);

class TapWriter {
public:
    // Writes on the tape open as `fd` (still the caller's to close) from byte
    // `at` on, cutting off what lies behind it first; false with `error` set.
    bool start(int fd, const std::string& path, uint64_t at, std::string& error);

    bool block(const uint8_t* data);  // one 512-byte record
    bool filemark();
    // Writes out what is buffered; false with `error()` set if a write failed.
    bool finish();
    // Cuts the file back to where writing started (a failed append).
    void undo();
    const std::string& error() const { return error_; }

private:
    bool put(const uint8_t* p, size_t n);
    bool flush();

    int fd_ = -1;
    std::string path_;
    uint64_t start_ = 0, at_ = 0;
    std::vector<uint8_t> buf_;
    std::string error_;
};

}  // namespace tapearc
