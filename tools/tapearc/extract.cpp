// -x: a file volume into the folder DIR, or an image volume into a file.
#include "tools/tapearc/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/dos_stamps.h"
#include "formats/file_lock.h"
#include "formats/hard_links.h"

namespace tapearc {

namespace {

struct Pattern {
    std::string text;
    std::string folder;  // without the root backslash; "" for every folder
    std::string spec;
    bool used = false;
};

Pattern make_pattern(const std::string& text) {
    Pattern p;
    p.text = text;
    std::string s = text;
    std::replace(s.begin(), s.end(), '/', '\\');
    const size_t cut = s.rfind('\\');
    if (cut == std::string::npos) {
        p.spec = s;
        return p;
    }
    p.folder = s.substr(0, cut);
    p.spec = s.substr(cut + 1);
    if (p.spec.empty()) p.spec = "*.*";
    // For a folder of backslashes only, the search gives npos and the erase clears it all.
    p.folder.erase(0, p.folder.find_first_not_of('\\'));
    return p;
}

bool selects(const Pattern& p, const FileRecord& e) {
    const std::string dir = e.directory[0] ? e.directory + 1 : e.directory;
    if (!p.folder.empty()) {
        if (dir.compare(0, p.folder.size(), p.folder) != 0) return false;
        if (dir.size() > p.folder.size() && dir[p.folder.size()] != '\\') return false;
    }
    return match_file_spec(e.name, p.spec.c_str()) != 0;
}

// Writes one record's file into the folder in hand: the data goes to a new
// file beside the target first, which takes the target's place only when it
// is complete, so a failure never leaves a part-written file.
class FileWriter {
public:
    FileWriter(Drive& d, Report& r) : drive_(d), report_(r) {}
    bool begin(const FileRecord& e, const std::string& shown) {
        shown_ = shown;
        // A name DOS cannot see; one left by a run that was killed is passed by.
        static unsigned counter = 0;
        for (int tries = 0; tries < 100; ++tries) {
            temp_ = ".tapearc-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
            fd_ = openat(drive_.folder(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        if (fd_ < 0) {
            report_.error(shown_ + ": " + std::strerror(errno));
            return false;
        }
        entry_ = e;
        failed_ = false;
        return true;
    }
    bool write(const uint8_t* p, size_t n) {
        buf_.insert(buf_.end(), p, p + n);
        return buf_.size() < kChunkBytes || flush();
    }
    // Ends the file: true when it stands complete under its name.
    bool end(bool data_ok) {
        if (fd_ < 0) return false;
        bool ok = data_ok && flush();
        if (ok) {
            const time_t t = formats::dos_stamp_host_time(entry_.time, entry_.date);
            const struct timespec times[2] = {{t, 0}, {t, 0}};
            futimens(fd_, times);
            set_host_attributes(fd_, entry_.attributes);
        }
        if (close(fd_) != 0 && ok) {
            report_.error(shown_ + ": " + std::strerror(errno));
            ok = false;
        }
        fd_ = -1;
        buf_.clear();
        Fcb f;
        formats::dosname::host_name_to_dos(entry_.name, &f);
        const std::string* existing = drive_.listing().find(f);
        const std::string target = existing ? *existing : formats::dosname::to_name(f);
        if (ok && renameat(drive_.folder(), temp_.c_str(), drive_.folder(), target.c_str()) != 0) {
            report_.error(shown_ + ": " + std::strerror(errno));
            ok = false;
        }
        if (!ok) unlinkat(drive_.folder(), temp_.c_str(), 0);
        else if (!existing) drive_.listing().names[f] = target;
        return ok;
    }

private:
    // Repeats partial writes until the buffer is out. failed_ stays set until the next begin, so a
    // failure is reported once per file and later calls just return false.
    bool flush() {
        if (failed_) return false;
        size_t done = 0;
        while (done < buf_.size()) {
            const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                report_.error(shown_ + ": " + std::strerror(n < 0 ? errno : ENOSPC));
                failed_ = true;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        buf_.clear();
        return true;
    }

    Drive& drive_;
    Report& report_;
    std::string shown_, temp_;
    FileRecord entry_{};
    int fd_ = -1;
    bool failed_ = false;
    std::vector<uint8_t> buf_;
};

// The volume's sectors from the start of FILE. A regular file is left
// exactly as long as what the volume holds, whatever it held before; a
// device is written in place and keeps its size. Either is written where it
// lies: it is held as a launcher holds an image, and a file with a second
// name is refused.
int extract_image(const Options& o, Report& r, Tape& t, Progress& progress) {
    const int fd = ::open(o.image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    struct stat st{};
    std::string why;
    if (fd < 0 || fstat(fd, &st) != 0) why = o.image + ": " + std::strerror(errno);
    else if (!formats::lock_file(fd, o.image, formats::LockMode::Exclusive, why)) {}
    else if (S_ISREG(st.st_mode) && st.st_nlink > 1) why = formats::hard_link_refusal(o.image, st.st_nlink);
    if (!why.empty()) {
        r.error(why);
        if (fd >= 0) close(fd);
        return r.status;
    }
    uint8_t block[kBlockBytes];
    uint64_t sector = 0;
    bool ok = true;
    while (t.volumes->next_sector(block) > 0) {
        if (pwrite(fd, block, kBlockBytes, static_cast<off_t>(sector * kBlockBytes)) != kBlockBytes) {
            r.error(o.image + ": sector " + std::to_string(sector) + ": " + std::strerror(errno));
            ok = false;
            break;
        }
        ++sector;
        progress.add(kBlockBytes);
    }
    if (S_ISREG(st.st_mode) && ftruncate(fd, static_cast<off_t>(sector * kBlockBytes)) != 0 && ok) {
        r.error(o.image + ": " + std::strerror(errno));
        ok = false;
    }
    if (close(fd) != 0 && ok) r.error(o.image + ": " + std::strerror(errno));
    if (o.verbose) r.out << o.image << ": " << sector << " sectors\n";
    return r.status;
}

}  // namespace

int extract(const Options& o, Report& r) {
    Tape t;
    VolumeHeader v;
    if (!find_volume(o, r, t, o.operands[0], v)) return r.status;
    Progress progress(r.err, o.progress);
    if (!o.image.empty()) {
        if (v.type != VOLUME_TYPE_IMAGE) {
            r.error(std::string(v.name) + ": a file volume; extract it without --image");
            return r.status;
        }
        return extract_image(o, r, t, progress);
    }
    if (v.type != VOLUME_TYPE_FILE) {
        r.error(std::string(v.name) + ": an image volume; extract it with --image FILE");
        return r.status;
    }
    std::vector<Pattern> patterns;
    for (size_t i = 1; i < o.operands.size(); ++i) patterns.push_back(make_pattern(o.operands[i]));
    // DIR is held as a launcher holds a DOS drive's folder, so nothing is
    // extracted into a running machine's drive, nor beside another extraction.
    formats::FolderLocks held;
    std::string why;
    if (!held.add(o.dir, why) || !held.lock(why)) {
        r.error(why);
        return r.status;
    }
    Drive drive(r);
    if (!drive.open(o.dir)) return r.status;
    FileWriter writer(drive, r);
    uint8_t block[kBlockBytes];
    uint64_t record = 0;
    int got;
    while ((got = t.volumes->next_record(block)) > 0) {
        ++record;
        FileRecord e;
        const bool safe = safe_entry(r, block, record, e);
        const std::string shown = printable(dos_full_name(e));
        bool wanted = safe && patterns.empty();
        for (Pattern& p : patterns)
            if (safe && selects(p, e)) wanted = p.used = true;
        if (wanted && !drive.enter(e.directory, true)) wanted = false;
        if (wanted && !writer.begin(e, shown)) wanted = false;
        const bool data_ok = t.volumes->data(e.size, shown, [&](const uint8_t* p, size_t n) {
            progress.add(n);
            return !wanted || writer.write(p, n);
        });
        if (wanted) {
            progress.add(0, 1);
            if (writer.end(data_ok) && o.verbose) {
                progress.done();
                r.out << shown << '\n' << std::flush;
            }
        }
        if (!data_ok) return r.status;
    }
    for (const Pattern& p : patterns)
        if (!p.used && got == 0) r.error(p.text + ": no file of the volume matches");
    return r.status;
}

}  // namespace tapearc
