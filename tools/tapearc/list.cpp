// -t: the volumes, and the files of one or of all of them.
#include "tools/tapearc/commands.h"

#include <cstdio>
#include <string>

namespace tapearc {

namespace {

// 03-07-94, as the tape utility's listing shows a date.
std::string list_date(uint16_t date) {
    // The year field counts from 1980: 14 shows as 94, and 20 wraps to 00 through the remainder.
    char b[16];
    std::snprintf(b, sizeof b, "%02u-%02u-%02u", (date >> 5) & 0x0F, date & 0x1F, ((date >> 9) + 80) % 100);
    return b;
}

// " 1:05p", as the tape utility's listing shows a time.
std::string list_time(uint16_t time) {
    // Hours 0 and 12 both show as 12, so 0:05 gives "12:05a" and 13:05 gives " 1:05p".
    const unsigned hour = time >> 11;
    const unsigned h12 = hour % 12 == 0 ? 12 : hour % 12;
    char b[16];
    std::snprintf(b, sizeof b, "%2u:%02u%c", h12, (time >> 5) & 0x3F, hour < 12 ? 'a' : 'p');
    return b;
}

// The unambiguous form for file lines, with a four-digit year: date 0x1C67 and time 0x68A0 give
// "1994-03-07 13:05".
std::string iso_stamp(uint16_t time, uint16_t date) {
    char b[32];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u", (date >> 9) + 1980, (date >> 5) & 0x0F, date & 0x1F,
                  time >> 11, (time >> 5) & 0x3F);
    return b;
}

// Each letter has a fixed place so the columns line up: read-only plus archive gives "r--a".
std::string rhsa(uint8_t a) {
    std::string s = "----";
    if (a & DOS_ATTR_READ_ONLY) s[0] = 'r';
    if (a & DOS_ATTR_HIDDEN) s[1] = 'h';
    if (a & DOS_ATTR_SYSTEM) s[2] = 's';
    if (a & DOS_ATTR_ARCHIVE) s[3] = 'a';
    return s;
}

// The heading and one line per volume, in the columns of the tape utility's
// volume list; the content column holds the whole selection text, and an
// image volume's geometry.
constexpr const char* kVolumeHeading = "ID   NAME         DATE     TIME   TYPE  CONTENT";

std::string volume_line(const VolumeHeader& v) {
    char b[64];
    std::snprintf(b, sizeof b, "%4u %-11s  %s %s %s ", v.id, printable(std::string(v.name).substr(0, 11)).c_str(),
                  list_date(v.date).c_str(), list_time(v.time).c_str(), v.type == VOLUME_TYPE_FILE ? "File " : "Image");
    // The content is joined outside the fixed buffer, so a long selection is not cut. An empty one
    // leaves blanks at the end, which the next step strips.
    std::string line = b + printable(v.type == VOLUME_TYPE_FILE ? v.selection : geometry_text(v));
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

void list_files(Report& r, VolumeReader& vr, const VolumeHeader& v) {
    uint8_t block[kBlockBytes];
    if (v.type != VOLUME_TYPE_FILE) {
        // Counted by reading the volume through, not worked out from the header's geometry, so the
        // line shows both figures.
        uint64_t sectors = 0;
        while (vr.next_sector(block) > 0) ++sectors;
        r.out << "image " << geometry_text(v) << ", " << sectors << " sectors\n";
        return;
    }
    int got;
    while ((got = vr.next_record(block)) > 0) {
        FileRecord e;
        decode_file_record(block, e);
        char b[64];
        std::snprintf(b, sizeof b, "%s %10u %s ", rhsa(e.attributes).c_str(), e.size, iso_stamp(e.time, e.date).c_str());
        r.out << b << printable(dos_full_name(e)) << '\n';
        // The data is read and dropped to get to the next record; a failure ends this volume's
        // listing.
        if (!vr.data(e.size, printable(dos_full_name(e)), [](const uint8_t*, size_t) { return true; })) return;
    }
}

}  // namespace

int list_volumes(const Options& o, Report& r) {
    Tape t;
    if (!open_tape(o, r, t)) return r.status;
    const std::string only = o.operands.empty() ? std::string() : o.operands[0];
    bool found = false, heading = false;
    NoSuchVolume missing(only);
    VolumeHeader v;
    int got;
    while ((got = t.volumes->next_volume(v)) > 0) {
        // Each header passed is noted before the name test, so the final message can draw on all
        // volumes seen.
        missing.saw(v);
        if (!only.empty() && v.name != only) continue;
        found = true;
        if (!heading) r.out << kVolumeHeading << '\n';
        heading = true;
        r.out << volume_line(v) << '\n';
        if (o.verbose || !only.empty()) list_files(r, *t.volumes, v);
        // The first volume of that name ends the search; a later one with the same name is not
        // listed.
        if (!only.empty()) break;
    }
    // Only a result of 0 means the volumes ran out, so only then is the name reported as missing.
    if (got == 0 && !only.empty() && !found) missing.report(r, o.tape);
    return r.status;
}

}  // namespace tapearc
