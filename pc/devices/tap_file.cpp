/*
 * Keeps a SIMH tape image in a regular file and moves over it object by object. A filemark is one
 * zero word; a record is its data between two equal words that carry its length, so it can be
 * crossed from either side. `pos_` and `objects_`, the count of objects before it, move together.
 * Words are read through one cached window of the file, and `end_` remembers where the data were
 * found to end. Every change to the file drops both first, and a write cuts off whatever lay
 * behind the position before it adds its frames.
 */
#include "pc/devices/tap_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pc {

namespace {

namespace tap = formats::simh_tap;

// The object a record's opening or closing word stands for.
TapFile::Object record_object(tap::Word w) {
    return w == tap::Word::BadRecord ? TapFile::Object::BadRecord : TapFile::Object::Record;
}

// Bytes of the whole objects at the start of `frames` (a run as TapRun
// frames it) that lie within its first `bytes`, and how many objects they are.
uint64_t whole_objects_within(std::span<const uint8_t> frames, uint64_t bytes, uint64_t& objects) {
    uint64_t at = 0;
    objects = 0;
    for (;;) {
        const tap::WordMeaning m = tap::decode_word(tap::get_word(&frames[at]));
        const uint64_t next = at + (m.word == tap::Word::Filemark ? tap::kWordBytes : tap::frame_bytes(m.length));
        if (next > bytes) return at;
        at = next;
        ++objects;
        if (at == frames.size()) return at;
    }
}

}  // namespace

std::unique_ptr<TapFile> TapFile::open(const std::string& path, bool read_only, std::string& error) {
    std::unique_ptr<TapFile> t(new TapFile());
    t->path_ = path;
    int fd = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    // Only a writable open creates a missing file; a read-only one fails with the host's error.
    if (fd < 0 && errno == ENOENT && !read_only) fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM) && !read_only) {
        // A file we may only read is a write-protected cartridge. EPERM: its
        // flags forbid writing (chattr +i), even to root.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        read_only = true;
    }
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st{};
    // `size_` comes from `st_size`, which tells the length of a regular file but not of a device
    // or pipe.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        ::close(fd);
        return nullptr;
    }
    // `fd_` is set only after the checks, so on the failure path above the file is closed once,
    // there and not in the destructor.
    t->fd_ = fd;
    t->read_only_ = read_only;
    t->size_ = static_cast<uint64_t>(st.st_size);
    return t;
}

TapFile::~TapFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The window and `end_` stay, since they describe the file and not the position.
void TapFile::rewind() {
    pos_ = 0;
    objects_ = 0;
}

// All or nothing: short reads are continued and interrupted ones repeated, but the file ending
// before `n` bytes counts as failure. `host_reads_` counts each call to the host, repeats
// included.
bool TapFile::pread_all(void* out, size_t n, uint64_t at) {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        ++host_reads_;
        const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        at += static_cast<uint64_t>(got);
    }
    return true;
}

bool TapFile::load_window(uint64_t at) {
    if (window_.size() != kWindowBytes) window_.resize(kWindowBytes);
    // Emptied before the read: a failed read may leave new bytes in the buffer, which must not
    // pass for those at the old `window_at_`.
    window_len_ = 0;
    if (at >= size_) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, size_ - at));
    if (!pread_all(window_.data(), n, at)) return false;
    window_at_ = at;
    window_len_ = n;
    return true;
}

bool TapFile::read_word(uint64_t at, uint32_t& word) {
    if (at + kWordBytes > size_) return false;
    if (window_len_ == 0 || at < window_at_ || at + kWordBytes > window_at_ + window_len_) {
        // Going backward, the window ends at the word, so the next ones are in it too.
        uint64_t start = at;
        // With a window of 1000 bytes, say, stepping back to a word at 5000 starts it at 4004, so
        // it covers 4004 to 5003. Near the start of the file it begins at 0.
        if (window_len_ != 0 && at < window_at_) start = at + kWordBytes > kWindowBytes ? at + kWordBytes - kWindowBytes : 0;
        if (!load_window(start)) return false;
    }
    word = tap::get_word(&window_[static_cast<size_t>(at - window_at_)]);
    return true;
}

// Counts the filemarks in a row from `at`, up to `max`, without moving the position. Holes are
// counted by arithmetic, so a long run of filemarks in a sparse file costs few reads.
uint64_t TapFile::zero_words_from(uint64_t at, uint64_t max) {
    uint64_t n = 0;
    while (n < max && at + kWordBytes <= size_) {
        // A hole reads as zeros: as many words as lie wholly inside it.
        const off_t data = ::lseek(fd_, static_cast<off_t>(at), SEEK_DATA);
        // ENXIO means no data follows, so the hole reaches the end of the file. On any other error
        // the place is taken as data and read, which is slower but gives the same count.
        const uint64_t data_at = data < 0 ? (errno == ENXIO ? size_ : at) : static_cast<uint64_t>(data);
        if (data_at > at) {
            // From 4098 with data starting at 8192, 4094 / 4 gives 1023 words. The two bytes left
            // belong to a word that crosses into the data, so `words` is 0 next time and the
            // window decides.
            const uint64_t words = std::min(max - n, (std::min(data_at, size_) - at) / kWordBytes);
            if (words > 0) {
                n += words;
                at += words * kWordBytes;
                continue;
            }
        }
        // Data: look through the window from here.
        if (!load_window(at)) return n;
        size_t i = 0;
        while (n < max && i + kWordBytes <= window_len_ && tap::get_word(&window_[i]) == kFilemarkWord) {
            ++n;
            i += kWordBytes;
        }
        at += i;
        // A whole word left in the window means the run ended or `max` was reached. Otherwise the
        // window ran out, and the next round loads from the first unread byte; the test for `i ==
        // 0` rules out a round without progress.
        if (i + kWordBytes <= window_len_ || i == 0) return n;  // met something else (or the file's end)
    }
    return n;
}

