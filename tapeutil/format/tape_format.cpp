/*
 * Turns volume headers and file records into their little-endian tape bytes and back, matches
 * names against a pattern, and judges whether the names in a record are plain DOS names. Encoders
 * clear their output before placing fields at the header's offsets; decoders cut and terminate
 * texts, which the matcher and the name checks then rely on. File names and directory components
 * go through the same name check. Nothing is kept between calls: all work is on the caller's
 * buffers.
 */
#include "tapeutil/format/tape_format.h"

#include <cstring>

#include "formats/dos_names.h"

// ---- Text fields ---------------------------------------------------------

void put_text_field(uint8_t* field, size_t size, const char* text) {
    // The copy below stops at size - 1 characters, so the last zero set here stays as the
    // terminator.
    std::memset(field, 0, size);
    for (size_t i = 0; i + 1 < size && text[i]; ++i) field[i] = static_cast<uint8_t>(text[i]);
}

void get_text_field(const uint8_t* field, size_t size, char* out) {
    size_t n = 0;
    while (n < size && field[n]) ++n;
    std::memcpy(out, field, n);
    // A field with no 0 byte gives n == size: a full 13-byte name puts its terminator at out[13],
    // the extra byte of FileRecord::name.
    out[n] = 0;
}

// ---- Volume header -------------------------------------------------------

void encode_volume_header(const VolumeHeader& h, uint8_t* out) {
    std::memset(out, 0, VOLUME_HEADER_BYTES);
    put_le16(out + VH_TIME, h.time);
    put_le16(out + VH_DATE, h.date);
    put_le16(out + VH_ID, h.id);
    put_le16(out + VH_TYPE, h.type);
    put_text_field(out + VH_NAME, VH_NAME_SIZE, h.name);
    put_le16(out + VH_GEOMETRY, h.geometry.cylinders);
    put_le16(out + VH_GEOMETRY + 2, h.geometry.heads);
    put_le16(out + VH_GEOMETRY + 4, h.geometry.sectors);
    put_text_field(out + VH_SELECTION, VH_SELECTION_SIZE, h.selection);
}

// Takes whatever bytes it is given, so find_volume tests the signature before it calls this.
void decode_volume_header(const uint8_t* in, VolumeHeader& h) {
    h.time = get_le16(in + VH_TIME);
    h.date = get_le16(in + VH_DATE);
    h.id = get_le16(in + VH_ID);
    h.type = get_le16(in + VH_TYPE);
    get_text_field(in + VH_NAME, VH_NAME_SIZE, h.name);
    h.geometry.cylinders = get_le16(in + VH_GEOMETRY);
    h.geometry.heads = get_le16(in + VH_GEOMETRY + 2);
    h.geometry.sectors = get_le16(in + VH_GEOMETRY + 4);
    get_text_field(in + VH_SELECTION, VH_SELECTION_SIZE, h.selection);
}

int has_volume_signature(const uint8_t* block) { return get_le16(block + SIGNATURE_OFFSET) == VOLUME_SIGNATURE; }

void encode_header_block(const VolumeHeader& h, uint8_t* block) {
    // The block may still hold what was last read from the tape, as io_block_1 does after a
    // search, so all of it is cleared, not just the header's bytes.
    std::memset(block, 0, TAPE_FORMAT_BLOCK_BYTES);
    encode_volume_header(h, block);
    put_le16(block + SIGNATURE_OFFSET, VOLUME_SIGNATURE);
}

// ---- File record ---------------------------------------------------------

void encode_file_record(const FileRecord& r, uint8_t* out) {
    // This also zeroes the pad byte at +43, which no line below writes.
    std::memset(out, 0, FILE_RECORD_BYTES);
    std::memcpy(out + FR_RESERVED, r.reserved, FR_RESERVED_SIZE);
    out[FR_ATTRIBUTES] = r.attributes;
    put_le16(out + FR_TIME, r.time);
    put_le16(out + FR_DATE, r.date);
    put_le32(out + FR_SIZE, r.size);
    put_text_field(out + FR_NAME, FR_NAME_SIZE, r.name);
    put_text_field(out + FR_DIRECTORY, FR_DIRECTORY_SIZE, r.directory);
}

// Reads no further than byte 42, so it can work on the 43-byte find_area of the directory walk,
// where decode_file_record would run past the end.
void decode_find_result(const uint8_t* in, FileRecord& r) {
    std::memcpy(r.reserved, in + FR_RESERVED, FR_RESERVED_SIZE);
    r.attributes = in[FR_ATTRIBUTES];
    r.time = get_le16(in + FR_TIME);
    r.date = get_le16(in + FR_DATE);
    r.size = get_le32(in + FR_SIZE);
    get_text_field(in + FR_NAME, FR_NAME_SIZE, r.name);
}

