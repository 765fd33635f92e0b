// A file of its own for a name DOS is about to change.
//
// DOS files are separate files; host files are inodes that several names may
// share (snapshots made with hard links, a tree linked with cp -al). Before
// DOS changes a host file that has other links, the name it reaches gets a
// copy: made under a name DOS cannot see in the same folder, with the mode,
// the stored attribute and the stamps kept, then renamed over the name. The
// other names keep the old file untouched, and DOS handles opened through a
// name that now reaches the copy move to it, at their positions.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "pc/dos/dos_state.h"

namespace pc {

namespace {

constexpr size_t kCopyChunk = 1 << 20;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where the file open as `fd` lies below the drive's folder, found from the
// kernel's name for the descriptor (a DOS name may be a link to it).
bool locate(const DosDrive& drive, int fd, std::string* dir, std::string* name) {
    char root[4096], file[4096];
    const ssize_t r = readlink(formats::fd_path(drive.root_fd).c_str(), root, sizeof root - 1);
    const ssize_t f = readlink(formats::fd_path(fd).c_str(), file, sizeof file - 1);
    if (r <= 0 || f <= 0) return false;
    const std::string root_path(root, static_cast<size_t>(r));
    const std::string file_path(file, static_cast<size_t>(f));
    const std::string prefix = root_path == "/" ? root_path : root_path + "/";
    if (file_path.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rel = file_path.substr(prefix.size());
    const size_t slash = rel.rfind('/');
    *dir = slash == std::string::npos ? "" : rel.substr(0, slash);
    *name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    return !name->empty();
}

// Copies the bytes of `from` into `to`; 0 or errno. A scripted full disk
// lets the copy store what it has room for, as the disk would.
int copy_bytes(Dos& dos, int from, int to, off_t size) {
    off_t room = size;
    if (dos.faults.disk_free_bytes >= 0) room = std::min<off_t>(size, dos.faults.disk_free_bytes);
    off_t done = 0;
    bool plain = false;  // copy_file_range refused: read and write
    std::vector<char> buf;
    while (done < room) {
        const size_t want = static_cast<size_t>(std::min<off_t>(room - done, kCopyChunk));
        ssize_t n;
        if (!plain) {
            off_t in = done, out = done;
            n = copy_file_range(from, &in, to, &out, want, 0);
            if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                plain = true;
                continue;
            }
        } else {
            buf.resize(kCopyChunk);
            n = pread(from, buf.data(), want, done);
            if (n > 0) n = pwrite(to, buf.data(), static_cast<size_t>(n), done);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;  // the file got shorter meanwhile: it is copied as it is now
        done += n;
    }
    if (room < size) return ENOSPC;
    if (dos.faults.disk_free_bytes >= 0) dos.faults.disk_free_bytes -= done;
    return 0;
}

// Gives the copy what the old file shows: mode, owner, attribute, stamps.
void keep_what_dos_shows(int from, int to, const struct stat& st) {
    if (fchown(to, st.st_uid, st.st_gid) != 0) {
        // Not ours to give away: the copy is the caller's own file.
    }
    fchmod(to, st.st_mode & 07777);
    char text[16];
    const ssize_t n = fgetxattr(from, formats::kDosAttribXattr, text, sizeof text);
    if (n > 0) fsetxattr(to, formats::kDosAttribXattr, text, static_cast<size_t>(n), 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(to, times);
}

int make_temporary(int dir_fd, std::string* name) {
    static std::minstd_rand rng{static_cast<unsigned>(getpid())};
    for (int tries = 0; tries < 16; ++tries) {
        char text[32];
        std::snprintf(text, sizeof text, ".dos-copy-%08x", static_cast<unsigned>(rng()));
        const int fd = openat(dir_fd, text, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            *name = text;
            return fd;
        }
    }
    return -1;
}

// A new open file description of `to` in place of `*fd`, with the same
// access and position.
bool reopen_on(int* fd, int to) {
    const int n = open(formats::fd_path(to).c_str(), (fcntl(*fd, F_GETFL) & O_ACCMODE) | O_CLOEXEC);
    if (n < 0) return false;
    lseek(n, lseek(*fd, 0, SEEK_CUR), SEEK_SET);
    close(*fd);
    *fd = n;
    return true;
}

// Handles on the old file whose name now reaches the new one move to it.
void move_handles(Dos& dos, const struct stat& old_st, int to, int skip_fd) {
    struct stat new_st;
    if (fstat(to, &new_st) != 0) return;
    for (DosHandle& h : dos.handles) {
        struct stat st;
        if (h.kind != DosHandleKind::File || h.fd == skip_fd) continue;
        if (fstat(h.fd, &st) != 0 || !same_file(st, old_st)) continue;
        const int at = dos_open_beneath(dos.drives[static_cast<size_t>(h.drive)], h.host_path, O_PATH);
        if (at < 0) continue;
        const bool moved = fstat(at, &st) == 0 && same_file(st, new_st);
        close(at);
        if (moved) reopen_on(&h.fd, to);  // without a descriptor left it stays on the old file
    }
}

}  // namespace

uint16_t dos_own_file(Dos& dos, int drive, int* fd, bool keep_bytes) {
    struct stat st;
    if (fstat(*fd, &st) != 0) return kDosAccessDenied;
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return kDosOk;
    std::string dir, name;
    if (!locate(dos.drives[static_cast<size_t>(drive)], *fd, &dir, &name)) return kDosAccessDenied;
    const int dir_fd = dos_open_dir(dos, drive, dir);
    if (dir_fd < 0) return kDosAccessDenied;
    struct stat at;
    if (fstatat(dir_fd, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(at, st)) {
        close(dir_fd);  // the name holds another file by now
        return kDosAccessDenied;
    }
    // Read for the copy without touching the other names' access time.
    int from = open(formats::fd_path(*fd).c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    if (from < 0 && errno == EPERM) from = open(formats::fd_path(*fd).c_str(), O_RDONLY | O_CLOEXEC);
    std::string temp;
    const int to = from < 0 ? -1 : make_temporary(dir_fd, &temp);
    int err = from < 0 || to < 0 ? errno : 0;
    if (err == 0 && keep_bytes) err = copy_bytes(dos, from, to, st.st_size);
    if (err == 0) {
        keep_what_dos_shows(from, to, st);
        if (renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) err = errno;
    }
    if (err != 0 && to >= 0) unlinkat(dir_fd, temp.c_str(), 0);
    if (from >= 0) close(from);
    close(dir_fd);
    uint16_t result = kDosOk;
    if (err != 0) {
        result = err == ENOSPC || err == EDQUOT || err == EIO ? kDosWriteFault : dos_errno_error(err, kDosWriteFault);
    } else {
        move_handles(dos, st, to, *fd);
        if (!reopen_on(fd, to)) result = kDosAccessDenied;
    }
    if (to >= 0) close(to);
    return result;
}

}  // namespace pc
