// Directories and drives: make, remove, change, the current directory of each
// drive and the current drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/dos/dos_state.h"

namespace pc {

namespace {

// The length of a current directory DOS can hold: 47h hands it out in 64 bytes.
constexpr size_t kMaxCwdChars = kDosCwdBufferSize - 1;

std::string dos_dir_text(const std::vector<formats::dosname::Fcb>& dirs) {
    std::string s;
    for (const formats::dosname::Fcb& f : dirs) {
        if (!s.empty()) s += '\\';
        s += formats::dosname::to_name(f);
    }
    return s;
}

uint16_t with_parent(Dos& dos, const DosTarget& t, int (*op)(int dir_fd, const char* name), const char* name) {
    const int dir = dos_open_dir(dos, t.dir.drive, t.dir.host_dir);
    if (dir < 0) return kDosPathNotFound;
    const int rc = op(dir, name);
    const int err = errno;
    close(dir);
    return rc == 0 ? kDosOk : dos_errno_error(err, kDosAccessDenied);
}

}  // namespace

uint16_t dos_mkdir(Dos& dos, const char* path) {
    DosTarget t;
    if (const uint16_t err = dos_resolve(dos, path, kDosPathNotFound, &t)) return err;
    if (!t.has_name || t.exists) return kDosAccessDenied;
    const std::string name = formats::dosname::to_name(t.name);
    // An entry DOS cannot see with that name makes mkdirat fail: access denied.
    return with_parent(dos, t, [](int dir, const char* n) { return mkdirat(dir, n, 0777); }, name.c_str());
}

uint16_t dos_rmdir(Dos& dos, const char* path) {
    DosPath p;
    if (const uint16_t err = dos_parse_path(dos, path, false, kDosPathNotFound, &p)) return err;
    if (!p.has_name) {  // "X\." or "X\": the directory is the last level
        if (p.dirs.empty()) return kDosAccessDenied;
        p.name = p.dirs.back();
        p.dirs.pop_back();
    }
    DosTarget t;
    if (const uint16_t err = dos_resolve_dir(dos, p.drive, p.dirs, &t.dir)) return err;
    DosDirEntry found;
    if (dos_lookup(dos, t.dir, p.name, &found) != 1 || !(found.attributes & kDosAttrDirectory))
        return kDosPathNotFound;
    std::vector<formats::dosname::Fcb> full = p.dirs;
    full.push_back(p.name);
    if (full == dos.drives[static_cast<size_t>(p.drive)].cwd) return kDosRemoveCurrentDir;
    // A host entry DOS does not show still makes the directory not empty.
    const uint16_t err = with_parent(
        dos, t, [](int dir, const char* n) { return unlinkat(dir, n, AT_REMOVEDIR); }, found.host_name.c_str());
    return err == kDosOk ? kDosOk : kDosAccessDenied;
}

uint16_t dos_chdir(Dos& dos, const char* path) {
    DosPath p;
    if (const uint16_t err = dos_parse_path(dos, path, false, kDosPathNotFound, &p)) return err;
    if (p.has_name) p.dirs.push_back(p.name);
    DosDirRef dir;
    if (dos_resolve_dir(dos, p.drive, p.dirs, &dir) != kDosOk) return kDosPathNotFound;
    if (dos_dir_text(p.dirs).size() > kMaxCwdChars) return kDosPathNotFound;
    dos.drives[static_cast<size_t>(p.drive)].cwd = p.dirs;
    return kDosOk;
}

uint16_t dos_get_cwd(Dos& dos, uint8_t drive, char* out) {
    const int d = drive == 0 ? dos.current_drive : drive - 1;
    if (d >= 26 || !dos.drives[static_cast<size_t>(d)].mapped) return kDosInvalidDrive;
    const std::string s = dos_dir_text(dos.drives[static_cast<size_t>(d)].cwd);
    const size_t n = std::min(s.size(), kMaxCwdChars);
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
    return kDosOk;
}

uint8_t dos_select_disk(Dos& dos, uint8_t drive) {
    if (drive < 26 && dos.drives[drive].mapped) dos.current_drive = drive;
    int last = 5;  // LASTDRIVE=E, what DOS reports without a higher drive
    for (int i = 0; i < 26; ++i)
        if (dos.drives[static_cast<size_t>(i)].mapped && i + 1 > last) last = i + 1;
    return static_cast<uint8_t>(last);
}

uint8_t dos_current_disk(const Dos& dos) { return static_cast<uint8_t>(dos.current_drive); }

}  // namespace pc
