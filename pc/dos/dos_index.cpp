// The folder index (its contract is in dos_index.h).
//
// Folders form one tree per drive, as DOS paths reach them: a folder's index
// lives under its parent's, keyed by the host name that leads to it. Every
// change is applied lazily: an event only marks a name (or the folder) to be
// read again, and the next use of the folder does the reading, so a burst of
// host changes costs one description per name.
#include "pc/dos/dos_index.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "pc/dos/dos_state.h"

namespace pc {

namespace {

struct FcbHash {
    size_t operator()(const formats::dosname::Fcb& f) const noexcept {
        return std::hash<std::string_view>()(std::string_view(f.data(), f.size()));
    }
};

constexpr uint32_t kWatchEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

struct DosFolder {
    DosFolder* parent = nullptr;
    std::string name;  // its host name in the parent
    int drive = 0;
    std::string host_dir;
    dev_t dev = 0;  // the folder this index is of
    ino_t ino = 0;
    int wd = -1;  // its watch; -1: read again at each DOS call
    bool read = false;  // `names` holds what the folder held when last read
    uint64_t read_at_call = 0;
    bool stamp_known = false;
    time_t mtime = 0;
    std::unordered_set<std::string> dirty;  // host names to describe again before the next use
    // Every entry DOS could show, by its DOS name; case twins in host-name
    // order, the first stands.
    std::unordered_map<formats::dosname::Fcb, std::vector<DosDirEntry>, FcbHash> names;
    std::unordered_set<std::string> each_call;  // host names described again at each DOS call
    uint64_t each_call_at = 0;
    std::unordered_map<std::string, int> file_watches;  // linked files watched themselves: host name -> wd
    std::shared_ptr<const std::vector<DosFound>> listing;  // null: sort it anew
    std::unordered_map<std::string, std::unique_ptr<DosFolder>> children;  // by host name
};

// Who an inotify watch reports to: the folders it watches (one inode may be
// reached by several paths and drives) and the linked files it watches.
struct DosWatch {
    std::vector<DosFolder*> folders;
    std::vector<std::pair<DosFolder*, std::string>> files;
};

struct DosIndex {
    int fd = -1;  // inotify, non-blocking; -1: no watches at all
    uint64_t call = 0;  // DOS calls that looked, counted by dos_index_sync
    std::array<std::unique_ptr<DosFolder>, 26> roots;
    std::unordered_map<int, DosWatch> watches;
};

namespace {

// Closing an inotify instance waits for the kernel to retire its watches, tens
// of milliseconds; a DOS set up after another takes over the instance of the
// one before, emptied.
std::vector<int>& spare_instances() {
    static std::vector<int> spares;
    return spares;
}

void drain(int fd) {
    alignas(inotify_event) char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

void DosIndexDeleter::operator()(DosIndex* index) const {
    if (index->fd >= 0) {
        for (const auto& [wd, watch] : index->watches) inotify_rm_watch(index->fd, wd);
        drain(index->fd);
        if (spare_instances().size() < 4)
            spare_instances().push_back(index->fd);
        else
            close(index->fd);
    }
    delete index;
}

namespace {

bool same_view(const DosDirEntry& a, const DosDirEntry& b) {
    return a.host_name == b.host_name && a.attributes == b.attributes && a.size_bytes == b.size_bytes &&
           a.time == b.time && a.date == b.date && a.dev == b.dev && a.ino == b.ino;
}

// File systems that do not tell of changes made elsewhere (by another
// machine, by a user-space server): their folders are read at each call.
bool changes_are_notified(int fd) {
    struct statfs sf;
    if (fstatfs(fd, &sf) != 0) return false;
    switch (static_cast<unsigned long>(sf.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case FUSE_SUPER_MAGIC:
        case V9FS_MAGIC:
        case CEPH_SUPER_MAGIC:
        case AFS_SUPER_MAGIC: return false;
        default: return true;
    }
}

int add_watch(Dos& dos, const std::string& path, uint32_t flags) {
    DosIndex& x = *dos.index;
    int& left = dos.faults.watches_left;
    if (x.fd < 0 || left == 0) return -1;
    const int wd = inotify_add_watch(x.fd, path.c_str(), kWatchEvents | flags);
    if (wd >= 0 && left > 0) --left;
    return wd;
}

void release(DosIndex& x, int wd, const DosFolder* folder, const std::string* file) {
    const auto it = x.watches.find(wd);
    if (it == x.watches.end()) return;
    DosWatch& w = it->second;
    if (file) {
        std::erase_if(w.files, [&](const auto& f) { return f.first == folder && f.second == *file; });
    } else {
        std::erase(w.folders, folder);
    }
    if (w.folders.empty() && w.files.empty()) {
        inotify_rm_watch(x.fd, wd);
        x.watches.erase(it);
    }
}

void watch_folder(Dos& dos, DosFolder& f, int dir_fd) {
    if (!changes_are_notified(dir_fd)) return;
    f.wd = add_watch(dos, formats::fd_path(dir_fd), IN_ONLYDIR);
    if (f.wd >= 0) dos.index->watches[f.wd].folders.push_back(&f);
}

// Drops what keeps entry `name` exact beyond the folder's own watch.
void unkeep(DosIndex& x, DosFolder& f, const std::string& name) {
    f.each_call.erase(name);
    const auto it = f.file_watches.find(name);
    if (it == f.file_watches.end()) return;
    release(x, it->second, &f, &name);
    f.file_watches.erase(it);
}

// What keeps entry `e` exact that the folder's watch does not: a linked file
// gets a watch of its own; a link, a linked file without a watch and a folder
// without one (its stamp moves with what happens inside) are described again
// at each call.
void keep_exact(Dos& dos, DosFolder& f, int dir_fd, const DosDirEntry& e) {
    if (f.wd < 0) return;  // the whole folder is read at each call
    const bool linked_file = !e.via_link && !(e.attributes & kDosAttrDirectory) && e.links > 1;
    const auto child = f.children.find(e.host_name);
    const bool unwatched_folder = child != f.children.end() && child->second->wd < 0;
    if (!e.via_link && !linked_file && !unwatched_folder) return;
    if (linked_file) {
        const int wd = add_watch(dos, formats::fd_path(dir_fd, e.host_name.c_str()), IN_DONT_FOLLOW);
        if (wd >= 0) {
            f.file_watches[e.host_name] = wd;
            dos.index->watches[wd].files.emplace_back(&f, e.host_name);
            return;
        }
    }
    f.each_call.insert(e.host_name);
}

void drop(DosIndex& x, DosFolder& f) {
    for (auto& [name, child] : f.children) drop(x, *child);
    f.children.clear();
    for (const auto& [name, wd] : f.file_watches) release(x, wd, &f, &name);
    f.file_watches.clear();
    if (f.wd >= 0) release(x, f.wd, &f, nullptr);
    f.wd = -1;
}

void mark_unread(DosFolder& f) {
    f.read = false;
    f.stamp_known = false;
    for (auto& [name, child] : f.children) mark_unread(*child);
}

// The child folder of host name `name` goes when the entry no longer leads to it.
void check_child(DosIndex& x, DosFolder& f, const std::string& name, const DosDirEntry* now) {
    const auto it = f.children.find(name);
    if (it == f.children.end()) return;
    if (now && now->dev == it->second->dev && now->ino == it->second->ino) return;
    drop(x, *it->second);
    f.children.erase(it);
}

const DosDirEntry* entry_of(const DosFolder& f, const std::string& host_name) {
    formats::dosname::Fcb fcb;
    if (!formats::dosname::host_name_to_dos(host_name, &fcb)) return nullptr;
    const auto it = f.names.find(fcb);
    if (it == f.names.end()) return nullptr;
    for (const DosDirEntry& e : it->second)
        if (e.host_name == host_name) return &e;
    return nullptr;
}

bool read_folder(Dos& dos, DosFolder& f) {
    DosIndex& x = *dos.index;
    const DosDrive& drive = dos.drives[static_cast<size_t>(f.drive)];
    const int dir = dos_open_dir(dos, f.drive, f.host_dir);
    struct stat st;
    std::vector<DosDirEntry> found;
    int hidden = 0;
    if (dir < 0 || fstat(dir, &st) != 0 || dos_read_dir(drive, f.host_dir, nullptr, &found, &hidden) != 0) {
        if (dir >= 0) close(dir);
        f.read = false;
        return false;
    }
    for (const auto& [name, wd] : f.file_watches) release(x, wd, &f, &name);
    f.file_watches.clear();
    f.each_call.clear();
    f.names.clear();
    f.dirty.clear();
    for (DosDirEntry& e : found) f.names[e.fcb].push_back(std::move(e));
    for (auto& [fcb, twins] : f.names)
        if (twins.size() > 1)
            std::sort(twins.begin(), twins.end(),
                      [](const DosDirEntry& a, const DosDirEntry& b) { return a.host_name < b.host_name; });
    std::vector<std::string> children;
    for (const auto& [name, child] : f.children) children.push_back(name);
    for (const std::string& name : children) check_child(x, f, name, entry_of(f, name));
    for (const auto& [fcb, twins] : f.names)
        for (const DosDirEntry& e : twins) keep_exact(dos, f, dir, e);
    f.mtime = st.st_mtime;
    f.stamp_known = true;
    // Read while the host replaced it: what was read stands for this call only.
    f.read = st.st_dev == f.dev && st.st_ino == f.ino;
    f.read_at_call = x.call;
    f.each_call_at = x.call;
    f.listing.reset();
    close(dir);
    return true;
}

void describe_again(Dos& dos, DosFolder& f, int dir_fd, const std::string& name) {
    formats::dosname::Fcb fcb;
    if (!formats::dosname::host_name_to_dos(name, &fcb)) return;  // DOS never shows it
    DosIndex& x = *dos.index;
    std::vector<DosDirEntry>& twins = f.names[fcb];
    const DosDirEntry before = twins.empty() ? DosDirEntry{} : twins.front();
    const bool had = !twins.empty();
    std::erase_if(twins, [&](const DosDirEntry& e) { return e.host_name == name; });
    unkeep(x, f, name);
    DosDirEntry e;
    const bool shown = dos_describe(dos.drives[static_cast<size_t>(f.drive)], dir_fd, f.host_dir, name.c_str(), &e);
    check_child(x, f, name, shown ? &e : nullptr);
    if (shown) {
        e.fcb = fcb;
        e.host_name = name;
        keep_exact(dos, f, dir_fd, e);
        const auto at =
            std::find_if(twins.begin(), twins.end(), [&](const DosDirEntry& t) { return name < t.host_name; });
        twins.insert(at, e);
    }
    const bool has = !twins.empty();
    if (had != has || (has && !same_view(before, twins.front()))) f.listing.reset();
    if (!has) f.names.erase(fcb);
}

// Brings the index of `f` to what the host folder holds now; false when the
// folder cannot be read.
bool current(Dos& dos, DosFolder& f) {
    DosIndex& x = *dos.index;
    if (!f.read || (f.wd < 0 && f.read_at_call != x.call)) return read_folder(dos, f);
    const bool each_call = !f.each_call.empty() && f.each_call_at != x.call;
    if (f.dirty.empty() && !each_call) return true;
    const int dir = dos_open_dir(dos, f.drive, f.host_dir);
    if (dir < 0) {
        f.read = false;
        return false;
    }
    std::unordered_set<std::string> names = std::move(f.dirty);
    f.dirty.clear();
    if (each_call) names.insert(f.each_call.begin(), f.each_call.end());
    for (const std::string& name : names) describe_again(dos, f, dir, name);
    f.each_call_at = x.call;
    close(dir);
    return true;
}

// An event as the kernel reports it: marks what it names to be read again.
void take(DosIndex& x, const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {  // events were lost: every folder is read again
        for (auto& root : x.roots)
            if (root) mark_unread(*root);
        return;
    }
    const auto it = x.watches.find(ev.wd);
    if (it == x.watches.end()) return;
    DosWatch& w = it->second;
    if (ev.mask & IN_IGNORED) {  // the kernel dropped the watch: its folder or file is gone
        for (DosFolder* f : w.folders) {
            f->wd = -1;
            f->read = false;
            if (f->parent) f->parent->each_call.insert(f->name);
        }
        for (auto& [f, name] : w.files) {
            f->file_watches.erase(name);
            f->dirty.insert(name);
        }
        x.watches.erase(it);
        return;
    }
    const bool named = ev.len > 0 && ev.name[0] != '\0';
    const bool restamped = named ? (ev.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0
                                 : (ev.mask & IN_ATTRIB) != 0;
    for (DosFolder* f : w.folders) {
        f->stamp_known = false;
        // The folder's stamp is also its entry in the parent, whose watch
        // does not hear of what happens inside.
        if (restamped && f->parent) f->parent->dirty.insert(f->name);
        if (named)
            f->dirty.insert(ev.name);
        else if (ev.mask & (IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF))
            mark_unread(*f);  // a new mode may let less (or more) be read below
    }
    for (auto& [f, name] : w.files) f->dirty.insert(name);
}

DosFound found_of(const DosDirEntry& e) {
    DosFound f;
    f.fcb = e.fcb;
    f.attributes = e.attributes;
    f.time = e.time;
    f.date = e.date;
    f.size_bytes = e.size_bytes;
    return f;
}

}  // namespace

void dos_index_create(Dos& dos) {
    dos.index.reset(new DosIndex);
    std::vector<int>& spares = spare_instances();
    if (spares.empty()) {
        dos.index->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    } else {
        dos.index->fd = spares.back();
        spares.pop_back();
    }
}

void dos_index_sync(Dos& dos) {
    if (!dos.index) return;
    DosIndex& x = *dos.index;
    ++x.call;
    if (x.fd < 0) return;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = read(x.fd, buf, sizeof buf);
        if (n <= 0) return;  // EAGAIN: nothing more is pending
        // The kernel pads each name so that the next event stays aligned.
        for (const char* p = buf; p < buf + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            take(x, *ev);
            p += sizeof(inotify_event) + ev->len;
        }
    }
}

DosDirRef dos_root_dir(Dos& dos, int drive) {
    DosDirRef r;
    r.drive = drive;
    if (!dos.index) return r;
    std::unique_ptr<DosFolder>& root = dos.index->roots[static_cast<size_t>(drive)];
    if (!root) {
        root = std::make_unique<DosFolder>();
        root->drive = drive;
        const int fd = dos.drives[static_cast<size_t>(drive)].root_fd;
        struct stat st;
        if (fstat(fd, &st) == 0) {
            root->dev = st.st_dev;
            root->ino = st.st_ino;
        }
        watch_folder(dos, *root, fd);
    }
    r.folder = root.get();
    return r;
}

DosDirRef dos_subdir(Dos& dos, const DosDirRef& dir, const DosDirEntry& e) {
    DosDirRef r;
    r.drive = dir.drive;
    r.host_dir = dos_join(dir.host_dir, e.host_name);
    if (!dir.folder) return r;
    DosFolder& f = *dir.folder;
    check_child(*dos.index, f, e.host_name, &e);
    std::unique_ptr<DosFolder>& child = f.children[e.host_name];
    if (!child) {
        child = std::make_unique<DosFolder>();
        child->parent = &f;
        child->name = e.host_name;
        child->drive = dir.drive;
        child->host_dir = r.host_dir;
        child->dev = e.dev;
        child->ino = e.ino;
        // The watch comes first, so that nothing done after the read is missed.
        const int fd = dos_open_dir(dos, dir.drive, r.host_dir);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == e.dev && st.st_ino == e.ino) watch_folder(dos, *child, fd);
        if (fd >= 0) close(fd);
        if (child->wd < 0) f.each_call.insert(e.host_name);
    }
    r.folder = child.get();
    return r;
}

int dos_lookup(Dos& dos, const DosDirRef& dir, const formats::dosname::Fcb& name, DosDirEntry* out) {
    if (!dir.folder) {
        std::vector<DosDirEntry> found;
        int hidden = 0;
        if (dos_scan_dir(dos.drives[static_cast<size_t>(dir.drive)], dir.host_dir, &name, &found, &hidden) != 0)
            return -1;
        if (found.empty()) return 0;
        *out = std::move(found[0]);
        return 1;
    }
    DosFolder& f = *dir.folder;
    if (!current(dos, f)) return -1;
    const auto it = f.names.find(name);
    if (it == f.names.end()) return 0;
    *out = it->second.front();
    return 1;
}

bool dos_list(Dos& dos, const DosDirRef& dir, DosListing* out) {
    const DosDrive& drive = dos.drives[static_cast<size_t>(dir.drive)];
    DosFolder* f = dir.folder;
    if (f && !current(dos, *f)) return false;
    if (!f || !f->stamp_known) {
        const int fd = dos_open_dir(dos, dir.drive, dir.host_dir);
        struct stat st;
        const int rc = fd < 0 ? -1 : fstat(fd, &st);
        if (fd >= 0) close(fd);
        if (rc != 0) return false;
        out->mtime = st.st_mtime;
        if (f) {
            f->mtime = st.st_mtime;
            f->stamp_known = true;
        }
    }
    if (!f) {
        std::vector<DosDirEntry> scanned;
        int hidden = 0;
        if (dos_scan_dir(drive, dir.host_dir, nullptr, &scanned, &hidden) != 0) return false;
        auto entries = std::make_shared<std::vector<DosFound>>();
        entries->reserve(scanned.size());
        for (const DosDirEntry& e : scanned) entries->push_back(found_of(e));
        out->entries = std::move(entries);
        return true;
    }
    if (!f->listing) {
        auto entries = std::make_shared<std::vector<DosFound>>();
        entries->reserve(f->names.size());
        for (const auto& [fcb, twins] : f->names) entries->push_back(found_of(twins.front()));
        std::sort(entries->begin(), entries->end(), [](const DosFound& a, const DosFound& b) { return a.fcb < b.fcb; });
        f->listing = std::move(entries);
    }
    out->mtime = f->mtime;
    out->entries = f->listing;
    return true;
}

}  // namespace pc
