/*
 * Builds a tree of host files keyed by their DOS names, for writing to a tape. add() checks each
 * given path and takes a file at once, but only remembers a folder; scan() later reads the
 * remembered folders, and each() hands out the result. exclude() belongs between the two: it
 * throws out the tape if it was given by name and makes the scan pass over it. The tree's folders
 * must stay where they are, since the lists of given files and folders hold pointers to them.
 */
#include "tools/tapearc/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "formats/dos_stamps.h"
#include "tapeutil/format/tape_format.h"

namespace tapearc {

namespace {

// What a user.dos.attrib value DOS cannot read holds, and what DOS takes it
// for: the hidden, system and archive bits as the byte that says them.
std::string unreadable_notice(const formats::UnreadableAttrib& u, uint8_t attributes) {
    const std::string held = u.too_long ? "a value longer than " + std::to_string(formats::kDosAttribMaxBytes) + " bytes"
                                        : "\"" + u.text + "\"";
    char taken[8];
    // The read-only bit is masked out because it is not among the bits reported here: attributes
    // of 0x23 are shown as 0x22.
    std::snprintf(taken, sizeof taken, "0x%02X", attributes & ~DOS_ATTR_READ_ONLY);
    return "user.dos.attrib holds " + held + ", not an attribute byte such as 0x22; taken as " + taken;
}

constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;  // the record's size field
// Ends the messages of a scan, which goes on without the entry; add() passes an empty text
// instead, since there the whole path is refused.
constexpr const char* kLeftOut = ", left out";

// The root's path is empty, and a slash put in front of its entries would make them absolute.
std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

std::string shown(const std::string& rel) { return rel.empty() ? "." : rel; }

// The parts of a relative host path, without empty and "." parts; false for
// an absolute path or one with "..".
bool split(const std::string& path, std::vector<std::string>& parts) {
    if (!path.empty() && path[0] == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(start, slash - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    return true;
}

std::string date_text(time_t t) {
    std::tm tm{};
    // The "?" stays when localtime_r() cannot express the time, as with a year out of its range.
    char buf[32] = "?";
    if (localtime_r(&t, &tm)) std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

}  // namespace

// Returns "" for a path that cannot be named in DOS, and a lone backslash for the root, so the two
// stay apart. "SRC/./A.TXT" becomes "\SRC\A.TXT".
std::string HostTree::dos_path(const std::string& path) {
    std::vector<std::string> parts;
    if (!split(path, parts)) return "";
    std::string text;
    for (const std::string& p : parts) {
        Fcb f;
        if (!formats::dosname::host_name_to_dos(p, &f)) return "";
        text += "\\" + formats::dosname::to_name(f);
    }
    return text.empty() ? "\\" : text;
}

// Stats `name` in the folder `dir_fd` (which is `rel`'s parent), following a
// link only while it stays inside DIR; false (reported) otherwise.
bool HostTree::describe(int dir_fd, const std::string& rel, const char* name, struct stat& st,
                        const char* refused) {
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        report_.error(shown(rel) + ": " + std::strerror(errno));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // O_PATH is enough for fstat() and needs no read permission on the target. `st` then
        // describes the target, so callers see a file or a folder and never a link.
        const int fd = open_beneath(root_fd_, rel, O_PATH);
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0) close(fd);
            report_.error(shown(rel) + ": a symbolic link that leads out of the folder or nowhere" + refused);
            return false;
        }
        close(fd);
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        report_.error(shown(rel) + ": not a regular file or folder" + refused);
        return false;
    }
    return true;
}

bool HostTree::take_file(HostFolder& into, const Fcb& f, const std::string& rel, int dir_fd, const char* name,
                         const struct stat& st, const char* refused) {
    // Comes before the size and date checks, so a tape that would fail them gets this note and no
    // error.
    if (skipping_ && st.st_dev == skip_dev_ && st.st_ino == skip_ino_) {
        report_.note(rel + ": the tape itself, left out");
        return false;
    }
    HostFile file;
    file.rel = rel;
    file.size = static_cast<uint64_t>(st.st_size);
    file.dev = st.st_dev;
    file.ino = st.st_ino;
    // A file of 4294967295 bytes still passes; one byte more is refused.
    if (file.size > kMaxFileBytes) {
        report_.error(rel + ": 4 GiB or more, more than DOS can hold" + refused);
        return false;
    }
    if (!formats::dos_stamp(st.st_mtime, &file.time, &file.date)) {
        report_.error(rel + ": dated " + date_text(st.st_mtime) + ", outside 1980 to 2107" + refused);
        return false;
    }
    formats::UnreadableAttrib unreadable;
    file.attributes = host_attributes(dir_fd, name, st, &unreadable);
    if (unreadable.found) report_.note(rel + ": " + unreadable_notice(unreadable, file.attributes));
    // A file reached twice, say given by name and again through its folder, replaces its own entry
    // and is not doubled.
    into.files[f] = std::move(file);
    return true;
}

void HostTree::scan(HostFolder& into, const std::string& dos_text) {
    const int fd = open_beneath(root_fd_, into.rel, O_RDONLY | O_DIRECTORY);
    // On success the stream owns `fd` and closedir() closes it; on failure it must be closed here,
    // after errno has gone into the message.
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        report_.error(shown(into.rel) + ": " + std::strerror(errno));
        if (fd >= 0) close(fd);
        return;
    }
    std::vector<std::pair<Fcb, std::string>> names;
    while (const dirent* de = readdir(d)) {
        const std::string name = de->d_name;
        if (name == "." || name == "..") continue;
        Fcb f;
        if (!formats::dosname::host_name_to_dos(name, &f)) {
            report_.error(join(into.rel, name) + ": not a DOS 8.3 name (or a device name), left out");
            continue;
        }
        names.emplace_back(f, name);
    }
    // Sorts by DOS name and then by host name, so names that collide lie side by side and the one
    // kept does not depend on readdir()'s order: "README" comes before "readme" and wins.
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size(); ++i) {
        const auto& [f, name] = names[i];
        const std::string rel = join(into.rel, name);
        // Goes back to the start of the run of equal DOS names, so a third spelling is also
        // reported against the one that was kept, not against its left-out neighbour.
        size_t first = i;
        while (first > 0 && names[first - 1].first == f) --first;
        if (first != i) {
            report_.error(rel + ": name differs only in case from " + join(into.rel, names[first].second) +
                          ", left out");
            continue;
        }
        struct stat st;
        if (!describe(dirfd(d), rel, name.c_str(), st, kLeftOut)) continue;
        if (S_ISREG(st.st_mode)) {
            take_file(into, f, rel, dirfd(d), name.c_str(), st, kLeftOut);
            continue;
        }
        const std::string text = dos_text + "\\" + formats::dosname::to_name(f);
        // This also bounds the recursion: a link to a folder further up would lead round and
        // round, but each level makes the text at least two characters longer.
        if (text.size() > kMaxFolderText) {
            report_.error(rel + ": folder " + text + " is longer than DOS can make current (" +
                          std::to_string(kMaxFolderText) + " characters), left out");
            continue;
        }
        // Finds the node again if add() has already made it, so files given by name stay in it.
        HostFolder& child = into.folders[f];
        child.rel = rel;
        scan(child, text);
    }
    closedir(d);
}

