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
// A slot holds one directory's listing as each find first in it found it
// (shared with the folder index, not copied). Slots are reused least
// recently used first; a record whose slot went to another directory meets a
// new generation and gets "no more files".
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

DosFound dot_entry(const char* name, time_t mtime) {
    DosFound e;
    e.fcb.fill(' ');
    std::memcpy(e.fcb.data(), name, std::strlen(name));
    e.attributes = kDosAttrDirectory;
    formats::dos_stamp_clamped(mtime, &e.time, &e.date);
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
    s.drive = drive;
    s.host_dir = host_dir;
    s.entries.reset();
    s.dot_count = 0;
    return pick;
}

bool take_listing(Dos& dos, const DosDirRef& dir, DosSearchDir& s) {
    DosListing listing;
    if (!dos_list(dos, dir, &listing)) return false;
    s.entries = std::move(listing.entries);
    s.dot_count = 0;
    if (!dir.host_dir.empty()) {  // the root has no "." and ".."
        s.dots[0] = dot_entry(".", listing.mtime);
        s.dots[1] = dot_entry("..", listing.mtime);
        s.dot_count = 2;
    }
    return true;
}

void fill_record(const DosFound& e, uint8_t* rec) {
    rec[kFindAttribOffset] = e.attributes;
    put16(rec + kFindTimeOffset, e.time);
    put16(rec + kFindDateOffset, e.date);
    put32(rec + kFindSizeOffset, e.size_bytes);
    const std::string name = formats::dosname::to_name(e.fcb);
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
    formats::dosname::Fcb pattern;
    std::memcpy(pattern.data(), rec + kResTemplate, pattern.size());
    const uint8_t mask = rec[kResMask];
    const size_t dots = static_cast<size_t>(s.dot_count);
    const size_t count = dots + (s.entries ? s.entries->size() : 0);
    for (size_t i = get16(rec + kResIndex); i < count; ++i) {
        const DosFound& e = i < dots ? s.dots[i] : (*s.entries)[i - dots];
        if (!formats::dosname::matches(pattern, e.fcb) || !wanted(e.attributes, mask)) continue;
        fill_record(e, rec);
        put16(rec + kResIndex, static_cast<uint16_t>(i + 1));
        return kDosOk;
    }
    put16(rec + kResIndex, static_cast<uint16_t>(std::min<size_t>(count, 0xFFFF)));
    return kDosNoMoreFiles;
}

}  // namespace

uint16_t dos_find_first(Dos& dos, const char* pattern, uint16_t attributes, uint8_t* record) {
    DosPath p;
    const uint16_t err = dos_parse_path(dos, pattern, true, kDosNoMoreFiles, &p);
    if (err == kDosAccessDenied) return kDosNoMoreFiles;  // a device name: no file has it
    if (err) return err;
    if (!p.has_name) return kDosPathNotFound;
    DosDirRef dir;
    if (dos_resolve_dir(dos, p.drive, p.dirs, &dir) != kDosOk) return kDosPathNotFound;
    const int slot = slot_for(dos, p.drive, dir.host_dir);
    DosSearchDir& s = dos.searches[static_cast<size_t>(slot)];
    s.last_use = ++dos.search_clock;
    if (!take_listing(dos, dir, s)) return kDosPathNotFound;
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
