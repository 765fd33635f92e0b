#include "tools/tapearc/tap_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "formats/file_lock.h"
#include "formats/hard_links.h"

namespace tapearc {

namespace {

constexpr size_t kBufferBytes = 1 << 20;
constexpr uint32_t kFilemarkWord = 0x00000000;
constexpr uint32_t kEraseGapWord = 0xFFFFFFFE;
constexpr uint32_t kEndOfMediumWord = 0xFFFFFFFF;
constexpr uint32_t kErrorFlag = 0x80000000;
constexpr uint32_t kLengthMask = 0x00FFFFFF;
constexpr uint32_t kFrameBytes = 4 + kBlockBytes + 4;

uint32_t get_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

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
        if (!fill(4)) return Got::Error;
        const size_t have = end_ - start_;
        if (have == 0) return Got::End;
        if (have < 4) return fail("the tape ends inside a length word");
        const uint32_t word = get_le32(&buf_[start_]);
        if (word == kEraseGapWord) {
            start_ += 4;
            offset_ += 4;
            continue;
        }
        if (word == kEndOfMediumWord) return Got::End;
        if (word == kFilemarkWord) {
            start_ += 4;
            offset_ += 4;
            ++objects_;
            return Got::Filemark;
        }
        if ((word & ~kLengthMask & ~kErrorFlag) != 0) return fail("not a record length (" + std::to_string(word) + ")");
        if (word & kErrorFlag) return fail("a record recorded with an error");
        if (word != kBlockBytes)
            return fail("a record of " + std::to_string(word) + " bytes, not " + std::to_string(kBlockBytes));
        if (!fill(kFrameBytes)) return Got::Error;
        if (end_ - start_ < kFrameBytes) return fail("the tape ends inside a record");
        if (get_le32(&buf_[start_ + 4 + kBlockBytes]) != word)
            return fail("the record's closing length differs from its opening length");
        std::memcpy(block, &buf_[start_ + 4], kBlockBytes);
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

bool TapWriter::put(const uint8_t* p, size_t n) {
    if (!error_.empty()) return false;
    if (buf_.size() + n > kBufferBytes && !flush()) return false;
    buf_.insert(buf_.end(), p, p + n);
    return true;
}

bool TapWriter::block(const uint8_t* data) {
    uint8_t word[4];
    put_le32(word, kBlockBytes);
    return put(word, 4) && put(data, kBlockBytes) && put(word, 4);
}

bool TapWriter::filemark() {
    uint8_t word[4];
    put_le32(word, kFilemarkWord);
    return put(word, 4);
}

bool TapWriter::finish() { return error_.empty() && flush(); }

void TapWriter::undo() {
    buf_.clear();
    if (::ftruncate(fd_, static_cast<off_t>(start_)) != 0) {
        // Nothing more to do: the message about the failed write stands.
    }
}

}  // namespace tapearc
