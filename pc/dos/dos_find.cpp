// Find first / find next.
//
// As DOS does, the search state lives in the 21 reserved bytes of the find
// record, so find next works from whatever record the program hands back:
//
//   00h  byte      drive + 1
//   01h  11 bytes  the pattern in template form ("*.*" is 11 '?')
//   0Ch  byte      attribute mask
//   0Dh  word      index of the next entry to look at
//   0Fh  word      search directory slot
//   11h  dword     generation of that slot
//
// A slot holds one directory's listing, read afresh by each find first in it.
// Slots are reused least recently used first; a record whose slot went to
// another directory meets a new generation and gets "no more files".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "pc/dos/dos_state.h"

namespace pc {

namespace {

constexpr int kResDrive = 0x00;
constexpr int kResTemplate = 0x01;
constexpr int kResMask = 0x0C;
constexpr int kResIndex = 0x0D;
constexpr int kResSlot = 0x0F;
constexpr int kResGeneration = 0x11;
static_assert(kResGeneration + 4 <= kFindReservedSize);

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }

// Normal files always; hidden, system and directories only when asked. There
// is no volume label, so a search for the label alone finds nothing.
bool wanted(uint8_t attributes, uint8_t mask) {
    if (mask == kDosAttrVolume) return false;
    const uint8_t special = attributes & (kDosAttrHidden | kDosAttrSystem | kDosAttrDirectory);
    return (special & ~mask) == 0;
}

DosDirEntry dot_entry(const char* name, const struct stat& st) {
    DosDirEntry e;
    e.fcb.fill(' ');
    std::memcpy(e.fcb.data(), name, std::strlen(name));
    e.attributes = kDosAttrDirectory;
    dos_pack_time(st.st_mtime, &e.time, &e.date);
    return e;
}

int slot_for(Dos& dos, int drive, const std::string& host_dir) {
    int pick = 0;
    for (int i = 0; i < Dos::kSearchSlots; ++i) {
        const DosSearchDir& s = dos.searches[static_cast<size_t>(i)];
        if (s.used && s.drive == drive && s.host_dir == host_dir) return i;
        const DosSearchDir& best = dos.searches[static_cast<size_t>(pick)];
        if (best.used && (!s.used || s.last_use < best.last_use)) pick = i;
    }
    DosSearchDir& s = dos.searches[static_cast<size_t>(pick)];
    s.used = true;
    s.generation = dos.next_generation++;
    s.listed = false;
    s.drive = drive;
    s.host_dir = host_dir;
    return pick;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool read_listing(Dos& dos, DosSearchDir& s) {
    const DosDrive& drive = dos.drives[static_cast<size_t>(s.drive)];
    struct stat st{};
    const int fd = dos_open_beneath(drive, s.host_dir, O_PATH | O_DIRECTORY);
    if (fd < 0) return false;
    const int rc = fstat(fd, &st);
    close(fd);
    if (rc != 0) return false;
    if (s.listed && s.listed_changes == dos.changes && s.dir_dev == st.st_dev && s.dir_ino == st.st_ino &&
        same_time(s.dir_mtime, st.st_mtim) && same_time(s.dir_ctime, st.st_ctim))
        return true;
    std::vector<DosDirEntry> names;
    int hidden = 0;
    s.listed = false;
    if (dos_scan_dir(drive, s.host_dir, nullptr, &names, &hidden) != 0) return false;
    s.entries.clear();
    if (!s.host_dir.empty()) {  // the root has no "." and ".."
        s.entries.push_back(dot_entry(".", st));
        s.entries.push_back(dot_entry("..", st));
    }
    s.entries.insert(s.entries.end(), names.begin(), names.end());
    s.listed = true;
    s.listed_changes = dos.changes;
    s.dir_dev = st.st_dev;
    s.dir_ino = st.st_ino;
    s.dir_mtime = st.st_mtim;
    s.dir_ctime = st.st_ctim;
    return true;
}

void fill_record(const DosDirEntry& e, uint8_t* rec) {
    rec[kFindAttribOffset] = e.attributes;
    put16(rec + kFindTimeOffset, e.time);
    put16(rec + kFindDateOffset, e.date);
    put32(rec + kFindSizeOffset, e.size_bytes);
    const std::string name = dosname::to_name(e.fcb);
    std::memset(rec + kFindNameOffset, 0, kFindNameSize);
    std::memcpy(rec + kFindNameOffset, name.data(), std::min<size_t>(name.size(), kFindNameSize - 1));
}

uint16_t continue_search(Dos& dos, uint8_t* rec) {
    const uint16_t slot = get16(rec + kResSlot);
    if (slot >= Dos::kSearchSlots) return kDosNoMoreFiles;
    DosSearchDir& s = dos.searches[slot];
    if (!s.used || s.generation != get32(rec + kResGeneration) || s.drive + 1 != rec[kResDrive])
        return kDosNoMoreFiles;
    s.last_use = ++dos.search_clock;
    dosname::Fcb pattern;
    std::memcpy(pattern.data(), rec + kResTemplate, pattern.size());
    const uint8_t mask = rec[kResMask];
    for (size_t i = get16(rec + kResIndex); i < s.entries.size(); ++i) {
        const DosDirEntry& e = s.entries[i];
        if (!dosname::matches(pattern, e.fcb) || !wanted(e.attributes, mask)) continue;
        fill_record(e, rec);
        put16(rec + kResIndex, static_cast<uint16_t>(i + 1));
        return kDosOk;
    }
    put16(rec + kResIndex, static_cast<uint16_t>(std::min<size_t>(s.entries.size(), 0xFFFF)));
    return kDosNoMoreFiles;
}

}  // namespace

uint16_t dos_find_first(Dos& dos, const char* pattern, uint16_t attributes, uint8_t* record) {
    DosPath p;
    const uint16_t err = dos_parse_path(dos, pattern, true, kDosNoMoreFiles, &p);
    if (err == kDosAccessDenied) return kDosNoMoreFiles;  // a device name: no file has it
    if (err) return err;
    if (!p.has_name) return kDosPathNotFound;
    std::string host_dir;
    if (dos_resolve_dir(dos, p.drive, p.dirs, &host_dir) != kDosOk) return kDosPathNotFound;
    const int slot = slot_for(dos, p.drive, host_dir);
    DosSearchDir& s = dos.searches[static_cast<size_t>(slot)];
    s.last_use = ++dos.search_clock;
    if (!read_listing(dos, s)) return kDosPathNotFound;
    std::memset(record, 0, kFindRecordSize);
    record[kResDrive] = static_cast<uint8_t>(p.drive + 1);
    std::memcpy(record + kResTemplate, p.name.data(), p.name.size());
    record[kResMask] = static_cast<uint8_t>(attributes);
    put16(record + kResSlot, static_cast<uint16_t>(slot));
    put32(record + kResGeneration, s.generation);
    return continue_search(dos, record);
}

uint16_t dos_find_next(Dos& dos, uint8_t* record) { return continue_search(dos, record); }

}  // namespace pc
