/*
 * Checks the host files and folders a run uses, then creates the missing ones, and takes back what
 * it created when the run is refused. add() opens and locks the images and tapes that exist but
 * creates nothing; make() works through the recorded entries in the order they were added, and
 * undo() goes backwards through them. add_home() has to come before add() for paths in the home
 * folder, because add() excuses a missing parent folder only when it equals home_. Descriptors
 * stay with their entries until the destructor closes them.
 */
#include "host/launcher/machine_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "formats/hard_links.h"
#include "host/launcher/default_machine.h"

namespace host {

namespace {

std::string reason(const std::string& path, int err) { return path + ": " + std::strerror(err); }

// A bare name such as "b.img" has no parent path and gives ".", so callers can pass the result
// straight to stat() or access().
std::string folder_of(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

std::string name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Only a folder this call really created goes into `made`; one that was there already succeeds
// unrecorded, so undo() leaves it alone.
bool make_dir(const std::string& path, std::vector<std::string>& made, std::string& error) {
    if (::mkdir(path.c_str(), 0755) == 0) {
        made.push_back(path);
        return true;
    }
    struct stat st{};
    if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    error = errno == EEXIST ? path + ": not a folder" : reason(path, errno);
    return false;
}

}  // namespace

// Units are used only when they divide exactly: 1048576 gives "1 MB", 1572864 gives "1536 KB" and
// 1536 gives "1536 bytes". Zero would divide by everything, so it is kept apart and reads "0
// bytes".
std::string size_text(uint64_t bytes) {
    if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

// Entry holds a plain descriptor number and is copied into the list, so closing is done here for
// recorded entries and by hand in add() for one it refuses.
MachineFiles::~MachineFiles() {
    for (Entry& e : entries_)
        if (e.fd >= 0) ::close(e.fd);
}

MachineFiles::Entry* MachineFiles::find(const std::string& path) {
    for (Entry& e : entries_)
        if (e.path == path) return &e;
    return nullptr;
}

const MachineFiles::Entry* MachineFiles::find(const std::string& path) const {
    return const_cast<MachineFiles*>(this)->find(path);
}

// An image of 0 bytes counts as not existing, since make() still has to give it its size.
bool MachineFiles::existed(const std::string& path) const {
    const Entry* e = find(path);
    return e && e->exists && !e->empty;
}

// The size the file has once make() is done, so geometry can be worked out beforehand: a missing
// or empty image reports make_bytes, and a path never added reports 0.
uint64_t MachineFiles::bytes(const std::string& path) const {
    const Entry* e = find(path);
    return !e ? 0 : existed(path) ? e->size : e->make_bytes;
}

bool MachineFiles::add_home(const std::string& dir, std::string& error) {
    home_ = dir;
    while (home_.size() > 1 && home_.back() == '/') home_.pop_back();
    // The nearest folder that exists must take new folders.
    std::string at = home_;
    struct stat st{};
    // Climbs until something exists: for "/u/x/y" with only "/u" present, `at` ends as "/u". Any
    // error but a missing name stops the climb, as going higher would hide it.
    while (::stat(at.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = reason(at, errno);
            return false;
        }
        at = folder_of(at);
    }
    if (!S_ISDIR(st.st_mode)) {
        error = at + ": not a folder";
        return false;
    }
    // A home that exists already is not tested for writing here; add() does that when a file in it
    // is missing, so a complete home may be read-only.
    if (at != home_ && ::access(at.c_str(), W_OK | X_OK) != 0) {
        error = reason(at, errno);
        return false;
    }
    return true;
}

bool MachineFiles::lock(Entry& e, std::string& error) {
    return formats::lock_file(e.fd, e.path, formats::LockMode::Exclusive, error);
}

bool MachineFiles::add_folder(const std::string& dir, std::string& error) { return folders_.add(dir, error); }

// Existing paths are compared by device and inode, missing ones by made_key, so two spellings of
// one file are caught either way. The entry is recorded only after its checks pass.
bool MachineFiles::add(Kind kind, const std::string& path, const std::string& role, uint64_t make_bytes,
                       std::string& error) {
    Entry e;
    e.kind = kind;
    e.path = path;
    e.role = role;
    e.make_bytes = make_bytes;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        e.exists = true;
        e.dev = st.st_dev;
        e.ino = st.st_ino;
        e.size = static_cast<uint64_t>(st.st_size);
        if (kind == Kind::DriveC) {
            if (!S_ISDIR(st.st_mode)) {
                error = path + ": not a folder";
                return false;
            }
            if (!folders_.add(path, error)) return false;
        } else if (S_ISDIR(st.st_mode)) {
            error = reason(path, EISDIR);
            return false;
        } else if (kind == Kind::Output) {
            // Opened without O_TRUNC, so old contents survive the check. O_NONBLOCK makes a FIFO
            // without a reader fail at once instead of hanging.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) {
                error = reason(path, errno);
                return false;
            }
            ::close(fd);
        } else if (!S_ISREG(st.st_mode)) {
            error = path + ": not a regular file";
            return false;
        }
        for (const Entry& other : entries_)
            if (other.exists && other.dev == e.dev && other.ino == e.ino) {
                error = path + ": the same file as " + other.role + " (" + other.path + "), given twice";
                return false;
            }
        if (kind == Kind::Image || kind == Kind::Tape || kind == Kind::ProtectedTape) {
            // A protected tape skips the read-write attempt, which leaves `writable` false even if
            // the file's mode would allow writing.
            e.fd = kind == Kind::ProtectedTape ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            const bool writable = e.fd >= 0;
            // An image or a tape the file's flags keep from being written
            // (chattr +i refuses even root, with EPERM) is used read-only, as
            // one whose mode forbids writing is: the tape is then a
            // write-protected cartridge.
            if (e.fd < 0 && (kind == Kind::ProtectedTape || errno == EACCES || errno == EROFS || errno == EPERM))
                e.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (e.fd < 0) {
                error = reason(path, errno);
                return false;
            }
            // Only images can be empty in this sense; a tape of 0 bytes is taken as it stands.
            e.empty = kind == Kind::Image && e.size == 0;
            if (e.empty && !writable) {
                error = path + ": holds 0 bytes and may not be written";
                ::close(e.fd);
                return false;
            }
            // Several hard links matter only for a file opened for writing; a read-only one
            // passes.
            if (writable && st.st_nlink > 1) {
                error = formats::hard_link_refusal(path, st.st_nlink);
                ::close(e.fd);
                return false;
            }
            if (!lock(e, error)) {
                ::close(e.fd);
                return false;
            }
        }
        entries_.push_back(e);
        return true;
    }
    // errno is still the one from the stat() at the top, as nothing has run since it failed.
    if (errno != ENOENT) {
        error = reason(path, errno);
        return false;
    }
    if (::lstat(path.c_str(), &st) == 0) {  // O_EXCL would not make a file through it
        error = path + ": a link to a file that does not exist";
        return false;
    }
    // Missing: its folder must exist and take a new file, unless it is the
    // home that make() creates first.
    const std::string folder = folder_of(path);
    // The comparison is by text, which is why add_home() strips trailing slashes from home_.
    if (!home_.empty() && folder == home_ && ::access(home_.c_str(), F_OK) != 0) {
        // realpath() cannot resolve a folder that is not there yet, so the key is built from the
        // home's own text.
        e.made_key = home_ + "/" + name_of(path);
    } else {
        if (::stat(folder.c_str(), &st) != 0) {
            error = reason(path, errno);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            error = reason(path, ENOTDIR);
            return false;
        }
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            error = reason(path, errno);
            return false;
        }
        char real[PATH_MAX];
        // With "/w" as the current folder, "a.img" and "./a.img" both become "/w/a.img".
        e.made_key = std::string(::realpath(folder.c_str(), real) ? real : folder.c_str()) + "/" + name_of(path);
    }
    for (const Entry& other : entries_)
        if (!other.exists && other.made_key == e.made_key) {
            error = path + ": the same file as " + other.role + " (" + other.path + "), given twice";
            return false;
        }
    entries_.push_back(e);
    return true;
}

