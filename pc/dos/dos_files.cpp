// DOS file handles over host files, file attributes and date/time stamps (as
// the host keeps them: formats/dos_attributes.h, formats/dos_stamps.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pc/dos/dos_state.h"

namespace pc {

namespace {

// Null stands for both a number past the table and a closed slot, so callers answer either with
// kDosInvalidHandle. Console and other device handles come back non-null: a caller that needs a
// host descriptor must check for DosHandleKind::File before it uses `fd`.
DosHandle* file_handle(Dos& dos, uint16_t h) {
    if (h >= kDosMaxHandles) return nullptr;
    DosHandle& fh = dos.handles[h];
    return fh.kind == DosHandleKind::Closed ? nullptr : &fh;
}

// Gives the lowest closed slot, or -1 when the table is full. The slot is not reserved: it stays
// closed until install_handle fills it, so a caller that fails in between has nothing to undo.
int free_handle(const Dos& dos) {
    for (int i = 0; i < kDosMaxHandles; ++i)
        if (dos.handles[static_cast<size_t>(i)].kind == DosHandleKind::Closed) return i;
    return -1;
}

// Changes the owner's write permission of what `fd` (any kind) holds; 0 or errno.
int set_read_only(int fd, bool read_only) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    // Setting takes the write bits of owner, group and others; clearing gives back the owner's
    // alone. 0664 becomes 0444, and then 0644.
    const mode_t mode = read_only ? (st.st_mode & ~static_cast<mode_t>(0222)) : (st.st_mode | S_IWUSR);
    // A mode that already fits is left alone, so the call succeeds even where the host would
    // refuse a chmod.
    if ((mode & 07777) == (st.st_mode & 07777)) return 0;
    // Goes by the descriptor's path because dos_set_attributes passes an O_PATH descriptor, which
    // fchmod rejects.
    return chmod(formats::fd_path(fd).c_str(), mode & 07777) == 0 ? 0 : errno;
}

uint16_t open_flags_error(int err) { return dos_errno_error(err, kDosAccessDenied); }

// Opens a visible regular file without blocking on anything else, then makes
// the descriptor blocking again.
int open_regular(const DosDrive& drive, const std::string& rel, int flags, mode_t mode, uint16_t* err) {
    // Without O_NONBLOCK, opening a FIFO could wait for its other end; O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = dos_open_beneath(drive, rel, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        *err = open_flags_error(errno);
        return -1;
    }
    struct stat st;
    // The type is checked on the open descriptor, not by name, so what was checked is what gets
    // used even if the host replaces the entry meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *err = kDosAccessDenied;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The slot takes ownership of `fd`, which dos_close later closes. Resetting the slot first clears
// `time_set` and the rest of an earlier file's state. `written` starts true for a created file, so
// it is stamped at close even if nothing is ever written to it.
void install_handle(Dos& dos, int slot, const DosTarget& t, const std::string& host_name, int fd, uint8_t access,
                    bool written) {
    DosHandle& h = dos.handles[static_cast<size_t>(slot)];
    h = DosHandle{};
    h.kind = DosHandleKind::File;
    h.fd = fd;
    h.drive = t.dir.drive;
    h.host_path = dos_join(t.dir.host_dir, host_name);
    h.access = access;
    h.written = written;
}

// Must run while `h.fd` is still open. The time comes from the machine's clock, not the host's,
// and a stamp given through dos_set_file_time is kept.
void stamp_at_close(Dos& dos, DosHandle& h) {
    if (!h.written) return;
    if (!h.time_set) {
        const int64_t us = dos.m.clock().now_us();
        struct timespec ts[2];
        ts[0].tv_sec = 0;
        // Leaves the access time as it is; the seconds beside UTIME_OMIT are ignored.
        ts[0].tv_nsec = UTIME_OMIT;
        // 1500000 us becomes 1 s and 500000000 ns.
        ts[1].tv_sec = static_cast<time_t>(us / 1000000);
        ts[1].tv_nsec = static_cast<long>(us % 1000000) * 1000;
        futimens(h.fd, ts);
    }
    // Written since: the archive bit comes back on.
    const std::string p = formats::fd_path(h.fd);
    const uint8_t attrs = formats::dos_stored_attributes(p.c_str(), true, false);
    if (!(attrs & kDosAttrArchive)) formats::dos_store_attributes(p.c_str(), attrs | kDosAttrArchive, false);
}

}  // namespace

// Host errors not listed, such as ENOSPC or EIO, give the caller's `fallback`. Callers that close
// a descriptor first must save errno before doing so.
uint16_t dos_errno_error(int err, uint16_t fallback) {
    switch (err) {
        case ENOENT: return kDosFileNotFound;
        case ENOTDIR: return kDosPathNotFound;
        case EMFILE:
        case ENFILE: return kDosTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EEXIST:
        case EISDIR:
        case ELOOP:
        case EXDEV:
        case EROFS: return kDosAccessDenied;
        default: return fallback;
    }
}

