// Advisory locks (flock) that keep two programs off one file or folder: a
// launcher holds its images, its tape and its DOS drives' folders for the
// whole run, tapearc its tape and the folder it extracts into. A lock that
// another process holds is refused at once, with one line that names that
// process as /proc/locks tells it:
//
//   t.tap: in use by process 4242 (tapeutil), which holds it locked
//
// A file system that keeps no locks cannot keep two programs apart; there the
// programs go ahead as they would without locking.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace formats {

enum class LockMode { Shared, Exclusive };

// Takes a lock of `mode` on the open file `fd` without waiting. True when it
// is held (or cannot be held on that file system). False with `error` set to
// the line above, `name` naming the file, or to "NAME: " and the reason.
bool lock_file(int fd, const std::string& name, LockMode mode, std::string& error);

// The folders one holder works in (a machine's DOS drives, a folder tapearc
// extracts into), held so that no two holders share a folder or hold one
// inside the other: an exclusive lock on each folder and a shared lock on
// each of its ancestors that can be opened for reading (those that cannot are
// passed over). The same folder is found by device and inode, under any name
// (a symbolic link, a bind mount). Within one holder, folders may be the same
// or nested: each is locked once, exclusively when it is one of the folders.
// A refusal names the folder and the holder, and for nesting both folders:
//
//   /x/sub: inside /x, in use by process 4242 (tapeutil), which holds it locked
//   /x: /x/sub inside it is in use by process 4242 (tapeutil), which holds it locked
class FolderLocks {
public:
    FolderLocks() = default;
    ~FolderLocks();
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

    // Adds the folder `dir` and its ancestors; nothing is locked yet. False
    // with `error` set when `dir` is not a folder that can be opened.
    bool add(const std::string& dir, std::string& error);
    // Locks what was added since the last call; false with `error` set to one
    // line. The locks are held until the object goes.
    bool lock(std::string& error);

private:
    struct Folder {
        dev_t dev = 0;
        ino_t ino = 0;
        int fd = -1;
        std::string shown;  // a folder as it was given; an ancestor by its real path
        std::string real;   // its real path
        std::string below;  // for an ancestor: the first folder added inside it, as given
        bool exclusive = false;  // one of the folders, not only an ancestor
        bool held = false, held_exclusive = false;
    };
    bool note(int fd, const std::string& shown, const std::string& real, const std::string& below, bool exclusive);
    std::string refusal(const Folder& f) const;

    std::vector<Folder> folders_;  // ancestors before the folders inside them
};

}  // namespace formats
