#include "tools/tapearc/host_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "formats/dos_attributes.h"
#include "tapeutil/format/tape_format.h"

namespace tapearc {

int open_without_links(int root_fd, const std::string& rel, int flags, mode_t mode) {
    int dir = dup(root_fd);
    size_t start = 0;
    while (dir >= 0) {
        const size_t slash = rel.find('/', start);
        const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        if (part == "..") {
            close(dir);
            errno = EXDEV;
            return -1;
        }
        int next;
        if (last)
            next = part.empty() || part == "." ? openat(dir, ".", (flags & ~O_CREAT) | O_CLOEXEC)
                                               : openat(dir, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        else
            next = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        close(dir);
        errno = err;
        if (last) return next;
        dir = next;
        start = slash + 1;
    }
    return -1;
}

int open_beneath(int root_fd, const std::string& rel, int flags, mode_t mode) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, root_fd, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
    // A kernel without openat2 says ENOSYS; a sandbox that filters it may say EPERM.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    return open_without_links(root_fd, rel, flags, mode);
}

uint8_t host_attributes(int dir_fd, const char* name, const struct stat& st, formats::UnreadableAttrib* unreadable) {
    const bool is_dir = S_ISDIR(st.st_mode);
    uint8_t a = formats::dos_stored_attributes(formats::fd_path(dir_fd, name).c_str(), false, is_dir, unreadable);
    if ((st.st_mode & S_IWUSR) == 0) a |= DOS_ATTR_READ_ONLY;
    return a;
}

void set_host_attributes(int fd, uint8_t attributes) {
    formats::dos_store_attributes(formats::fd_path(fd).c_str(), attributes, false);
    const mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    if (attributes & DOS_ATTR_READ_ONLY) mode &= ~static_cast<mode_t>(0222);
    fchmod(fd, mode);
}

bool DosFolder::read(int dir_fd) {
    names.clear();
    const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    while (const dirent* de = readdir(d)) {
        Fcb f;
        if (!formats::dosname::host_name_to_dos(de->d_name, &f)) continue;
        auto [it, fresh] = names.emplace(f, de->d_name);
        if (!fresh && it->second > de->d_name) it->second = de->d_name;
    }
    closedir(d);
    return true;
}

const std::string* DosFolder::find(const Fcb& f) const {
    const auto it = names.find(f);
    return it == names.end() ? nullptr : &it->second;
}

}  // namespace tapearc
