// DOS paths on host folders.
//
// A DOS path is read lexically first (drive, current directory, "." and ".."
// with ".." stopping at the root), then each level is looked up among the host
// entries DOS can see. Every host access goes through dos_open_beneath from the
// drive's folder, so neither a ".." nor a symbolic link can lead outside it,
// even when the tree changes under us.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "formats/open_beneath.h"
#include "pc/dos/dos_state.h"

namespace pc {

namespace {

// Counted without the terminating NUL. dos_parse_path lets strnlen look one character further, so
// 128 characters pass, 129 are refused, and an unterminated string is not read beyond that.
constexpr size_t kMaxPathChars = 128;

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// An empty `dir` is the drive's root. The result stays relative there: "" and "A" give "A", where
// "/A" would be an absolute path.
std::string dos_join(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
}

int dos_open_dir(const Dos& dos, int drive, const std::string& host_dir) {
    return dos_open_beneath(dos.drives[static_cast<size_t>(drive)], host_dir, O_PATH | O_DIRECTORY);
}

int dos_open_beneath(const DosDrive& drive, const std::string& rel, int flags, mode_t mode) {
    return formats::open_beneath(drive.root_fd, rel, flags, mode);
}

// Leaves `fcb` and `host_name` alone; dos_read_dir sets those two itself.
bool dos_describe(const DosDrive& drive, int dir_fd, const std::string& host_dir, const char* name, DosDirEntry* e) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    e->via_link = S_ISLNK(st.st_mode);
    if (e->via_link) {
        // The link's target is opened beneath the drive's folder, so one that leads outside fails
        // here and the entry counts as not showable. From here on `st` describes the target, so
        // size, stamp, `dev` and `ino` are the target's too.
        const int fd = dos_open_beneath(drive, dos_join(host_dir, name), O_PATH);
        if (fd < 0) return false;
        const int rc = fstat(fd, &st);
        close(fd);
        if (rc != 0) return false;
    }
    const bool is_dir = S_ISDIR(st.st_mode);
    if (!is_dir && !S_ISREG(st.st_mode)) return false;
    // Not following a link here: the link itself keeps no attribute, so a
    // linked entry shows the defaults.
    e->attributes = formats::dos_stored_attributes(formats::fd_path(dir_fd, name).c_str(), false, is_dir);
    if (is_dir) e->attributes |= kDosAttrDirectory;
    // Only the owner's write bit counts. Read-only is added to whatever the stored attributes
    // already say.
    if ((st.st_mode & S_IWUSR) == 0) e->attributes |= kDosAttrReadOnly;
    // The size field has 32 bits, so a 5 GB file shows as 4294967295 bytes instead of wrapping to
    // about 1 GB.
    e->size_bytes = is_dir ? 0 : static_cast<uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
    formats::dos_stamp_clamped(st.st_mtime, &e->time, &e->date);
    e->dev = st.st_dev;
    e->ino = st.st_ino;
    e->links = st.st_nlink;
    return true;
}

int dos_read_dir(const DosDrive& drive, const std::string& host_dir, const formats::dosname::Fcb* only,
                 std::vector<DosDirEntry>* out, int* hidden) {
    // `out` starts empty at each call, but `hidden` is only added to, so the caller must set it
    // beforehand.
    out->clear();
    const int fd = dos_open_beneath(drive, host_dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -1;
    // On success the stream owns `fd` and closedir releases it; only the failing branch may close
    // it directly.
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return -1;
    }
    while (const dirent* de = readdir(d)) {
        const char* name = de->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        DosDirEntry e;
        if (!formats::dosname::host_name_to_dos(name, &e.fcb)) {
            ++*hidden;
            continue;
        }
        // Tested before dos_describe, which spares the host calls for other names. Entries skipped
        // here are not counted as hidden.
        if (only && e.fcb != *only) continue;
        if (!dos_describe(drive, dirfd(d), host_dir, name, &e)) {
            ++*hidden;
            continue;
        }
        e.host_name = name;
        out->push_back(std::move(e));
    }
    closedir(d);
    return 0;
}

int dos_scan_dir(const DosDrive& drive, const std::string& host_dir, const formats::dosname::Fcb* only,
                 std::vector<DosDirEntry>* out, int* hidden) {
    if (dos_read_dir(drive, host_dir, only, out, hidden) != 0) return -1;
    // Sorting by DOS name puts clashing names side by side, which std::unique needs, and the host
    // name settles their order whatever order the host lists them in. Of "README" and "readme" the
    // first stays, since capitals sort lower, and the other adds one to `hidden`.
    std::sort(out->begin(), out->end(), [](const DosDirEntry& a, const DosDirEntry& b) {
        return a.fcb != b.fcb ? a.fcb < b.fcb : a.host_name < b.host_name;
    });
    // Host names that differ only in case: the first in the host's order stands.
    const auto dup = std::unique(out->begin(), out->end(),
                                 [](const DosDirEntry& a, const DosDirEntry& b) { return a.fcb == b.fcb; });
    *hidden += static_cast<int>(out->end() - dup);
    out->erase(dup, out->end());
    return 0;
}

uint16_t dos_parse_path(const Dos& dos, const char* path, bool wild_last, uint16_t bad_name, DosPath* out) {
    if (!path) return kDosPathNotFound;
    const size_t len = strnlen(path, kMaxPathChars + 1);
    if (len > kMaxPathChars) return kDosPathNotFound;
    std::string_view s(path, len);
    out->drive = dos.current_drive;
    if (s.size() >= 2 && s[1] == ':') {
        // Clearing bit 5 folds lower case to upper: 'c' (63h) becomes 'C' (43h), which is drive 2.
        const char letter = static_cast<char>(s[0] & ~0x20);
        if (letter < 'A' || letter > 'Z') return kDosPathNotFound;
        out->drive = letter - 'A';
        s.remove_prefix(2);
    }
    const DosDrive& drive = dos.drives[static_cast<size_t>(out->drive)];
    if (!drive.mapped) return kDosPathNotFound;
    // Without a leading separator the path starts from that drive's own current directory, so
    // "C:FOO" and "C:\FOO" can differ. The levels are copied, and ".." below shortens only the
    // copy.
    out->dirs = !s.empty() && is_separator(s[0]) ? std::vector<formats::dosname::Fcb>() : drive.cwd;
    out->has_name = false;
    while (!s.empty()) {
        size_t cut = 0;
        while (cut < s.size() && !is_separator(s[cut])) ++cut;
        const std::string_view part = s.substr(0, cut);
        // A part is last only when no separator follows it. In "A\B\" both A and B go to `dirs`,
        // and `has_name` stays false.
        const bool last = cut == s.size();
        s.remove_prefix(last ? cut : cut + 1);
        // Empty parts come from doubled separators, which thus count as one.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!out->dirs.empty()) out->dirs.pop_back();  // at the root, ".." stays there
            continue;
        }
        formats::dosname::Fcb f;
        // Wildcards are accepted only in the final part, and only if the caller asked for them. A
        // bad directory level is always a missing path, while a bad final part gives the caller's
        // own error.
        if (!formats::dosname::parse_component(part, last && wild_last, &f)) return last ? bad_name : kDosPathNotFound;
        if (formats::dosname::is_device_name(f)) return last ? kDosAccessDenied : kDosPathNotFound;
        if (last) {
            out->name = f;
            out->has_name = true;
        } else {
            out->dirs.push_back(f);
        }
    }
    return kDosOk;
}