// Opens and closes at once, only to find out while paths are being checked whether the content can
// be read.
bool HostTree::readable(const std::string& path, const std::string& rel, int flags) {
    const int fd = open_beneath(root_fd_, rel, flags);
    if (fd < 0) report_.error(shown(path) + ": " + std::strerror(errno));
    else close(fd);
    return fd >= 0;
}

// Goes down one part at a time. For "SRC/A.TXT" the first round makes or finds the node SRC and
// sets `text` to "\SRC"; the second takes A.TXT into that node. With no parts the loop is skipped
// and the root itself is the given folder.
HostTree::Added HostTree::add(const std::string& path) {
    std::vector<std::string> parts;
    if (!split(path, parts)) {
        report_.error(path + ": not a path inside the folder");
        return Added::Refused;
    }
    HostFolder* node = &root_;
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const bool last = i + 1 == parts.size();
        Fcb f;
        if (!formats::dosname::host_name_to_dos(part, &f)) {
            report_.error(path + ": " + part + " is not a DOS 8.3 name (or a device name)");
            return Added::Refused;
        }
        const int dir_fd = open_beneath(root_fd_, node->rel, O_RDONLY | O_DIRECTORY);
        DosFolder listing;
        if (dir_fd < 0 || !listing.read(dir_fd)) {
            report_.error(path + ": " + std::strerror(errno));
            if (dir_fd >= 0) close(dir_fd);
            return Added::Refused;
        }
        const std::string rel = join(node->rel, part);
        // Spellings that differ only in case share one key in the tree, so a path must use the
        // spelling the folder listing holds. A name not listed goes on to describe(), which
        // reports why it cannot be found.
        const std::string* standing = listing.find(f);
        struct stat st;
        bool ok = true;
        if (standing && *standing != part) {
            report_.error(path + ": name differs only in case from " + join(node->rel, *standing));
            ok = false;
        } else {
            ok = describe(dir_fd, rel, part.c_str(), st, "");
        }
        // `ok` must be tested first: `st` is filled only when describe() has succeeded.
        if (ok && S_ISREG(st.st_mode)) {
            if (!last) report_.error(path + ": " + rel + " is not a folder");
            // O_NONBLOCK keeps the open from waiting for a writer should the name have become a
            // FIFO since it was examined.
            ok = last && readable(path, rel, O_RDONLY | O_NONBLOCK) &&
                 take_file(*node, f, rel, dir_fd, part.c_str(), st, "");
            // Keeps the folder and the key, not the file's address, because exclude() may erase
            // the entry.
            if (ok) given_files_.emplace_back(node, f);
            close(dir_fd);
            return ok ? Added::File : Added::Refused;
        }
        close(dir_fd);
        if (!ok) return Added::Refused;
        text += "\\" + formats::dosname::to_name(f);
        if (text.size() > kMaxFolderText) {
            report_.error(path + ": folder " + text + " is longer than DOS can make current (" +
                          std::to_string(kMaxFolderText) + " characters)");
            return Added::Refused;
        }
        // Folders on the way enter the tree too, even if a later part is refused. That leaves no
        // trace in the result, as visit() hands out files only.
        HostFolder& child = node->folders[f];
        child.rel = rel;
        node = &child;
    }
    // The folder itself must be readable; what lies inside is scan()'s.
    if (!readable(path, node->rel, O_RDONLY | O_DIRECTORY)) return Added::Refused;
    given_folders_.emplace_back(node, text);
    return Added::Folder;
}

