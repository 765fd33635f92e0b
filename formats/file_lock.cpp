#include "formats/file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace formats {

namespace {

// Where a lock cannot be taken at all, not where it is held by another: a
// file system without locks (ENOLCK, EOPNOTSUPP, EINVAL), and NFS, which
// takes an exclusive lock only on a file open for writing (EBADF), so never
// on a folder or a read-only image.
bool no_locks_here(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL || err == EBADF; }

struct FlockLine {
    std::string pid;
    bool exclusive = false;
    unsigned major = 0, minor = 0;
    unsigned long long ino = 0;
};

// The flock() locks held now, as /proc/locks lists them:
// "1: FLOCK  ADVISORY  WRITE 4242 08:01:131077 0 EOF" (the device in hex);
// a line with "->" is a process waiting for a lock, not holding one.
std::vector<FlockLine> held_flocks() {
    std::vector<FlockLine> out;
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string n, type, mode, access, id;
        FlockLine l;
        if (!(f >> n >> type) || type != "FLOCK" || !(f >> mode >> access >> l.pid >> id)) continue;
        if (l.pid.empty() || l.pid == "-1") continue;
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &l.major, &l.minor, &l.ino) != 3) continue;
        l.exclusive = access == "WRITE";
        out.push_back(l);
    }
    return out;
}

bool same_file(const FlockLine& l, dev_t dev, ino_t ino) {
    return l.major == major(dev) && l.minor == minor(dev) && l.ino == ino;
}

// The lock on the file that keeps a `wanted` lock out: an exclusive one
// first; for an exclusive lock, a shared one will do.
std::optional<FlockLine> holder(dev_t dev, ino_t ino, LockMode wanted) {
    std::optional<FlockLine> shared;
    for (const FlockLine& l : held_flocks()) {
        if (!same_file(l, dev, ino)) continue;
        if (l.exclusive) return l;
        if (wanted == LockMode::Exclusive && !shared) shared = l;
    }
    return shared;
}

// "process 4242 (tapeutil)", or "another program" when nobody is named.
std::string who(const std::optional<FlockLine>& h) {
    if (!h) return "another program";
    std::string s = "process " + h->pid;
    std::ifstream comm("/proc/" + h->pid + "/comm");
    if (std::string c; std::getline(comm, c) && !c.empty()) s += " (" + c + ")";
    return s;
}

// A folder below `real` that process `pid` holds exclusively, found through
// its open files (readable for processes of the same user); empty when none
// is found.
std::string held_inside(const std::string& pid, const std::string& real) {
    const std::vector<FlockLine> locks = held_flocks();
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* d = ::opendir(fds.c_str());
    if (!d) return {};
    const std::string prefix = real == "/" ? "/" : real + "/";
    std::string found;
    while (const dirent* e = ::readdir(d)) {
        const std::string link = fds + "/" + e->d_name;
        struct stat st{};
        if (e->d_name[0] == '.' || ::stat(link.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        bool locked = false;
        for (const FlockLine& l : locks) locked = locked || (l.pid == pid && l.exclusive && same_file(l, st.st_dev, st.st_ino));
        char target[PATH_MAX];
        const ssize_t n = locked ? ::readlink(link.c_str(), target, sizeof target - 1) : -1;
        if (n <= 0) continue;
        const std::string path(target, static_cast<size_t>(n));
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
            found = path;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::string in_use(const std::optional<FlockLine>& h) { return "in use by " + who(h) + ", which holds it locked"; }

}  // namespace

bool lock_file(int fd, const std::string& name, LockMode mode, std::string& error) {
    if (::flock(fd, (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
    if (no_locks_here(errno)) return true;
    if (errno != EWOULDBLOCK) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    error = name + ": " + in_use(::fstat(fd, &st) == 0 ? holder(st.st_dev, st.st_ino, mode) : std::nullopt);
    return false;
}

// ---- FolderLocks ----

FolderLocks::~FolderLocks() {
    for (const Folder& f : folders_) ::close(f.fd);
}

bool FolderLocks::note(int fd, const std::string& shown, const std::string& real, const std::string& below,
                       bool exclusive) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    for (Folder& f : folders_)
        if (f.dev == st.st_dev && f.ino == st.st_ino) {
            ::close(fd);
            if (exclusive && !f.exclusive) {
                f.exclusive = true;
                f.shown = shown;
            }
            return true;
        }
    Folder f;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.fd = fd;
    f.shown = shown;
    f.real = real;
    f.below = below;
    f.exclusive = exclusive;
    folders_.push_back(f);
    return true;
}

bool FolderLocks::add(const std::string& dir, std::string& error) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = dir + ": " + (errno == ENOTDIR ? std::string("not a folder") : std::strerror(errno));
        return false;
    }
    char buf[PATH_MAX];
    const std::string real = ::realpath(dir.c_str(), buf) ? buf : "";
    // Ancestors from the root down, by the real path; one that cannot be
    // opened for reading is passed over.
    for (size_t cut = real.empty() ? std::string::npos : 0; cut != std::string::npos && cut + 1 < real.size();
         cut = real.find('/', cut + 1)) {
        const std::string up = cut == 0 ? "/" : real.substr(0, cut);
        const int ufd = ::open(up.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (ufd >= 0) note(ufd, up, up, dir, false);
    }
    if (!note(fd, dir, real.empty() ? dir : real, "", true)) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string FolderLocks::refusal(const Folder& f) const {
    const auto h = holder(f.dev, f.ino, f.exclusive ? LockMode::Exclusive : LockMode::Shared);
    if (!f.exclusive) return f.below + ": inside " + f.shown + ", " + in_use(h);
    if (!h || h->exclusive) return f.shown + ": " + in_use(h);
    const std::string inner = held_inside(h->pid, f.real);
    return f.shown + ": " + (inner.empty() ? "a folder inside it" : inner + " inside it") + " is " + in_use(h);
}

bool FolderLocks::lock(std::string& error) {
    for (Folder& f : folders_) {
        if (f.held && (f.held_exclusive || !f.exclusive)) continue;
        if (::flock(f.fd, (f.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 || no_locks_here(errno)) {
            f.held = true;
            f.held_exclusive = f.exclusive;
            continue;
        }
        const int err = errno;
        f.held = false;  // a lock that could not be raised is gone (flock converts by dropping first)
        if (err == EWOULDBLOCK) {
            error = refusal(f);
            return false;
        }
        if (f.exclusive) {
            error = f.shown + ": " + std::strerror(err);
            return false;
        }
    }
    return true;
}

}  // namespace formats
