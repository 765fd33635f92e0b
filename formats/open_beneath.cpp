#include "formats/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace formats {

int open_without_links(int root_fd, const std::string& rel, int flags, mode_t mode) {
    int dir = fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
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

}  // namespace formats
