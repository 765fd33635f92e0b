// The five commands of tapearc over the volumes of a .tap file.
#include "tools/tapearc/tapearc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "host/launcher/options.h"
#include "pc/devices/disk_image.h"
#include "tools/tapearc/host_dos.h"
#include "tools/tapearc/layout.h"
#include "tools/tapearc/report.h"
#include "tools/tapearc/tap_stream.h"
#include "tools/tapearc/volumes.h"
#include "tools/tapearc/walk.h"

namespace tapearc {

namespace {

constexpr size_t kChunkBytes = 1 << 20;

// ---- Text ----

// A tape field shown on a terminal: what is not printable ASCII as '?'.
std::string printable(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return out;
}

// 03-07-94, as the tape utility's listing shows a date.
std::string list_date(uint16_t date) {
    char b[16];
    std::snprintf(b, sizeof b, "%02u-%02u-%02u", (date >> 5) & 0x0F, date & 0x1F, ((date >> 9) + 80) % 100);
    return b;
}

// " 1:05p", as the tape utility's listing shows a time.
std::string list_time(uint16_t time) {
    const unsigned hour = time >> 11;
    const unsigned h12 = hour % 12 == 0 ? 12 : hour % 12;
    char b[16];
    std::snprintf(b, sizeof b, "%2u:%02u%c", h12, (time >> 5) & 0x3F, hour < 12 ? 'a' : 'p');
    return b;
}

std::string iso_stamp(uint16_t time, uint16_t date) {
    char b[32];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u", (date >> 9) + 1980, (date >> 5) & 0x0F, date & 0x1F,
                  time >> 11, (time >> 5) & 0x3F);
    return b;
}

std::string rhsa(uint8_t a) {
    std::string s = "----";
    if (a & kAttrReadOnly) s[0] = 'r';
    if (a & kAttrHidden) s[1] = 'h';
    if (a & kAttrSystem) s[2] = 's';
    if (a & kAttrArchive) s[3] = 'a';
    return s;
}

std::string geometry_text(const Volume& v) {
    return std::to_string(v.cylinders) + "," + std::to_string(v.heads) + "," + std::to_string(v.sectors);
}

std::string dos_full_name(const Entry& e) {
    std::string s = e.directory;
    if (s.empty() || s.back() != '\\') s += '\\';
    return s + e.name;
}

// The heading and one line per volume, in the columns of the tape utility's
// volume list; the content column holds the whole selection text, and an
// image volume's geometry.
constexpr const char* kVolumeHeading = "ID   NAME         DATE     TIME   TYPE  CONTENT";

std::string volume_line(const Volume& v) {
    char b[64];
    std::snprintf(b, sizeof b, "%4u %-11s  %s %s %s ", v.id, printable(v.name.substr(0, 11)).c_str(),
                  list_date(v.date).c_str(), list_time(v.time).c_str(), v.type == kFileVolume ? "File " : "Image");
    std::string line = b + printable(v.type == kFileVolume ? v.selection : geometry_text(v));
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// ---- Finding a volume ----

struct Tape {
    TapReader reader;
    std::unique_ptr<VolumeReader> volumes;
};

bool open_tape(const Options& o, Report& r, Tape& t) {
    std::string why;
    if (!t.reader.open(o.tape, why)) {
        r.error(why);
        return false;
    }
    t.volumes = std::make_unique<VolumeReader>(t.reader, r);
    return true;
}

// Walks the headers to the volume named `name`; false (reported) when it is
// not on the tape or of a type nothing here reads.
bool find_volume(const Options& o, Report& r, Tape& t, const std::string& name, Volume& v) {
    if (!open_tape(o, r, t)) return false;
    int got;
    while ((got = t.volumes->next_volume(v)) > 0) {
        if (v.name != name) continue;
        if (v.type == kFileVolume || v.type == kImageVolume) return true;
        r.error(name + ": a volume of type " + std::to_string(v.type) + ", neither files nor an image");
        return false;
    }
    if (got == 0) r.error(name + ": no such volume on " + o.tape);
    return false;
}

// ---- -t ----

void list_files(Report& r, VolumeReader& vr, const Volume& v) {
    uint8_t block[kBlockBytes];
    if (v.type != kFileVolume) {
        uint64_t sectors = 0;
        while (vr.next_sector(block) > 0) ++sectors;
        r.out << "image " << geometry_text(v) << ", " << sectors << " sectors\n";
        return;
    }
    int got;
    while ((got = vr.next_record(block)) > 0) {
        Entry e;
        decode_entry(block, e);
        char b[64];
        std::snprintf(b, sizeof b, "%s %10u %s ", rhsa(e.attributes).c_str(), e.size, iso_stamp(e.time, e.date).c_str());
        r.out << b << printable(dos_full_name(e)) << '\n';
        if (!vr.data(e.size, printable(dos_full_name(e)), [](const uint8_t*, size_t) { return true; })) return;
    }
}

int list(const Options& o, Report& r) {
    Tape t;
    if (!open_tape(o, r, t)) return r.status;
    const std::string only = o.operands.empty() ? std::string() : o.operands[0];
    bool found = false, heading = false;
    Volume v;
    int got;
    while ((got = t.volumes->next_volume(v)) > 0) {
        if (!only.empty() && v.name != only) continue;
        found = true;
        if (!heading) r.out << kVolumeHeading << '\n';
        heading = true;
        r.out << volume_line(v) << '\n';
        if (o.verbose || !only.empty()) list_files(r, *t.volumes, v);
        if (!only.empty()) break;
    }
    if (got == 0 && !only.empty() && !found) r.error(only + ": no such volume on " + o.tape);
    return r.status;
}

// ---- Patterns ----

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
    p.folder.erase(0, p.folder.find_first_not_of('\\'));
    return p;
}

bool selects(const Pattern& p, const Entry& e) {
    const std::string dir = e.directory.substr(std::min<size_t>(1, e.directory.size()));
    if (!p.folder.empty()) {
        if (dir.compare(0, p.folder.size(), p.folder) != 0) return false;
        if (dir.size() > p.folder.size() && dir[p.folder.size()] != '\\') return false;
    }
    return match_name(e.name, p.spec);
}

// ---- The target folder ----

// The DOS drive's folder DIR as extraction and comparison reach it: each DOS
// folder of a record is looked up level by level as DOS would see it, and
// every open stays beneath DIR.
class Drive {
public:
    Drive(Report& r) : report_(r) {}
    ~Drive() {
        close_folder();
        if (root_ >= 0) close(root_);
    }
    bool open(const std::string& dir) {
        root_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root_ < 0) report_.error(dir + ": " + std::strerror(errno));
        return root_ >= 0;
    }
    int root() const { return root_; }