uint16_t dos_create(Dos& dos, const char* path, uint16_t attributes, uint16_t* handle) {
    // The slot is found before the host is touched: with a full table, no file may be created or
    // cut.
    const int slot = free_handle(dos);
    if (slot < 0) return kDosTooManyOpenFiles;
    if (attributes & (kDosAttrVolume | kDosAttrDirectory)) return kDosAccessDenied;
    DosTarget t;
    if (const uint16_t err = dos_resolve(dos, path, kDosPathNotFound, &t)) return err;
    if (!t.has_name) return kDosPathNotFound;
    const DosDrive& drive = dos.drives[static_cast<size_t>(t.dir.drive)];
    uint16_t err = kDosOk;
    int fd;
    // An existing file keeps its host spelling; a new one gets the DOS name.
    const std::string host_name = t.exists ? t.entry.host_name : formats::dosname::to_name(t.name);
    if (t.exists) {
        if (t.entry.attributes & (kDosAttrDirectory | kDosAttrReadOnly)) return kDosAccessDenied;
        // Opened without O_TRUNC, since the contents may go only after open_regular has found a
        // regular file and dos_own_file has dealt with other links to it.
        fd = open_regular(drive, dos_join(t.dir.host_dir, host_name), O_RDWR, 0, &err);
        // A file linked elsewhere is replaced by a new one, not cut.
        if (fd >= 0 && (err = dos_own_file(dos, t.dir.drive, &fd, false)) == kDosOk && ftruncate(fd, 0) != 0)
            err = kDosAccessDenied;
        // Reached with an open descriptor when dos_own_file or the cut failed. A failed open has
        // already set `err` and leaves through the test below.
        if (fd >= 0 && err != kDosOk) {
            close(fd);
            return err;
        }
    } else {
        // O_EXCL: a host entry of that name that DOS cannot see is never reused.
        fd = open_regular(drive, dos_join(t.dir.host_dir, host_name), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666,
                          &err);
    }
    if (fd < 0) return err;
    const auto stored = static_cast<uint8_t>(attributes | kDosAttrArchive);
    formats::dos_store_attributes(formats::fd_path(fd).c_str(), stored, false);
    if (attributes & kDosAttrReadOnly) set_read_only(fd, true);  // the new handle stays writable, as in DOS
    install_handle(dos, slot, t, host_name, fd, 2, true);
    *handle = static_cast<uint16_t>(slot);
    return kDosOk;
}

uint16_t dos_open(Dos& dos, const char* path, uint8_t mode, uint16_t* handle) {
    // Mode 42h gives access 2, read and write; bit 3 is refused below.
    const uint8_t access = mode & 0x07;  // the sharing bits are accepted and not enforced
    if (access > 2 || (mode & 0x08)) return kDosInvalidAccess;
    const int slot = free_handle(dos);
    if (slot < 0) return kDosTooManyOpenFiles;
    DosTarget t;
    if (const uint16_t err = dos_resolve(dos, path, kDosFileNotFound, &t)) return err;
    if (!t.has_name || !t.exists) return kDosFileNotFound;
    if (t.entry.attributes & kDosAttrDirectory) return kDosAccessDenied;
    if (access != 0 && (t.entry.attributes & kDosAttrReadOnly)) return kDosAccessDenied;
    // Indexed by `access`, which the check above limits to 0..2.
    static constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    uint16_t err = kDosOk;
    int fd = open_regular(dos.drives[static_cast<size_t>(t.dir.drive)], dos_join(t.dir.host_dir, t.entry.host_name),
                          kFlags[access], 0, &err);
    if (fd < 0) return err;
    // A handle that can write must not change a file linked elsewhere. The descriptor goes by
    // address because the call may exchange it, so whatever `fd` holds afterwards is what gets
    // closed or installed.
    if (access != 0 && (err = dos_own_file(dos, t.dir.drive, &fd, true)) != kDosOk) {
        close(fd);
        return err;
    }
    // Not yet written: opening and closing alone leaves the stamp and archive bit untouched.
    install_handle(dos, slot, t, t.entry.host_name, fd, access, false);
    *handle = static_cast<uint16_t>(slot);
    return kDosOk;
}

uint16_t dos_close(Dos& dos, uint16_t handle) {
    DosHandle* h = file_handle(dos, handle);
    if (!h) return kDosInvalidHandle;
    if (h->kind == DosHandleKind::File) {
        // A file written through the handle gets its stamp and archive bit now.
        stamp_at_close(dos, *h);
        close(h->fd);
    }
    *h = DosHandle{};
    return kDosOk;
}

