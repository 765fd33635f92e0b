// The folder index: what DOS knows of each host folder it has read.
//
// Contract. Every answer the index gives is the one a fresh read of the host
// folder would give at the same DOS call (dos_scan_dir: the same names, the
// same attributes, sizes and stamps, the same case-twin winner), whatever the
// host did since the last call. It holds, for each folder DOS has looked
// into, its visible entries by DOS name (a hash look-up for a path level, an
// open, a find first) and a sorted listing that searches share.
//
// How it stays exact:
// - Each indexed folder has an inotify watch. At the start of each DOS call
//   that looks at files the pending events are read without blocking; a named
//   event makes that name be described again before it is next used, an
//   event on the folder itself makes its stamp (and, after a change of its
//   mode, what lies below it) be read again. DOS's own changes reach the index
//   the same way, so a change touches only the index of the folder it was
//   made in (and the folder's own entry in its parent, whose stamp it moves).
//   The kernel queues an event before the call that caused it returns, so
//   nothing done before a DOS call is missed by it.
// - An overflow of the event queue makes every folder be read again.
// - A folder without a watch (the watch limit reached, a network or FUSE file
//   system whose changes by others are not notified) is read again at each
//   DOS call that uses it, and its entry in the parent described again.
// - A folder's index is used only while its parent's entry still names that
//   same folder (device and inode); a folder that was replaced, renamed or
//   removed is read afresh.
// - Entries whose description another folder's events would carry are
//   watched themselves or described again at each call: a symbolic link (its
//   target may change anywhere) always, a file with other hard links (a
//   change through another name notifies only that name's folder) through a
//   watch on the file, or without one at each call.
// What it cannot see is what the kernel does not tell: a file linked from
// elsewhere only after DOS indexed it and then written through that other
// name, a mount made over an indexed folder.
//
// The index has a switch (DosConfig::folder_index): off, every look-up and
// every find first reads the folder afresh.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/dos_names.h"

namespace pc {

class Dos;
struct DosFolder;

// One entry of a host directory as DOS shows it.
struct DosDirEntry {
    formats::dosname::Fcb fcb{};
    std::string host_name;  // its name in the host folder
    uint8_t attributes = 0;
    uint32_t size_bytes = 0;
    uint16_t time = 0, date = 0;
    // What the host entry is: the file or folder it reaches, whether it is
    // a symbolic link, how many names the file has.
    dev_t dev = 0;
    ino_t ino = 0;
    nlink_t links = 0;
    bool via_link = false;
};

// A host folder reached by a DOS path in this call: its path from the
// drive's folder ("" for the root) and, with the index on, its index (valid
// until the next DOS call).
struct DosDirRef {
    int drive = 0;
    std::string host_dir;
    DosFolder* folder = nullptr;
};

// What a search shows of an entry: the find record's fields, kept small so
// that a walk through a large folder stays in the cache.
struct DosFound {
    formats::dosname::Fcb fcb{};
    uint8_t attributes = 0;
    uint16_t time = 0, date = 0;
    uint32_t size_bytes = 0;
};

// A folder's visible entries sorted by DOS name, shared by the searches that
// walk it, and the folder's own stamp (what "." and ".." show).
struct DosListing {
    std::shared_ptr<const std::vector<DosFound>> entries;
    time_t mtime = 0;
};

// The index's state, owned by Dos (null with the index off).
struct DosIndex;
void dos_index_create(Dos& dos);

// Reads the pending host events; at the start of each DOS call that looks.
void dos_index_sync(Dos& dos);

// The drive's root folder.
DosDirRef dos_root_dir(Dos& dos, int drive);
// Entry `name` of `dir`: 1 found, 0 none, -1 the folder cannot be read.
int dos_lookup(Dos& dos, const DosDirRef& dir, const formats::dosname::Fcb& name, DosDirEntry* out);
// The folder that entry `e` of `dir` (a directory) leads to.
DosDirRef dos_subdir(Dos& dos, const DosDirRef& dir, const DosDirEntry& e);
// The listing of `dir`; false when the folder cannot be read.
bool dos_list(Dos& dos, const DosDirRef& dir, DosListing* out);

}  // namespace pc