uint64_t TapFile::skip_filemarks_forward(uint64_t max) {
    const uint64_t n = zero_words_from(pos_, max);
    pos_ += n * kWordBytes;
    objects_ += n;
    return n;
}

// `pos_` lies between objects, so the word before it is a filemark, a record's closing word or a
// gap, never record data. A gap stops the count here, whereas `space_backward` crosses it.
uint64_t TapFile::skip_filemarks_backward(uint64_t max) {
    uint64_t n = 0;
    uint32_t word = 1;
    while (n < max && pos_ >= kWordBytes && read_word(pos_ - kWordBytes, word) && word == kFilemarkWord) {
        pos_ -= kWordBytes;
        if (objects_ > 0) --objects_;
        ++n;
    }
    return n;
}

TapFile::Found TapFile::space_to_end() {
    for (;;) {
        if (end_) {
            pos_ = end_->at;
            objects_ = end_->objects;
            return {Object::EndOfData, 0};
        }
        // Runs of filemarks go in bulk; `read_forward` then takes one object without copying its
        // data. On reaching the end it also sets `end_`, so the next call jumps straight there.
        // Damage stops the search in front of the damaged place.
        skip_filemarks_forward(UINT64_MAX);
        const Found f = read_forward({});
        if (f.object == Object::EndOfData || f.object == Object::Damaged) return f;
    }
}

// Looks at the first object from `at` on, stepping over erase gaps, and leaves the position alone.
// `next` is set only when a filemark or record is found, to the byte behind it.
TapFile::Found TapFile::examine(uint64_t at, std::span<uint8_t> out, uint64_t& next) {
    for (;;) {
        if (at >= size_) return {Object::EndOfData, 0};
        uint32_t word = 0;
        if (!read_word(at, word)) return {Object::Damaged, 0};  // a word cut short
        const tap::WordMeaning m = tap::decode_word(word);
        switch (m.word) {
            case tap::Word::Filemark: next = at + kWordBytes; return {Object::Filemark, 0};
            case tap::Word::EraseGap: at += kWordBytes; continue;
            case tap::Word::EndOfMedium: return {Object::EndOfData, 0};
            case tap::Word::Invalid: return {Object::Damaged, 0};
            case tap::Word::Record:
            case tap::Word::BadRecord: break;
        }
        if (m.length == 0) return {Object::Damaged, 0};  // an error flag on nothing
        const uint64_t trailer = at + tap::closing_word_at(m.length);
        uint32_t tail = 0;
        // The whole words are compared, flags included. A 512-byte record at 1000 has its closing
        // word at 1516, and `next` becomes 1520.
        if (!read_word(trailer, tail) || tail != word) return {Object::Damaged, 0};
        // A short `out` gets the first bytes only, while the full length is still returned, so the
        // caller can tell that the sizes differ.
        const size_t copy = std::min<size_t>(out.size(), m.length);
        const uint64_t data = at + kWordBytes;
        // Reading the closing word may have moved the window beyond the data. The data then come
        // straight from the file, and the window stays where the next object's words are likely to
        // be.
        if (copy > 0 && data >= window_at_ && data + copy <= window_at_ + window_len_) {
            std::memcpy(out.data(), &window_[static_cast<size_t>(data - window_at_)], copy);
        } else if (copy > 0 && !pread_all(out.data(), copy, data)) {
            return {Object::Damaged, 0};
        }
        next = trailer + kWordBytes;
        return {record_object(m.word), m.length};
    }
}

void TapFile::read_ahead(uint64_t bytes) {
    const uint64_t want = std::min<uint64_t>({bytes, kWindowBytes, size_ > pos_ ? size_ - pos_ : 0});
    if (want == 0 || (window_len_ != 0 && pos_ >= window_at_ && pos_ + want <= window_at_ + window_len_)) return;
    // The result can be ignored: a failed load leaves the window empty, and the read that needs
    // the bytes tries again and reports the failure.
    load_window(pos_);
}

TapFile::Found TapFile::peek_forward() {
    uint64_t next = pos_;
    return examine(pos_, {}, next);
}

