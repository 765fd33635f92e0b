// What the commands share: see commands.h.
#include "tools/tapearc/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tapearc {

// The top folder "\" already ends in a backslash and gets no second one: "\" and "A.TXT" give
// "\A.TXT", "\DATA" gives "\DATA\A.TXT". The bytes are as on the tape, so a caller that shows them
// passes the result through printable.
std::string dos_full_name(const FileRecord& e) {
    std::string s = e.directory;
    if (s.empty() || s.back() != '\\') s += '\\';
    return s + e.name;
}

std::string geometry_text(const VolumeHeader& v) {
    const DiskGeometry& g = v.geometry;
    return std::to_string(g.cylinders) + "," + std::to_string(g.heads) + "," + std::to_string(g.sectors);
}

// The VolumeReader is made once the tape is open; on failure t.volumes is left unset and must not
// be used.
bool open_tape(const Options& o, Report& r, Tape& t) {
    std::string why;
    if (!t.reader.open(o.tape, why)) {
        r.error(why);
        return false;
    }
    t.volumes = std::make_unique<VolumeReader>(t.reader, r);
    return true;
}

void NoSuchVolume::saw(const VolumeHeader& v) {
    // Compares as text, so "3" matches id 3 but "03" does not. If several volumes share the id,
    // the last one seen is named.
    if (std::to_string(v.id) == name_) named_ = v.name;
}

void NoSuchVolume::report(Report& r, const std::string& tape) const {
    r.error(name_ + ": no such volume on " + tape + (named_.empty() ? "" : "; volume " + name_ + " is named " + named_));
}

// On success v holds the header and the tape stands right behind it, so the caller can go straight
// on to records or sectors. The first volume of that name decides, even when its type is refused.
bool find_volume(const Options& o, Report& r, Tape& t, const std::string& name, VolumeHeader& v) {
    if (!open_tape(o, r, t)) return false;
    NoSuchVolume missing(name);
    int got;
    while ((got = t.volumes->next_volume(v)) > 0) {
        missing.saw(v);
        if (v.name != name) continue;
        if (v.type == VOLUME_TYPE_FILE || v.type == VOLUME_TYPE_IMAGE) return true;
        r.error(name + ": a volume of type " + std::to_string(v.type) + ", neither files nor an image");
        return false;
    }
    // 0 means the end of the tape was reached. After a negative result the name may still lie
    // further on, so it is not called missing.
    if (got == 0) missing.report(r, o.tape);
    return false;
}

namespace {

const char* refusal(RecordPathFault fault) {
    switch (fault) {
        case RECORD_NAME_IS_DEVICE: return "the file name is a DOS device";
        case RECORD_NAME_NOT_8_3: return "the file name is not a DOS 8.3 name";
        default: return "the folder is not a path of DOS 8.3 names from the root";
    }
}

}  // namespace

// Fills e even when it returns false: the caller still needs e.size to get past the record's data.
bool safe_entry(Report& r, const uint8_t* block, uint64_t record, FileRecord& e) {
    decode_file_record(block, e);
    const RecordPathFault fault = record_path_fault(e);
    if (fault == RECORD_PATH_SAFE) return true;
    r.error("record " + std::to_string(record) + " (" + printable(dos_full_name(e)) + "): " + refusal(fault) +
            ", passed over");
    return false;
}

namespace {

std::string cannot_enter(int err) { return "cannot enter the folder: " + std::string(std::strerror(err)); }

}  // namespace

Drive::~Drive() {
    close_folder();
    if (root_ >= 0) close(root_);
}

bool Drive::open(const std::string& dir) {
    dir_ = dir;
    root_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) report_.error(dir + ": " + std::strerror(errno));
    return root_ >= 0;
}

// Clears text_ along with the descriptor, so enter cannot take a closed folder for the one in
// hand. rel_ and listing_ keep old values; use them only after enter has returned true.
void Drive::close_folder() {
    if (folder_ >= 0) close(folder_);
    folder_ = -1;
    text_.clear();
}

// Records of one folder usually follow each other, so the folder in hand is reused while the name
// stays the same.
bool Drive::enter(const std::string& dos_dir, bool make) {
    if (folder_ >= 0 && text_ == dos_dir) return true;
    if (!failed_.empty() && failed_ == dos_dir) return false;  // said once for all its files
    if (enter_once(dos_dir, make)) return true;
    failed_ = dos_dir;
    return false;
}

void Drive::report_unentered(int parent_fd, const char* name, const std::string& rel, const std::string& dos_dir) {
    // Saved first, because fstatat below may overwrite errno.
    const int err = errno;
    struct stat st{};
    const bool link = fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    std::string why = cannot_enter(err);
    if (link && err == EXDEV)
        why = rel + " is a link that leads outside " + dir_ + " or is absolute; the folder's files are left out";
    else if (link)
        why = rel + " is a symbolic link, and links are not followed on this system; the folder's files are left out";
    report_.error(printable(dos_dir) + ": " + why);
}

// Goes down from the root one name at a time: "\A\B" gives "A", then "B", and "\" skips the loop
// and yields the root itself.
bool Drive::enter_once(const std::string& dos_dir, bool make) {
    close_folder();
    const auto unreadable = [&](int fd) {
        // Reports before closing, as close may change errno. Without make the caller tells of the
        // failure in its own words.
        if (make) report_.error(printable(dos_dir) + ": " + cannot_enter(errno));
        if (fd >= 0) close(fd);
        return false;
    };
    std::string rel;
    int fd = open_beneath(root_, "", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return unreadable(fd);
    size_t start = 1;
    while (start < dos_dir.size()) {
        size_t cut = dos_dir.find('\\', start);
        if (cut == std::string::npos) cut = dos_dir.size();
        const std::string part = dos_dir.substr(start, cut - start);
        start = cut + 1;
        Fcb f;
        DosFolder here;
        if (!formats::dosname::host_name_to_dos(part, &f) || !here.read(fd)) return unreadable(fd);
        std::string name = formats::dosname::to_name(f);
        // An existing folder keeps its host spelling, so "data" serves for DATA. When mkdirat
        // finds the name already there, the open below decides whether it can be entered.
        if (const std::string* host = here.find(f)) name = *host;
        else if (make && mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
            report_.error(printable(dos_dir) + ": cannot make folder " + name + ": " + std::strerror(errno));
            close(fd);
            return false;
        }
        rel = rel.empty() ? name : rel + "/" + name;
        const int next = open_beneath(root_, rel, O_RDONLY | O_DIRECTORY);
        // The parent must still be open here, since the report looks at the name inside it.
        if (next < 0 && make) report_unentered(fd, name.c_str(), rel, dos_dir);
        close(fd);
        fd = next;
        if (fd < 0) return false;
    }
    if (!listing_.read(fd)) {
        close(fd);
        return false;
    }
    // Set once all levels are open and listed, so a failed attempt leaves no folder in hand.
    folder_ = fd;
    text_ = dos_dir;
    rel_ = rel;
    return true;
}

}  // namespace tapearc