// Goes through dos_close so that written files get their stamps; console and device handles stay
// open.
void dos_close_all(Dos& dos) {
    for (uint16_t i = 0; i < kDosMaxHandles; ++i)
        if (dos.handles[i].kind == DosHandleKind::File) dos_close(dos, i);
}

uint16_t dos_read(Dos& dos, uint16_t handle, void* buf, uint16_t count, uint16_t* done) {
    DosHandle* h = file_handle(dos, handle);
    *done = 0;
    if (!h) return kDosInvalidHandle;
    if (h->access == 1) return kDosAccessDenied;
    if (h->kind == DosHandleKind::Console) {
        *done = dos_console_read(dos, static_cast<uint8_t*>(buf), count);
        return kDosOk;
    }
    if (h->kind != DosHandleKind::File) return kDosOk;  // AUX and PRN have nothing to give
    DosFaults& f = dos.faults;
    // A countdown over file reads: 3 lets two pass and fails the third, then rests at 0, which
    // means off.
    if (f.failing_read > 0 && --f.failing_read == 0) {
        if (f.failing_read_keeps < 0) return kDosReadFault;
        // A short read without an error: with 512 asked and 100 kept, 100 bytes are read and the
        // position moves by no more than that.
        count = static_cast<uint16_t>(std::min<int32_t>(count, f.failing_read_keeps));
    }
    ssize_t n;
    // At the end of the file read gives 0, which goes back as success with `done` 0.
    do n = read(h->fd, buf, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EIO ? kDosReadFault : kDosAccessDenied;
    *done = static_cast<uint16_t>(n);
    return kDosOk;
}

uint16_t dos_write(Dos& dos, uint16_t handle, const void* buf, uint16_t count, uint16_t* done) {
    DosHandle* h = file_handle(dos, handle);
    *done = 0;
    if (!h) return kDosInvalidHandle;
    if (h->access == 0) return kDosAccessDenied;
    if (h->kind == DosHandleKind::Console) {
        const auto* p = static_cast<const uint8_t*>(buf);
        for (uint16_t i = 0; i < count; ++i) dos_tty(dos, p[i]);
        *done = count;
        return kDosOk;
    }
    if (h->kind != DosHandleKind::File) {
        *done = count;
        return kDosOk;
    }
    // Set before the outcome is known, so a cut or a failed write also leads to a stamp at close.
    h->written = true;
    if (count == 0) {  // DOS: a write of nothing sets the file's end at the position
        const off_t pos = lseek(h->fd, 0, SEEK_CUR);
        // At position 100 a 300-byte file is cut to 100 bytes; at position 500 it grows, filled
        // with zeros. This path returns before the fault counters and the free-space limit.
        return pos >= 0 && ftruncate(h->fd, pos) == 0 ? kDosOk : kDosAccessDenied;
    }
    DosFaults& f = dos.faults;
    if (f.failing_write > 0 && --f.failing_write == 0) return kDosWriteFault;
    size_t want = count;
    // A negative `disk_free_bytes` means no limit. With 200 left, a write of 512 stores 200 and
    // succeeds; the next one stores 0.
    if (f.disk_free_bytes >= 0) want = static_cast<size_t>(std::min<int64_t>(want, f.disk_free_bytes));
    size_t put = 0;
    while (put < want) {
        const ssize_t n = write(h->fd, static_cast<const uint8_t*>(buf) + put, want - put);
        if (n < 0 && errno == EINTR) continue;
        // An error other than a full disk is reported only if nothing was stored; after a partial
        // write the loop ends and the count tells the program.
        if (n < 0 && errno != ENOSPC && errno != EDQUOT && put == 0) return kDosWriteFault;
        if (n <= 0) break;  // a full disk: DOS reports the bytes it stored, without an error
        put += static_cast<size_t>(n);
    }
    if (f.disk_free_bytes >= 0) f.disk_free_bytes -= static_cast<int64_t>(put);
    *done = static_cast<uint16_t>(put);
    return kDosOk;
}

uint16_t dos_seek(Dos& dos, uint16_t handle, uint8_t whence, int32_t offset, uint32_t* position) {
    if (whence > 2) return kDosInvalidFunction;
    DosHandle* h = file_handle(dos, handle);
    if (!h) return kDosInvalidHandle;
    *position = 0;
    if (h->kind != DosHandleKind::File) return kDosOk;  // a character device has no position
    int64_t base = 0;
    int64_t off = offset;
    if (whence == 0) {
        // FFFFFFFFh means 4294967295 here, but one byte back for the other two origins.
        off = static_cast<uint32_t>(offset);  // from the start, CX:DX is unsigned
    } else if (whence == 1) {
        base = lseek(h->fd, 0, SEEK_CUR);
    } else {
        struct stat st;
        if (fstat(h->fd, &st) != 0) return kDosAccessDenied;
        base = st.st_size;
    }
    const int64_t target = base + off;
    // A failed lseek leaves `base` at -1. In a 100-byte file, -10 from the end gives 90, while
    // -101 fails and leaves the host position unmoved. Targets past the end are allowed.
    if (base < 0 || target < 0 || target > 0xFFFFFFFFLL) return kDosSeekError;
    if (lseek(h->fd, static_cast<off_t>(target), SEEK_SET) < 0) return kDosSeekError;
    *position = static_cast<uint32_t>(target);
    return kDosOk;
}

uint16_t dos_delete(Dos& dos, const char* path) {
    DosTarget t;
    if (const uint16_t err = dos_resolve(dos, path, kDosFileNotFound, &t)) return err;
    if (!t.has_name || !t.exists) return kDosFileNotFound;
    if (t.entry.attributes & (kDosAttrDirectory | kDosAttrReadOnly)) return kDosAccessDenied;
    const int dir = dos_open_dir(dos, t.dir.drive, t.dir.host_dir);
    if (dir < 0) return kDosPathNotFound;
    // Removes this name alone: a symbolic link goes without its target, and other hard links keep
    // the data.
    const int rc = unlinkat(dir, t.entry.host_name.c_str(), 0);
    // Saved first, because close may overwrite errno.
    const int err = errno;
    close(dir);
    return rc == 0 ? kDosOk : dos_errno_error(err, kDosAccessDenied);
}

uint16_t dos_get_attributes(Dos& dos, const char* path, uint16_t* attributes) {
    DosTarget t;
    if (const uint16_t err = dos_resolve(dos, path, kDosFileNotFound, &t)) return err;
    if (!t.has_name || !t.exists) return kDosFileNotFound;
    *attributes = t.entry.attributes;
    return kDosOk;
}

uint16_t dos_set_attributes(Dos& dos, const char* path, uint16_t attributes) {
    DosTarget t;
    if (const uint16_t err = dos_resolve(dos, path, kDosFileNotFound, &t)) return err;
    if (!t.has_name || !t.exists) return kDosFileNotFound;
    const bool is_dir = (t.entry.attributes & kDosAttrDirectory) != 0;
    // The directory bit is accepted if the entry is a directory, so 11h passes for a folder and is
    // refused for a file.
    if ((attributes & kDosAttrVolume) || ((attributes & kDosAttrDirectory) && !is_dir) || attributes > 0x3F)
        return kDosAccessDenied;
    // O_PATH needs no read or write permission on the file itself, so a read-only or unreadable
    // file can still be changed.
    int fd = dos_open_beneath(dos.drives[static_cast<size_t>(t.dir.drive)], dos_join(t.dir.host_dir, t.entry.host_name),
                              O_PATH);
    if (fd < 0) return dos_errno_error(errno, kDosAccessDenied);
    if (const uint16_t own = dos_own_file(dos, t.dir.drive, &fd, true)) {
        close(fd);
        return own;
    }
    // The host mode goes first; if it is refused, the stored attributes stay as they were.
    const int err = set_read_only(fd, (attributes & kDosAttrReadOnly) != 0);
    if (err == 0)
        formats::dos_store_attributes(formats::fd_path(fd).c_str(), static_cast<uint8_t>(attributes), is_dir);
    close(fd);
    return err == 0 ? kDosOk : kDosAccessDenied;
}

uint16_t dos_get_file_time(Dos& dos, uint16_t handle, uint16_t* time, uint16_t* date) {
    DosHandle* h = file_handle(dos, handle);
    if (!h || h->kind != DosHandleKind::File) return kDosInvalidHandle;
    struct stat st;
    // Reads the host's current stamp, so before close a written file does not yet show the time
    // stamp_at_close will give it.
    if (fstat(h->fd, &st) != 0) return kDosAccessDenied;
    formats::dos_stamp_clamped(st.st_mtime, time, date);
    return kDosOk;
}

uint16_t dos_set_file_time(Dos& dos, uint16_t handle, uint16_t time, uint16_t date) {
    DosHandle* h = file_handle(dos, handle);
    if (!h || h->kind != DosHandleKind::File) return kDosInvalidHandle;
    // May exchange the handle's own descriptor, hence the address of `h->fd`; the stamp must then
    // go on the new one.
    if (const uint16_t err = dos_own_file(dos, h->drive, &h->fd, true)) return err;
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = formats::dos_stamp_host_time(time, date);
    ts[1].tv_nsec = 0;
    if (futimens(h->fd, ts) != 0) return kDosAccessDenied;
    // Set once the stamp is stored, so that stamp_at_close does not put the clock's time over it.
    h->time_set = true;
    return kDosOk;
}

}  // namespace pc
