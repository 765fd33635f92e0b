// The host files one run uses. Each is checked before anything is made: an
// existing file must be usable and is locked at once, a missing one needs a
// folder it can be made in. Only when every check has passed does make() create
// what is missing; undo() removes it again if the run is refused after all.
//
// Images and tapes are held under an exclusive lock (flock) for the whole run,
// so two launchers (or a launcher and tapearc) never share one; the DOS
// drives' folders are held as formats::FolderLocks holds them, so no two
// machines share a folder or work one inside the other's. The same file named
// twice in one machine is found by device and inode, whatever its names. An
// image or tape is written in place, so one with a second name (a hard link)
// is refused unless it is only read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/file_lock.h"

namespace host {

class MachineFiles {
public:
    MachineFiles() = default;
    ~MachineFiles();
    MachineFiles(const MachineFiles&) = delete;
    MachineFiles& operator=(const MachineFiles&) = delete;

    enum class Kind {
        Image,          // a disk image, made sparse at its size; read-only when the file allows no more
        Tape,           // a tape, made empty
        ProtectedTape,  // a write-protected cartridge's tape: only read
        Output,         // a file the run writes (a screen dump, a report); not locked, made by its writer
        DriveC,         // the default machine's drive C: folder, made with its samples
    };

    // A folder to make (with its parents) before the files in it; the default
    // machine's home. Files in it need no existing parent. False with `error`
    // set when it cannot be made.
    bool add_home(const std::string& dir, std::string& error);

    // Checks `path` (and locks it when it exists; an image or a tape only).
    // `role` names it in messages ("SCSI disk 0"); `make_bytes` is an image's
    // size when it is missing or holds 0 bytes. False with `error` set to one
    // line naming the file.
    bool add(Kind kind, const std::string& path, const std::string& role, uint64_t make_bytes, std::string& error);

    // A DOS drive's folder; it must exist. Locked by lock_folders().
    bool add_folder(const std::string& dir, std::string& error);
    // Locks the folders added so far (drive C: of the default machine too,
    // when it exists); false with `error` set to one line naming the holder.
    bool lock_folders(std::string& error) { return folders_.lock(error); }

    // Whether the file `add` checked last exists with something in it (an
    // image of 0 bytes is made again at its size).
    bool existed(const std::string& path) const;
    // Its size when it exists, else what it is made at.
    uint64_t bytes(const std::string& path) const;

    // Makes what is missing (images, tapes, outputs, drive C:, the home) and
    // locks it. False with `error` set; what was made so far is then undone.
    bool make(std::string& error);
    // Removes what make() made (and outputs that were missing at the check)
    // and gives a grown 0-byte image its 0 bytes back.
    void undo();

    // One line for each file made: "made scsi0.img: 100 MB, blank".
    const std::vector<std::string>& notices() const { return notices_; }

private:
    struct Entry {
        Kind kind = Kind::Image;
        std::string path, role;
        uint64_t make_bytes = 0, size = 0;
        bool exists = false;  // as a file with something in it, or a folder
        bool empty = false;   // exists with 0 bytes: grown by make()
        bool made = false;
        dev_t dev = 0;
        ino_t ino = 0;
        std::string made_key;  // for a missing file: its folder's real path and name
        int fd = -1;           // holds the lock
    };
    bool lock(Entry& e, std::string& error);
    bool make_one(Entry& e, std::string& error);
    Entry* find(const std::string& path);
    const Entry* find(const std::string& path) const;

    formats::FolderLocks folders_;
    std::string home_;
    std::vector<std::string> made_dirs_;  // in the order made
    std::vector<Entry> entries_;
    std::vector<std::string> notices_;
};

// "100 MB", "1440 KB", "1000 bytes".
std::string size_text(uint64_t bytes);

}  // namespace host