bool MachineFiles::make_one(Entry& e, std::string& error) {
    switch (e.kind) {
        case Kind::Output:
            return true;  // written (and so made) at the end of the run
        case Kind::DriveC:
            // Held from the moment it exists, before anything is put in it.
            if (!make_dir(e.path, made_dirs_, error)) return false;
            // The lock comes before the fill, so no other holder of that lock can be at work in
            // the folder meanwhile.
            if (!folders_.add(e.path, error) || !folders_.lock(error)) return false;
            if (!default_drive_c_fill(e.path, error)) return false;
            notices_.push_back("made " + e.path + ": drive C:, with README.TXT and DATA\\ holding two small files");
            return true;
        case Kind::Image:
        case Kind::Tape:
        case Kind::ProtectedTape:
            break;
    }
    if (e.empty) {
        // The descriptor has been open and locked since add(); growing the file makes it read as
        // zeros.
        if (::ftruncate(e.fd, static_cast<off_t>(e.make_bytes)) != 0) {
            error = reason(e.path, errno);
            return false;
        }
        e.made = true;
        notices_.push_back("made " + e.path + ": " + size_text(e.make_bytes) + ", blank (it held 0 bytes)");
        return true;
    }
    // O_EXCL guarantees that the file is this run's own, which is what lets undo() delete it.
    e.fd = ::open(e.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (e.fd < 0) {
        // Made by someone else since the check: take it as it is if we may.
        if (errno == EEXIST) error = e.path + ": made by another program meanwhile";
        else error = reason(e.path, errno);
        return false;
    }
    // Set before locking and sizing, so that a failure in either still has undo() remove the file.
    e.made = true;
    if (!lock(e, error)) return false;
    if (e.kind == Kind::Image && ::ftruncate(e.fd, static_cast<off_t>(e.make_bytes)) != 0) {
        error = reason(e.path, errno);
        return false;
    }
    notices_.push_back("made " + e.path + ": " +
                       (e.kind != Kind::Image ? std::string("a blank tape") : size_text(e.make_bytes) + ", blank"));
    return true;
}

bool MachineFiles::make(std::string& error) {
    if (!home_.empty()) {
        std::string sofar;
        for (const auto& part : std::filesystem::path(home_)) {
            // Joins without doubling the root's slash: "/a/b" goes through "/", "/a" and "/a/b",
            // and a relative "x/y" through "x" and "x/y".
            sofar = sofar.empty() || sofar == "/" ? sofar + part.string() : sofar + "/" + part.string();
            if (part == "/" || part.empty()) continue;
            if (!make_dir(sofar, made_dirs_, error)) {
                undo();
                return false;
            }
        }
    }
    for (Entry& e : entries_)
        if ((!e.exists || e.empty) && !make_one(e, error)) {
            undo();
            return false;
        }
    return true;
}

// May be called again after a failed build: `made` and made_dirs_ are reset, so folders, images
// and tapes are not taken back twice.
void MachineFiles::undo() {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        Entry& e = *it;
        if (e.kind == Kind::Output && !e.exists) {
            ::unlink(e.path.c_str());  // missing at the check: whatever is there now, the build made
            continue;
        }
        // make_one() never sets `made` for drive C:, so that entry is judged by having been
        // missing at the check.
        if (!e.made && !(e.kind == Kind::DriveC && !e.exists)) continue;
        // The user's own empty file is cut back to 0 bytes, not deleted.
        if (e.empty) {
            if (::ftruncate(e.fd, 0) != 0) {}  // best effort: the run is refused anyway
        } else if (e.kind == Kind::DriveC) {
            std::error_code ec;
            // The contents go only if this run created the folder; one that appeared between check
            // and build is kept.
            if (std::find(made_dirs_.begin(), made_dirs_.end(), e.path) != made_dirs_.end())
                std::filesystem::remove_all(e.path, ec);
        } else {
            ::unlink(e.path.c_str());
        }
        e.made = false;
    }
    // Backwards, so inner folders go before the ones that hold them. rmdir() refuses a folder that
    // is not empty, so other files in it survive.
    for (auto it = made_dirs_.rbegin(); it != made_dirs_.rend(); ++it) ::rmdir(it->c_str());
    made_dirs_.clear();
    notices_.clear();
}

}  // namespace host
