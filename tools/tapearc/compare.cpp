// -d: a file volume against the folder DIR, or an image volume against a file.
#include "tools/tapearc/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/file_lock.h"

namespace tapearc {

namespace {

// A host file read front to back in large pieces, for comparing it block by
// block with the tape.
class ChunkReader {
public:
    // The descriptor may be -1 as long as next is not called; nothing is read before that.
    explicit ChunkReader(int fd) : fd_(fd), buf_(kChunkBytes) {}
    // The next `n` bytes; fewer at the end of the file; -1 on a read error.
    ssize_t next(size_t n, const uint8_t** p) {
        // Keeps the unread rest by moving it to the front, then refills behind it. The pointer
        // handed out earlier is therefore good only until the next call, and n must not exceed
        // kChunkBytes. A file of 700 bytes asked for 512 at a time gives 512, then 188, then 0.
        if (have_ - used_ < n && !eof_) {
            std::memmove(buf_.data(), buf_.data() + used_, have_ - used_);
            have_ -= used_;
            used_ = 0;
            while (have_ < n && !eof_) {
                const ssize_t got = read(fd_, buf_.data() + have_, buf_.size() - have_);
                // A signal interrupted the read before it got any data; try again.
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return -1;
                if (got == 0) eof_ = true;
                have_ += static_cast<size_t>(got);
            }
        }
        const size_t k = std::min(n, have_ - used_);
        *p = buf_.data() + used_;
        used_ += k;
        return static_cast<ssize_t>(k);
    }

private:
    int fd_;
    std::vector<uint8_t> buf_;
    size_t have_ = 0, used_ = 0;
    bool eof_ = false;
};

// The volume's sectors against the start of FILE; a regular file must also
// end where the volume does (a device is as large as it is).
int compare_image(const Options& o, Report& r, Tape& t) {
    const int fd = ::open(o.image.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    std::string why;
    if (fd < 0 || fstat(fd, &st) != 0) why = o.image + ": " + std::strerror(errno);
    else formats::lock_file(fd, o.image, formats::LockMode::Shared, why);  // not while a machine writes it
    // Failures of open, fstat and the lock all arrive here through why; after the latter two the
    // descriptor is open and has to be closed.
    if (!why.empty()) {
        r.error(why);
        if (fd >= 0) close(fd);
        return r.status;
    }
    uint8_t block[kBlockBytes];
    const uint8_t* disk = nullptr;
    ChunkReader image(fd);
    uint64_t sector = 0, mismatched = 0, shown = 0;
    bool short_image = false;
    while (t.volumes->next_sector(block) > 0) {
        // Once the image has ended, the tape is still read to the end of the volume, so that
        // sector becomes the volume's full size for the totals below.
        const ssize_t n = short_image ? 0 : image.next(kBlockBytes, &disk);
        // With 3 matching sectors in the image and 5 in the volume, the end is reported once, at
        // sector 3, and the total is 2 of 5 sectors differing.
        if (n != kBlockBytes) {
            if (!short_image) r.out << o.image << ": ends at sector " << sector << ", before the volume does\n";
            short_image = true;
            ++mismatched;
        } else if (std::memcmp(block, disk, kBlockBytes) != 0) {
            ++mismatched;
            // Names the first 10 differing sectors; the rest go into the total alone.
            if (++shown <= 10) r.out << o.image << ": sector " << sector << " differs\n";
        }
        ++sector;
    }
    close(fd);
    const uint64_t volume_bytes = sector * kBlockBytes;
    // The size is checked for regular files alone, because st_size does not give the capacity of a
    // block device.
    const bool longer = S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > volume_bytes;
    if (longer) {
        r.out << o.image << ": " << st.st_size << " bytes, longer than the volume's " << volume_bytes << "\n";
        r.differs();
    }
    if (mismatched) {
        r.out << o.image << ": " << mismatched << " of " << sector << " sectors differ\n";
        r.differs();
    } else if (o.verbose && !longer) {
        r.out << o.image << ": " << sector << " sectors match\n";
    }
    return r.status;
}

// Compares one record's data with the host file; the text of the
// difference, or "" when they are the same.
std::string compare_file(Drive& drive, VolumeReader& vr, const FileRecord& e, const std::string& shown,
                         bool& tape_ok) {
    int fd = -1;
    struct stat st{};
    Fcb f;
    // Enters without make, so a comparison creates no folders. The name is looked up in its DOS
    // form, which finds a host file spelled in another case.
    if (drive.enter(e.directory, false) && formats::dosname::host_name_to_dos(e.name, &f)) {
        if (const std::string* host = drive.listing().find(f)) {
            const std::string rel = drive.folder_rel().empty() ? *host : drive.folder_rel() + "/" + *host;
            fd = open_beneath(drive.root(), rel, O_RDONLY | O_NONBLOCK);  // never wait on a FIFO
            // A folder, FIFO or device under the file's name counts as not found.
            if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
                close(fd);
                fd = -1;
            }
        }
    }
    std::string diff;
    if (fd < 0) diff = "not found";
    else if (static_cast<uint64_t>(st.st_size) != e.size)
        diff = "size differs (" + std::to_string(e.size) + " bytes on the tape, " + std::to_string(st.st_size) +
               " on disk)";
    ChunkReader file(fd);
    // Called even when the difference is already known, because the tape has to get past this
    // record's data before the next record can be read. tape_ok speaks of the tape, the returned
    // text of the host file.
    tape_ok = vr.data(e.size, shown, [&](const uint8_t* p, size_t n) {
        // After the first difference no more of the host file is read.
        if (!diff.empty()) return false;
        const uint8_t* disk = nullptr;
        const ssize_t got = file.next(n, &disk);
        // Fewer bytes than asked for means the file shrank after its size was taken; that counts
        // as different contents.
        if (got < 0) diff = std::string("cannot be read: ") + std::strerror(errno);
        else if (static_cast<size_t>(got) != n || std::memcmp(disk, p, n) != 0) diff = "contents differ";
        return diff.empty();
    });
    if (fd >= 0) close(fd);
    return diff;
}

}  // namespace

int compare(const Options& o, Report& r) {
    Tape t;
    VolumeHeader v;
    // Leaves the tape behind the volume's header, where both kinds of comparison start reading.
    if (!find_volume(o, r, t, o.operands[0], v)) return r.status;
    if (!o.image.empty()) {
        if (v.type != VOLUME_TYPE_IMAGE) {
            r.error(std::string(v.name) + ": a file volume; compare it without --image");
            return r.status;
        }
        return compare_image(o, r, t);
    }
    if (v.type != VOLUME_TYPE_FILE) {
        r.error(std::string(v.name) + ": an image volume; compare it with --image FILE");
        return r.status;
    }
    Drive drive(r);
    if (!drive.open(o.dir)) return r.status;
    Progress progress(r.err, o.progress);
    uint8_t block[kBlockBytes];
    uint64_t record = 0, ok = 0, fail = 0, missing = 0;
    while (t.volumes->next_record(block) > 0) {
        ++record;
        FileRecord e;
        const bool safe = safe_entry(r, block, record, e);
        const std::string shown = printable(dos_full_name(e));
        bool tape_ok = true;
        if (!safe) {
            // A record with a refused name is not looked up on the host and enters none of the
            // three counts; its data is declined so that the loop can go on.
            tape_ok = t.volumes->data(e.size, shown, [](const uint8_t*, size_t) { return false; });
        } else {
            const std::string diff = compare_file(drive, *t.volumes, e, shown, tape_ok);
            // When the tape itself fails, the record is neither counted nor printed, whatever the
            // host file looked like.
            if (!tape_ok) break;
            progress.add(e.size, 1);
            if (diff.empty()) {
                ++ok;
                if (o.verbose) {
                    progress.done();
                    r.out << shown << ": Ok.\n" << std::flush;
                }
            } else {
                progress.done();
                // Relies on the exact text compare_file returns for a missing file; changing it
                // there would count missing files as failed.
                ++(diff == "not found" ? missing : fail);
                r.out << shown << ": " << diff << '\n';
                r.differs();
            }
        }
        if (!tape_ok) break;
    }
    // Also reached after a break, in which case the totals cover the records compared up to there.
    if (o.verbose) {
        r.out << ok << " File(s) ok.\n";
        if (fail) r.out << fail << " File(s) fail.\n";
        if (missing) r.out << missing << " File(s) not found.\n";
    }
    return r.status;
}

}  // namespace tapearc