    // Makes `dos_dir` ("\A\B") the folder in hand, creating missing levels when
    // `make`; false when it cannot (reported when `make`).
    bool enter(const std::string& dos_dir, bool make);
    int folder() const { return folder_; }
    const std::string& folder_rel() const { return rel_; }
    DosFolder& listing() { return listing_; }

private:
    void close_folder() {
        if (folder_ >= 0) close(folder_);
        folder_ = -1;
        text_.clear();
    }

    Report& report_;
    int root_ = -1;
    int folder_ = -1;
    std::string text_, rel_;
    DosFolder listing_;
};

bool Drive::enter(const std::string& dos_dir, bool make) {
    if (folder_ >= 0 && text_ == dos_dir) return true;
    close_folder();
    std::string rel;
    int fd = open_beneath(root_, "", O_RDONLY | O_DIRECTORY);
    size_t start = 1;
    while (fd >= 0 && start < dos_dir.size()) {
        size_t cut = dos_dir.find('\\', start);
        if (cut == std::string::npos) cut = dos_dir.size();
        const std::string part = dos_dir.substr(start, cut - start);
        start = cut + 1;
        Fcb f;
        DosFolder here;
        if (!pc::dosname::host_name_to_dos(part, &f) || !here.read(fd)) {
            close(fd);
            fd = -1;
            break;
        }
        std::string name = pc::dosname::to_name(f);
        if (const std::string* host = here.find(f)) name = *host;
        else if (make && mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
            report_.error(printable(dos_dir) + ": cannot make folder " + name + ": " + std::strerror(errno));
            close(fd);
            return false;
        }
        close(fd);
        rel = rel.empty() ? name : rel + "/" + name;
        fd = open_beneath(root_, rel, O_RDONLY | O_DIRECTORY);
    }
    if (fd < 0) {
        if (make) report_.error(printable(dos_dir) + ": cannot enter the folder: " + std::strerror(errno));
        return false;
    }
    if (!listing_.read(fd)) {
        close(fd);
        return false;
    }
    folder_ = fd;
    text_ = dos_dir;
    rel_ = rel;
    return true;
}