void decode_file_record(const uint8_t* in, FileRecord& r) {
    decode_find_result(in, r);
    get_text_field(in + FR_DIRECTORY, FR_DIRECTORY_SIZE, r.directory);
}

// ---- Pattern -------------------------------------------------------------

int match_file_spec(const char* name, const char* pattern) {
    const char* p = pattern;
    const char* n = name;
    for (;;) {
        const char c = *p;
        if (c == 0) return *n == 0;
        if (c == '?') {
            if (*n == 0) return 0;
            ++p, ++n;
        } else if (c == '*') {
            // A lone "*" must not take the early return below: against "READ.ME" it skips to the
            // dot, the pattern ends there and the match fails, while "AB*" takes "ABC.TXT" at
            // once. Pattern characters between '*' and the dot are skipped, so "A*B.TXT" also
            // matches "AC.TXT".
            const bool whole = p == pattern && p[1] == 0;
            while (*p && *p != '.') ++p;
            if (*p == 0 && !whole) return 1;
            while (*n && *n != '.') ++n;
        } else if (c == *n) {
            ++p, ++n;
        } else {
            // "NAME" against "NAME." or "NAME.*": a name without extension
            return c == '.' && *n == 0 && (p[1] == 0 || p[1] == '*');
        }
    }
}

// ---- Names from a tape ---------------------------------------------------

namespace {

// Checks `len` bytes of a name: part lengths, characters, device. The text
// need not be terminated.
bool plain_name(const char* s, size_t len) {
    // dot == len means that no dot was found; otherwise dot is the length of the base name.
    // "README.TXT" gives len 10, dot 6 and ext 3.
    size_t dot = len;
    for (size_t i = 0; i < len; ++i)
        if (s[i] == '.') {
            if (dot != len) return false;  // a second dot
            dot = i;
        } else if (!formats::dosname::is_name_char(s[i])) {  // lower case too: DOS would fold it
            return false;
        }
    const size_t ext = dot == len ? 0 : len - dot - 1;
    if (dot == 0 || dot > 8) return false;
    if (dot != len && (ext == 0 || ext > 3)) return false;  // "NAME." is not how DOS reports a name
    // The length checks above keep dot at 8 or less, so the ninth byte stays 0 and terminates the
    // copy. Only the base is tested, as "CON.TXT" is still the device.
    char base[9] = {};
    std::memcpy(base, s, dot);
    return !is_dos_device_name(base);
}

}  // namespace

int is_dos_device_name(const char* name) {
    static constexpr const char* fixed[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    size_t len = 0;
    while (name[len] && name[len] != '.') ++len;
    // Lengths are compared first, so "CONFIG" does not pass for "CON".
    for (const char* d : fixed)
        if (std::strlen(d) == len && std::strncmp(name, d, len) == 0) return 1;
    // COM1 to COM9 and LPT1 to LPT9: drivers may add ports beyond the usual four and three
    return len == 4 && (std::strncmp(name, "COM", 3) == 0 || std::strncmp(name, "LPT", 3) == 0) &&
           name[3] >= '1' && name[3] <= '9';
}

int is_plain_dos_name(const char* name) { return plain_name(name, std::strlen(name)); }

RecordPathFault record_path_fault(const FileRecord& r) {
    // The device test looks only at the part before the dot, so "CON.LONG" is reported as a device
    // although its extension is too long as well.
    if (!is_plain_dos_name(r.name)) return is_dos_device_name(r.name) ? RECORD_NAME_IS_DEVICE : RECORD_NAME_NOT_8_3;
    const char* d = r.directory;
    // An empty directory fails here too, before d[1] is read.
    if (d[0] != '\\') return RECORD_DIRECTORY_NOT_PLAIN;  // a drive, or a path relative to somewhere
    if (d[1] == 0) return RECORD_PATH_SAFE;               // the root
    const char* part = d + 1;
    for (;;) {
        const char* end = part;
        while (*end && *end != '\\') ++end;
        // also "", "." and ".."
        if (!plain_name(part, static_cast<size_t>(end - part))) return RECORD_DIRECTORY_NOT_PLAIN;
        if (*end == 0) return RECORD_PATH_SAFE;
        // After a trailing backslash, as in "\A\", part is now at the terminator, and the next
        // round refuses the empty component.
        part = end + 1;
    }
}

int record_path_is_safe(const FileRecord& r) { return record_path_fault(r) == RECORD_PATH_SAFE; }
