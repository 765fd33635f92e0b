/*
 * Turns a tape file into a run of blocks and filemarks and back, with one buffer on either side.
 * In TapReader, next() has fill() bring in a length word and then the whole frame, and moves the
 * buffer start and byte offset on together once an object has passed its checks. TapWriter gathers
 * frames and writes them when the next one would overflow the buffer. In both, the first error
 * text stays and stops further work. An append reads and writes through one open file, so start()
 * must come after the reading.
 */
#include "tools/tapearc/tap_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "formats/file_lock.h"
#include "formats/hard_links.h"
#include "formats/simh_tap.h"

namespace tapearc {

namespace {

namespace tap = formats::simh_tap;

constexpr size_t kBufferBytes = 1 << 20;
constexpr size_t kWordBytes = tap::kWordBytes;
// One framed block: with 4-byte length words, 4 + 512 + 4 = 520 bytes. next() asks fill() for this
// much at once, so it must not exceed kBufferBytes.
constexpr size_t kFrameBytes = tap::frame_bytes(kBlockBytes);

}  // namespace

// ---- Reading ----

bool TapReader::open(const std::string& path, std::string& error) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0 && !formats::lock_file(fd_, path, formats::LockMode::Shared, error)) return false;
    return check_regular(error);
}

bool TapReader::open(int fd, const std::string& path, std::string& error) {
    path_ = path;
    // The duplicate shares its file position with `fd`, so this seek and each later read also move
    // the caller's descriptor. The destructor closes only the duplicate.
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return check_regular(error);
}

bool TapReader::check_regular(std::string& error) {
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path_ + ": not a regular file";
        return false;
    }
    buf_.resize(kBufferBytes);
    return true;
}

TapReader::~TapReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::string TapReader::place() const {
    return path_ + ": object " + std::to_string(objects_) + " (byte " + std::to_string(offset_) + ")";
}

// Makes at least `need` unread bytes available, fewer only at the end of the file.
bool TapReader::fill(size_t need) {
    if (end_ - start_ >= need) return true;
    // Moves the unread bytes to the front to make room behind them; the ranges may overlap, hence
    // memmove. `need` must not exceed buf_.size(), or a full buffer would make read() return 0 and
    // pass for the end of the file.
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    while (!eof_ && end_ < need) {
        const ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error_ = path_ + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) eof_ = true;
        end_ += static_cast<size_t>(got);
    }
    return true;
}

TapReader::Got TapReader::fail(const std::string& what) {
    if (error_.empty()) error_ = place() + ": " + what;
    return Got::Error;
}

TapReader::Got TapReader::next(uint8_t* block) {
    if (!error_.empty()) return Got::Error;
    for (;;) {
        if (!fill(kWordBytes)) return Got::Error;
        const size_t have = end_ - start_;
        if (have == 0) return Got::End;
        if (have < kWordBytes) return fail("the tape ends inside a length word");
        const uint32_t word = tap::get_word(&buf_[start_]);
        const tap::WordMeaning m = tap::decode_word(word);
        switch (m.word) {
            // A gap word takes up file bytes but is no object, so offset_ moves and objects_
            // stays.
            case tap::Word::EraseGap:
                start_ += kWordBytes;
                offset_ += kWordBytes;
                continue;
            // start_ and offset_ stay in front of the marker, so a repeated call says End again
            // and an append at offset() overwrites it.
            case tap::Word::EndOfMedium: return Got::End;
            case tap::Word::Filemark:
                start_ += kWordBytes;
                offset_ += kWordBytes;
                ++objects_;
                return Got::Filemark;
            case tap::Word::Invalid: return fail("not a record length (" + std::to_string(word) + ")");
            case tap::Word::BadRecord: return fail("a record recorded with an error");
            case tap::Word::Record: break;
        }
        if (m.length != kBlockBytes)
            return fail("a record of " + std::to_string(m.length) + " bytes, not " + std::to_string(kBlockBytes));
        if (!fill(kFrameBytes)) return Got::Error;
        if (end_ - start_ < kFrameBytes) return fail("the tape ends inside a record");
        if (tap::get_word(&buf_[start_ + tap::closing_word_at(kBlockBytes)]) != word)
            return fail("the record's closing length differs from its opening length");
        std::memcpy(block, &buf_[start_ + kWordBytes], kBlockBytes);
        start_ += kFrameBytes;
        offset_ += kFrameBytes;
        ++objects_;
        return Got::Block;
    }
}

// ---- Writing ----

int open_tape_for_writing(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct stat st{};
    // `why` is built before close() runs, so it still holds the errno of the call that failed.
    const auto refuse = [&](const std::string& why) {
        error = why;
        if (fd >= 0) ::close(fd);
        return -1;
    };
    if (fd < 0) return refuse(path + ": " + std::strerror(errno));
    // Held from the start: a shared lock taken to read could not be raised
    // to a writer's without letting another in between.
    if (!formats::lock_file(fd, path, formats::LockMode::Exclusive, error)) return refuse(error);
    if (::fstat(fd, &st) != 0) return refuse(path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse(path + ": not a regular file");
    if (st.st_nlink > 1) return refuse(formats::hard_link_refusal(path, st.st_nlink));
    return fd;
}

bool TapWriter::start(int fd, const std::string& path, uint64_t at, std::string& error) {
    path_ = path;
    fd_ = fd;
    // ftruncate() leaves the file position alone, and a reader on a duplicate descriptor may have
    // moved it; without the seek the first frame could land elsewhere.
    if (::ftruncate(fd_, static_cast<off_t>(at)) != 0 || ::lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    start_ = at_ = at;
    buf_.reserve(kBufferBytes);
    return true;
}

bool TapWriter::flush() {
    const uint8_t* p = buf_.data();
    size_t n = buf_.size();
    while (n > 0) {
        const ssize_t put = ::write(fd_, p, n);
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is taken for a full disk instead of being tried
        // for ever.
        if (put <= 0) {
            error_ = path_ + ": " + std::strerror(put < 0 ? errno : ENOSPC);
            return false;
        }
        p += put;
        n -= static_cast<size_t>(put);
        at_ += static_cast<uint64_t>(put);
    }
    buf_.clear();
    return true;
}

// Flushes before adding, so the buffer never outgrows what start() reserved: 1 MiB holds 2016
// frames of 520 bytes, and the 2017th in a row triggers the write.
bool TapWriter::put(const uint8_t* p, size_t n) {
    if (!error_.empty()) return false;
    if (buf_.size() + n > kBufferBytes && !flush()) return false;
    buf_.insert(buf_.end(), p, p + n);
    return true;
}

bool TapWriter::block(const uint8_t* data) {
    uint8_t frame[kFrameBytes];
    tap::put_record({data, kBlockBytes}, frame);
    return put(frame, kFrameBytes);
}

bool TapWriter::filemark() {
    uint8_t word[kWordBytes];
    tap::put_word(word, tap::kFilemarkWord);
    return put(word, kWordBytes);
}

// After a failed flush buf_ still holds bytes that may be partly on the tape; the error test keeps
// them from being written twice.
bool TapWriter::finish() { return error_.empty() && flush(); }

void TapWriter::undo() {
    buf_.clear();
    if (::ftruncate(fd_, static_cast<off_t>(start_)) != 0) {
        // Nothing more to do: the message about the failed write stands.
    }
}

}  // namespace tapearc
