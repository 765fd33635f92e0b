/*
 * Keeps a host file open as a disk and moves whole sectors between it and the caller's buffer.
 * Opening settles the descriptor, size and geometry once, and later transfers rely on them. Reads
 * and writes each cut the request down to a run that can be served, pass it to one shared transfer
 * loop, and succeed only if the sectors moved equal the sectors asked for.
 */
#include "pc/devices/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pc {

std::unique_ptr<DiskImage> DiskImage::open(const std::string& path, std::optional<Chs> geometry,
                                           uint64_t create_bytes, std::string& error) {
    // Each early return below destroys this object, and its destructor closes the descriptor if
    // one was opened.
    std::unique_ptr<DiskImage> d(new DiskImage());
    d->path_ = path;
    int flags = O_RDWR | O_CLOEXEC;
    if (create_bytes) flags |= O_CREAT;
    d->fd_ = ::open(path.c_str(), flags, 0644);
    // EPERM: the file's flags forbid writing (chattr +i), even to root.
    if (d->fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        d->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        d->read_only_ = true;
    }
    if (d->fd_ < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st{};
    if (fstat(d->fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    // Only an empty file is grown, so an image that already has contents keeps its size whatever
    // `create_bytes` says.
    if (st.st_size == 0 && create_bytes) {
        if (ftruncate(d->fd_, static_cast<off_t>(create_bytes)) != 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        st.st_size = static_cast<off_t>(create_bytes);
    }
    d->size_bytes_ = static_cast<uint64_t>(st.st_size);
    if (d->size_bytes_ < kSectorBytes) {
        error = "image holds no whole sector";
        return nullptr;
    }
    d->geometry_ = geometry ? *geometry : hard_disk_geometry(d->size_bytes_);
    if (d->geometry_.total() > d->sector_count()) {
        error = "image is shorter than its geometry";
        return nullptr;
    }
    return d;
}

DiskImage::~DiskImage() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// The whole of `bytes` at `offset`, in as many host calls as it takes; the
// bytes that made it, in whole sectors.
template <class Io, class Buf>
uint64_t whole(Io io, int fd, Buf p, uint64_t bytes, uint64_t offset) {
    uint64_t moved = 0;
    while (moved < bytes) {
        const ssize_t n = io(fd, p + moved, bytes - moved, static_cast<off_t>(offset + moved));
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file; without this stop the loop would never finish.
        if (n <= 0) break;
        moved += static_cast<uint64_t>(n);
    }
    return moved / DiskImage::kSectorBytes;
}

}  // namespace

bool DiskImage::read(uint64_t lba, uint32_t count, void* out, uint32_t* done) {
    // The inner max keeps `end` from falling below `lba`, so the run can't wrap. With 100 sectors,
    // 5 from 98 gives a run of 2, and 5 from 120 gives 0.
    uint64_t end = std::min<uint64_t>(lba + count, std::max(lba, sector_count()));
    if (auto bad = unreadable_.lower_bound(lba); bad != unreadable_.end()) end = std::min(end, std::max(lba, *bad));
    const auto run = static_cast<uint32_t>(end - lba);
    const auto got = static_cast<uint32_t>(
        whole(::pread, fd_, static_cast<uint8_t*>(out), uint64_t{run} * kSectorBytes, lba * kSectorBytes));
    reads_ += got;
    if (done) *done = got;
    return got == count;
}

bool DiskImage::write(uint64_t lba, uint32_t count, const void* in, uint32_t* done) {
    // Unreadable marks are not consulted here: such a sector takes writes yet still fails reads.
    const auto run = read_only_ ? 0u : static_cast<uint32_t>(std::min<uint64_t>(lba + count, std::max(lba, sector_count())) - lba);
    const auto put = static_cast<uint32_t>(
        whole(::pwrite, fd_, static_cast<const uint8_t*>(in), uint64_t{run} * kSectorBytes, lba * kSectorBytes));
    writes_ += put;
    if (done) *done = put;
    return put == count;
}

}  // namespace pc