bool HostTree::exclude(const struct stat& st) {
    skip_dev_ = st.st_dev;
    skip_ino_ = st.st_ino;
    skipping_ = true;
    bool ok = true;
    for (const auto& [node, f] : given_files_) {
        const auto it = node->files.find(f);
        // The entry may be gone already when the same path was given twice; the second round then
        // passes on without a second error.
        if (it == node->files.end() || it->second.dev != st.st_dev || it->second.ino != st.st_ino) continue;
        report_.error(it->second.rel + ": the tape itself");
        node->files.erase(it);
        ok = false;
    }
    return ok;
}

void HostTree::scan() {
    for (const auto& [node, text] : given_folders_) scan(*node, text);
}

namespace {

void visit(const HostFolder& folder, const std::string& text,
           const std::function<void(const std::string&, const std::string&, const HostFile&)>& take) {
    // The root's files get a lone backslash as their folder, but the recursion goes on from the
    // empty text; otherwise a subfolder's path would begin with two.
    for (const auto& [f, file] : folder.files) take(text.empty() ? "\\" : text, formats::dosname::to_name(f), file);
    for (const auto& [f, sub] : folder.folders) visit(sub, text + "\\" + formats::dosname::to_name(f), take);
}

}  // namespace

void HostTree::each(
    const std::function<void(const std::string& folder, const std::string& name, const HostFile&)>& take) const {
    visit(root_, "", take);
}

}  // namespace tapearc