TapFile::Found TapFile::read_forward(std::span<uint8_t> out) {
    uint64_t next = pos_;
    const Found f = examine(pos_, out, next);
    if (f.object == Object::Record || f.object == Object::BadRecord || f.object == Object::Filemark) {
        pos_ = next;
        ++objects_;
    } else if (f.object == Object::EndOfData) {
        // The end is noted at `pos_`, in front of any erase gap just stepped over, so a later
        // write there replaces the gap too.
        end_ = End{pos_, objects_};
    }
    return f;
}

TapFile::Found TapFile::space_backward() {
    // Gaps are crossed with `at` alone, so damage found behind them leaves `pos_` where it was.
    uint64_t at = pos_;
    for (;;) {
        if (at == 0) {
            pos_ = 0;
            objects_ = 0;
            return {Object::Beginning, 0};
        }
        uint32_t word = 0;
        if (at < kWordBytes || !read_word(at - kWordBytes, word)) return {Object::Damaged, 0};
        const tap::WordMeaning m = tap::decode_word(word);
        switch (m.word) {
            case tap::Word::EraseGap: at -= kWordBytes; continue;
            case tap::Word::Filemark:
                pos_ = at - kWordBytes;
                if (objects_ > 0) --objects_;
                return {Object::Filemark, 0};
            case tap::Word::EndOfMedium:
            case tap::Word::Invalid: return {Object::Damaged, 0};
            case tap::Word::Record:
            case tap::Word::BadRecord: break;
        }
        const uint64_t frame = record_size_bytes(m.length);
        uint32_t head = 0;
        // `frame > at` must come before the subtraction, which would wrap. From 1520, a closing
        // word for 512 bytes gives a frame of 520 and an opening word at 1000.
        if (m.length == 0 || frame > at || !read_word(at - frame, head) || head != word)
            return {Object::Damaged, 0};
        pos_ = at - frame;
        if (objects_ > 0) --objects_;
        return {record_object(m.word), m.length};
    }
}

// `size_` changes only when the host has cut the file. `pos_` is not touched, so callers cut at or
// behind it.
bool TapFile::cut_at(uint64_t at) {
    forget_window();
    end_.reset();
    ++host_writes_;
    if (::ftruncate(fd_, static_cast<off_t>(at)) != 0) return false;
    size_ = at;
    return true;
}

bool TapFile::cut_behind_position() { return size_ <= pos_ || cut_at(pos_); }

// Returns how many objects of the run are whole on the tape, and the position ends behind the last
// of them.
uint64_t TapFile::write(const TapRun& run) {
    // Cut first, then write: a run that stops in between leaves the tape
    // ending at the position, never old objects behind half a new one.
    if (run.empty()) return 0;
    if (read_only_ || !cut_behind_position()) return 0;
    forget_window();
    end_.reset();
    const std::span<const uint8_t> frames(run.frames_);
    uint64_t put = 0;
    while (put < frames.size()) {
        ++host_writes_;
        const ssize_t n = ::pwrite(fd_, frames.data() + put, frames.size() - put, static_cast<off_t>(pos_ + put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<uint64_t>(n);
    }
    uint64_t objects = run.objects();
    uint64_t kept = put;
    if (put < frames.size()) {
        // Keep what reached the file whole; the rest of it goes, so the
        // tape ends behind the last whole object. Should the host refuse
        // even that, the part is left for a reader to find damaged.
        kept = whole_objects_within(frames, put, objects);
        // Set to what really reached the file before the cut is tried: if the cut fails, `size_`
        // still tells the true length, and `end_` stays unset below because bytes remain behind
        // `pos_`.
        size_ = pos_ + put;
        if (kept < put) cut_at(pos_ + kept);
    }
    pos_ += kept;
    size_ = std::max(size_, pos_);
    objects_ += objects;
    if (size_ == pos_) end_ = End{pos_, objects_};  // nothing is left behind what was written
    return objects;
}

bool TapFile::write_record(std::span<const uint8_t> data) {
    // An empty record would have a length word of zero, which reads as a filemark.
    if (data.empty() || data.size() > kMaxRecordBytes) return false;
    TapRun run;
    run.add_record(data);
    return write(run) == 1;
}

bool TapFile::write_filemark() {
    TapRun run;
    run.add_filemark();
    return write(run) == 1;
}

bool TapFile::erase_to_end() {
    if (read_only_ || !cut_behind_position()) return false;
    // The cut may have dropped `end_`; the position is now the end, so `space_to_end` needs no
    // search.
    end_ = End{pos_, objects_};
    return true;
}

// `data` must hold 1 to `kMaxRecordBytes` bytes, as `write_record` ensures for its own run.
void TapRun::add_record(std::span<const uint8_t> data) {
    const size_t at = frames_.size();
    frames_.resize(at + tap::frame_bytes(static_cast<uint32_t>(data.size())));
    // The address is taken after the resize, which may move the buffer.
    tap::put_record(data, &frames_[at]);
    ++objects_;
}

void TapRun::add_filemark() {
    const size_t at = frames_.size();
    frames_.resize(at + tap::kWordBytes);
    tap::put_word(&frames_[at], tap::kFilemarkWord);
    ++objects_;
}

void TapRun::clear() {
    frames_.clear();
    objects_ = 0;
}

}  // namespace pc