uint16_t dos_resolve_dir(Dos& dos, int drive, const std::vector<formats::dosname::Fcb>& dirs, DosDirRef* out) {
    dos_index_sync(dos);
    DosDirRef dir = dos_root_dir(dos, drive);
    for (const formats::dosname::Fcb& level : dirs) {
        DosDirEntry e;
        // A file in the middle of the path fails like a missing level. `out` is written only once
        // every level has been found.
        if (dos_lookup(dos, dir, level, &e) != 1 || !(e.attributes & kDosAttrDirectory)) return kDosPathNotFound;
        dir = dos_subdir(dos, dir, e);
    }
    *out = std::move(dir);
    return kDosOk;
}

uint16_t dos_resolve(Dos& dos, const char* path, uint16_t bad_name, DosTarget* out) {
    DosPath p;
    if (const uint16_t err = dos_parse_path(dos, path, false, bad_name, &p)) return err;
    if (const uint16_t err = dos_resolve_dir(dos, p.drive, p.dirs, &out->dir)) return err;
    out->name = p.name;
    out->has_name = p.has_name;
    out->exists = false;
    if (!p.has_name) return kDosOk;
    // Three outcomes: 1 fills `entry`, a negative result fails the call, and otherwise the call
    // succeeds with `exists` false, meaning that the directory is there but the name is not.
    const int found = dos_lookup(dos, out->dir, p.name, &out->entry);
    if (found < 0) return kDosPathNotFound;
    out->exists = found == 1;
    return kDosOk;
}

}  // namespace pc