// ---- -x ----

// Writes one record's file into the folder in hand: the data goes to a new
// file beside the target first, which takes the target's place only when it
// is complete, so a failure never leaves a part-written file.
class FileWriter {
public:
    FileWriter(Drive& d, Report& r) : drive_(d), report_(r) {}
    bool begin(const Entry& e, const std::string& shown) {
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
            const time_t t = host_time(entry_.time, entry_.date);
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
        pc::dosname::host_name_to_dos(entry_.name, &f);
        const std::string* existing = drive_.listing().find(f);
        const std::string target = existing ? *existing : pc::dosname::to_name(f);
        if (ok && renameat(drive_.folder(), temp_.c_str(), drive_.folder(), target.c_str()) != 0) {
            report_.error(shown_ + ": " + std::strerror(errno));
            ok = false;
        }
        if (!ok) unlinkat(drive_.folder(), temp_.c_str(), 0);
        else if (!existing) drive_.listing().names[f] = target;
        return ok;
    }

private:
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
    Entry entry_;
    int fd_ = -1;
    bool failed_ = false;
    std::vector<uint8_t> buf_;
};

// A record's name and directory, refused (reported) when they are not safe.
bool safe_entry(Report& r, const uint8_t* block, uint64_t record, Entry& e) {
    decode_entry(block, e);
    const std::string why = entry_refusal(block);
    if (why.empty()) return true;
    r.error("record " + std::to_string(record) + " (" + printable(dos_full_name(e)) + "): " + why + ", passed over");
    return false;
}

int extract_image(const Options& o, Report& r, Tape& t, Progress& progress) {
    const int fd = ::open(o.image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        r.error(o.image + ": " + std::strerror(errno));
        return r.status;
    }
    uint8_t block[kBlockBytes];
    uint64_t sector = 0;
    bool ok = true;
    while (ok && t.volumes->next_sector(block) > 0) {
        if (pwrite(fd, block, kBlockBytes, static_cast<off_t>(sector * kBlockBytes)) != kBlockBytes) {
            r.error(o.image + ": sector " + std::to_string(sector) + ": " + std::strerror(errno));
            ok = false;
        }
        ++sector;
        progress.add(kBlockBytes);
    }
    if (close(fd) != 0 && ok) r.error(o.image + ": " + std::strerror(errno));
    if (o.verbose) r.out << o.image << ": " << sector << " sectors\n";
    return r.status;
}

int extract(const Options& o, Report& r) {
    Tape t;
    Volume v;
    if (!find_volume(o, r, t, o.operands[0], v)) return r.status;
    Progress progress(r.err, o.progress);
    if (!o.image.empty()) {
        if (v.type != kImageVolume) {
            r.error(v.name + ": a file volume; extract it without --image");
            return r.status;
        }
        return extract_image(o, r, t, progress);
    }
    if (v.type != kFileVolume) {
        r.error(v.name + ": an image volume; extract it with --image FILE");
        return r.status;
    }
    std::vector<Pattern> patterns;
    for (size_t i = 1; i < o.operands.size(); ++i) patterns.push_back(make_pattern(o.operands[i]));
    Drive drive(r);
    if (!drive.open(o.dir)) return r.status;
    FileWriter writer(drive, r);
    uint8_t block[kBlockBytes];
    uint64_t record = 0;
    int got;
    while ((got = t.volumes->next_record(block)) > 0) {
        ++record;
        Entry e;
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

// ---- -d ----

// A host file read front to back in large pieces, for comparing it block by
// block with the tape.
class ChunkReader {
public:
    explicit ChunkReader(int fd) : fd_(fd), buf_(kChunkBytes) {}
    // The next `n` bytes; fewer at the end of the file; -1 on a read error.
    ssize_t next(size_t n, const uint8_t** p) {
        if (have_ - used_ < n && !eof_) {
            std::memmove(buf_.data(), buf_.data() + used_, have_ - used_);
            have_ -= used_;
            used_ = 0;
            while (have_ < n && !eof_) {
                const ssize_t got = read(fd_, buf_.data() + have_, buf_.size() - have_);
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

int compare_image(const Options& o, Report& r, Tape& t) {
    const int fd = ::open(o.image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.error(o.image + ": " + std::strerror(errno));
        return r.status;
    }
    uint8_t block[kBlockBytes];
    const uint8_t* disk = nullptr;
    ChunkReader image(fd);
    uint64_t sector = 0, mismatched = 0, shown = 0;
    bool short_image = false;
    while (t.volumes->next_sector(block) > 0) {
        const ssize_t n = short_image ? 0 : image.next(kBlockBytes, &disk);
        if (n != kBlockBytes) {
            if (!short_image) r.out << o.image << ": ends at sector " << sector << ", before the volume does\n";
            short_image = true;
            ++mismatched;
        } else if (std::memcmp(block, disk, kBlockBytes) != 0) {
            ++mismatched;
            if (++shown <= 10) r.out << o.image << ": sector " << sector << " differs\n";
        }
        ++sector;
    }
    close(fd);
    if (mismatched) {
        r.out << o.image << ": " << mismatched << " of " << sector << " sectors differ\n";
        r.differs();
    } else if (o.verbose) {
        r.out << o.image << ": " << sector << " sectors match\n";
    }
    return r.status;
}

// Compares one record's data with the host file; the text of the
// difference, or "" when they are the same.
std::string compare_file(Drive& drive, VolumeReader& vr, const Entry& e, const std::string& shown,
                         bool& tape_ok) {
    int fd = -1;
    struct stat st{};
    Fcb f;
    if (drive.enter(e.directory, false) && pc::dosname::host_name_to_dos(e.name, &f)) {
        if (const std::string* host = drive.listing().find(f)) {
            const std::string rel = drive.folder_rel().empty() ? *host : drive.folder_rel() + "/" + *host;
            fd = open_beneath(drive.root(), rel, O_RDONLY | O_NONBLOCK);  // never wait on a FIFO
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
    tape_ok = vr.data(e.size, shown, [&](const uint8_t* p, size_t n) {
        if (!diff.empty()) return false;
        const uint8_t* disk = nullptr;
        const ssize_t got = file.next(n, &disk);
        if (got < 0) diff = std::string("cannot be read: ") + std::strerror(errno);
        else if (static_cast<size_t>(got) != n || std::memcmp(disk, p, n) != 0) diff = "contents differ";
        return diff.empty();
    });
    if (fd >= 0) close(fd);
    return diff;
}

int compare(const Options& o, Report& r) {
    Tape t;
    Volume v;
    if (!find_volume(o, r, t, o.operands[0], v)) return r.status;
    if (!o.image.empty()) {
        if (v.type != kImageVolume) {
            r.error(v.name + ": a file volume; compare it without --image");
            return r.status;
        }
        return compare_image(o, r, t);
    }
    if (v.type != kFileVolume) {
        r.error(v.name + ": an image volume; compare it with --image FILE");
        return r.status;
    }
    Drive drive(r);
    if (!drive.open(o.dir)) return r.status;
    Progress progress(r.err, o.progress);
    uint8_t block[kBlockBytes];
    uint64_t record = 0, ok = 0, fail = 0, missing = 0;
    while (t.volumes->next_record(block) > 0) {
        ++record;
        Entry e;
        const bool safe = safe_entry(r, block, record, e);
        const std::string shown = printable(dos_full_name(e));
        bool tape_ok = true;
        if (!safe) {
            tape_ok = t.volumes->data(e.size, shown, [](const uint8_t*, size_t) { return false; });
        } else {
            const std::string diff = compare_file(drive, *t.volumes, e, shown, tape_ok);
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
                ++(diff == "not found" ? missing : fail);
                r.out << shown << ": " << diff << '\n';
                r.differs();
            }
        }
        if (!tape_ok) break;
    }
    if (o.verbose) {
        r.out << ok << " File(s) ok.\n";
        if (fail) r.out << fail << " File(s) fail.\n";
        if (missing) r.out << missing << " File(s) not found.\n";
    }
    return r.status;
}

// ---- -c and -r ----

// A floppy's geometry from its boot sector's parameter block, by the tape
// utility's rule: none when INT 13h could not follow it (no sectors or heads,
// more than 63 sectors or 255 heads) or it gives no cylinder or more than 255.
std::optional<pc::Chs> boot_sector_geometry(const uint8_t* s) {
    const unsigned total = s[19] | s[20] << 8, sectors = s[24] | s[25] << 8, heads = s[26] | s[27] << 8;
    if (sectors == 0 || sectors > 63 || heads == 0 || heads > 255) return std::nullopt;
    const unsigned cylinders = total / sectors / heads;
    if (cylinders == 0 || cylinders > 255) return std::nullopt;
    return pc::Chs{static_cast<uint16_t>(cylinders), static_cast<uint16_t>(heads), static_cast<uint16_t>(sectors)};
}

struct ImageSource {
    int fd = -1;
    pc::Chs geometry;
    ~ImageSource() {
        if (fd >= 0) close(fd);
    }
};

bool open_image(const Options& o, Report& r, ImageSource& img) {
    std::string why;
    const std::optional<host::DiskSpec> parsed = host::launcher_disk_spec(o.image, why);
    if (!parsed) {
        r.error("--image " + o.image + ": " + why);
        return false;
    }
    const host::DiskSpec& spec = *parsed;
    img.fd = ::open(spec.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (img.fd < 0 || fstat(img.fd, &st) != 0) {
        r.error(spec.path + ": " + std::strerror(errno));
        return false;
    }
    const auto bytes = static_cast<uint64_t>(st.st_size);
    if (spec.geometry) {
        img.geometry = *spec.geometry;
    } else if (const auto floppy = pc::floppy_geometry(bytes)) {
        uint8_t boot[kBlockBytes];
        std::optional<pc::Chs> g;
        if (pread(img.fd, boot, kBlockBytes, 0) == kBlockBytes) g = boot_sector_geometry(boot);
        img.geometry = g ? *g : *floppy;  // a floppy without a usable boot sector: its size's format
    } else {
        img.geometry = pc::hard_disk_geometry(bytes);
    }
    if (img.geometry.total() == 0 || img.geometry.total() * kBlockBytes > bytes) {
        r.error(spec.path + ": " + std::to_string(bytes) + " bytes, less than its geometry " +
                std::to_string(img.geometry.cylinders) + "," + std::to_string(img.geometry.heads) + "," +
                std::to_string(img.geometry.sectors) + " needs");
        return false;
    }
    return true;
}

// Where a new volume goes, its id, and whether its name is free. A last
// volume without its filemark (a backup that never finished) is closed as
// the tape utility closes it: a filemark behind its last whole entry, which
// `close_at` then says, and the new volume behind that.
bool append_point(const Options& o, Report& r, uint64_t& at, uint16_t& id, bool& close_first) {
    at = 0;
    id = 0;
    close_first = false;
    if (access(o.tape.c_str(), F_OK) != 0 && errno == ENOENT) return true;  // a blank tape
    Tape t;
    if (!open_tape(o, r, t)) return false;
    t.volumes->accept_cut();
    Volume v;
    int got;
    uint8_t block[kBlockBytes];
    while ((got = t.volumes->next_volume(v)) > 0) {
        id = static_cast<uint16_t>(v.id + 1);
        if (v.name == o.label) {
            r.error(o.label + ": a volume of that name is already on " + o.tape);
            return false;
        }
        uint64_t whole_end = t.volumes->offset();
        int in;
        while ((in = t.volumes->next_record(block)) > 0) {
            if (v.type == kFileVolume) {
                Entry e;
                decode_entry(block, e);
                if (!t.volumes->data(e.size, dos_full_name(e), [](const uint8_t*, size_t) { return true; })) {
                    if (!t.volumes->missing_filemark()) return false;
                    break;
                }
            }
            whole_end = t.volumes->offset();
        }
        if (in < 0) return false;
        if (t.volumes->missing_filemark()) {
            r.note(o.tape + ": volume " + printable(v.name) +
                   " has no filemark at its end; it is closed behind its last whole " +
                   (v.type == kFileVolume ? "file" : "sector"));
            at = whole_end;
            close_first = true;
            return true;
        }
    }
    if (got < 0) return false;
    at = t.volumes->end_offset();
    return true;
}

bool write_files(const Options& o, Report& r, TapWriter& w, int root_fd, const HostTree& tree) {
    Progress progress(r.err, o.progress);
    std::vector<uint8_t> chunk(kChunkBytes);
    bool tape_ok = true;
    tree.each([&](const std::string& folder, const std::string& name, const HostFile& f) {
        if (!tape_ok) return;
        const int fd = open_beneath(root_fd, f.rel, O_RDONLY | O_NONBLOCK);  // never wait on a FIFO
        if (fd < 0) {
            r.error(f.rel + ": " + std::strerror(errno) + ", left out");
            return;
        }
        Entry e;
        e.attributes = f.attributes;
        e.time = f.time;
        e.date = f.date;
        e.size = static_cast<uint32_t>(f.size);
        e.name = name;
        e.directory = folder;
        if (o.verbose) {
            progress.done();
            r.out << dos_full_name(e) << '\n' << std::flush;
        }
        uint8_t block[kBlockBytes] = {};
        encode_entry(e, block);
        tape_ok = w.block(block);
        uint64_t left = f.size;
        bool short_read = false;
        while (tape_ok && left > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
            size_t have = 0;
            while (!short_read && have < want) {
                const ssize_t n = read(fd, chunk.data() + have, want - have);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    short_read = true;
                    r.error(f.rel + ": " + (n < 0 ? std::string(std::strerror(errno)) : "shrank") +
                            " while being read; the rest of its data is zeros on the tape");
                    break;
                }
                have += static_cast<size_t>(n);
            }
            std::fill(chunk.begin() + static_cast<long>(have), chunk.begin() + static_cast<long>(want), 0);
            const size_t blocks = (want + kBlockBytes - 1) / kBlockBytes;
            std::fill(chunk.begin() + static_cast<long>(want), chunk.begin() + static_cast<long>(blocks * kBlockBytes),
                      0);
            for (size_t b = 0; tape_ok && b < blocks; ++b) tape_ok = w.block(chunk.data() + b * kBlockBytes);
            left -= want;
            progress.add(want);
        }
        close(fd);
        progress.add(0, 1);
    });
    return tape_ok;
}

bool write_image(Report& r, TapWriter& w, const ImageSource& img, bool show) {
    Progress progress(r.err, show);
    std::vector<uint8_t> chunk(kChunkBytes);
    const uint64_t total = img.geometry.total();
    for (uint64_t sector = 0; sector < total;) {
        const uint64_t n = std::min<uint64_t>(total - sector, chunk.size() / kBlockBytes);
        const ssize_t got = pread(img.fd, chunk.data(), n * kBlockBytes, static_cast<off_t>(sector * kBlockBytes));
        if (got != static_cast<ssize_t>(n * kBlockBytes)) {
            r.error("the image: sector " + std::to_string(sector) + ": cannot be read");
            return false;
        }
        for (uint64_t b = 0; b < n; ++b)
            if (!w.block(chunk.data() + b * kBlockBytes)) return false;
        sector += n;
        progress.add(n * kBlockBytes);
    }
    return true;
}

int write_volume(const Options& o, Report& r) {
    uint64_t at = 0;
    uint16_t id = 0;
    bool close_first = false;
    if (o.mode == 'r' && !append_point(o, r, at, id, close_first)) return r.status;

    Volume v;
    v.name = o.label;
    v.id = id;
    const time_t now = time(nullptr);
    if (!dos_stamp(now, &v.time, &v.date)) v.time = v.date = 0;
    ImageSource img;
    int root_fd = -1;
    std::unique_ptr<HostTree> tree;
    if (!o.image.empty()) {
        if (!open_image(o, r, img)) return r.status;
        v.type = kImageVolume;
        v.cylinders = img.geometry.cylinders;
        v.heads = img.geometry.heads;
        v.sectors = img.geometry.sectors;
    } else {
        root_fd = ::open(o.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root_fd < 0) {
            r.error(o.dir + ": " + std::strerror(errno));
            return r.status;
        }
        tree = std::make_unique<HostTree>(root_fd, r);
        struct stat tape_st;
        if (stat(o.tape.c_str(), &tape_st) == 0) tree->exclude(tape_st);
        if (o.operands.empty()) tree->add("");
        for (const std::string& p : o.operands) {
            tree->add(p);
            const std::string text = HostTree::dos_path(p);
            if (!text.empty()) v.selection += (v.selection.empty() ? "" : " ") + text;
        }
        if (o.operands.empty()) v.selection = "\\*.*";
    }

    TapWriter w;
    std::string why;
    if (!w.open(o.tape, at, why)) {
        r.error(why);
        if (root_fd >= 0) close(root_fd);
        return r.status;
    }
    uint8_t header[kBlockBytes] = {};
    encode_volume(v, header);
    bool ok = (!close_first || w.filemark()) && w.block(header);
    if (ok) ok = tree ? write_files(o, r, w, root_fd, *tree) : write_image(r, w, img, o.progress);
    if (ok) ok = w.filemark();
    if (ok) ok = w.finish();
    if (!ok) {
        if (!w.error().empty()) r.error(w.error());
        else r.error(o.tape + ": the volume was not written");
        if (o.mode == 'r') w.undo();  // the earlier volumes stay as they were
    }
    if (root_fd >= 0) close(root_fd);
    return r.status;
}

}  // namespace

// ---- Progress ----

void Progress::add(uint64_t bytes, uint32_t files) {
    bytes_ += bytes;
    files_ += files;
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    char b[96];
    std::snprintf(b, sizeof b, "\rtapearc: %llu files, %.1f MB ", static_cast<unsigned long long>(files_),
                  static_cast<double>(bytes_) / 1e6);
    err_ << b << std::flush;
}

void Progress::done() {
    if (shown_) err_ << "\r\033[K" << std::flush;
    shown_ = false;
}

// ---- Entry ----

int run(const Options& o, std::ostream& out, std::ostream& err) {
    Report r{out, err};
    switch (o.mode) {
        case 't': return list(o, r);
        case 'x': return extract(o, r);
        case 'd': return compare(o, r);
        default: return write_volume(o, r);
    }
}

int tapearc_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal) {
    Options o;
    std::string error;
    if (!parse_options(args, o, error)) {
        err << "tapearc: " << error << "\nTry 'tapearc --help'.\n";
        return kExitTrouble;
    }
    if (o.help) {
        out << usage();
        return kExitOk;
    }
    o.progress = terminal;
    return run(o, out, err);
}

}  // namespace tapearc
