// The archive's layout as a tape gives it: every block of the input is read
// as a volume header and as a file record, as the tape utility and the host
// archive tool read them. A decoded text must end inside its field, decoding
// what encoding wrote must give the same record back, and a record that
// passes the path check must name nothing outside its drive's folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tapeutil/format/tape_format.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool plain_component(const char* s, size_t n) {
    if (n == 0 || n > 12) return false;
    if ((n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.')) return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') return false;
    }
    return true;
}

// The path check seen from outside: "\" or "\A\B" of plain names, and a
// plain name that is no device.
bool stays_inside(const FileRecord& r) {
    if (r.directory[0] != '\\') return false;
    const char* p = r.directory + 1;
    while (*p) {
        const char* end = std::strchr(p, '\\');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (!plain_component(p, n)) return false;
        if (!end) break;
        p = end + 1;
        if (*p == 0) return false;  // a trailing '\'
    }
    return plain_component(r.name, std::strlen(r.name)) && !is_dos_device_name(r.name);
}

void volume_header(const uint8_t* block) {
    VolumeHeader h;
    decode_volume_header(block, h);
    require(std::strlen(h.name) <= VH_NAME_SIZE && std::strlen(h.selection) <= VH_SELECTION_SIZE);
    uint8_t again[TAPE_FORMAT_BLOCK_BYTES];
    encode_header_block(h, again);
    require(has_volume_signature(again) == 1);
    VolumeHeader h2;
    decode_volume_header(again, h2);
    require(h2.time == h.time && h2.date == h.date && h2.id == h.id && h2.type == h.type);
    require(std::memcmp(&h2.geometry, &h.geometry, sizeof h.geometry) == 0);
    // Cut to its field less one byte, a text comes back as a prefix of itself.
    require(std::strncmp(h2.name, h.name, std::strlen(h2.name)) == 0);
    require(std::strncmp(h2.selection, h.selection, std::strlen(h2.selection)) == 0);
}

void file_record(const uint8_t* block) {
    FileRecord r;
    decode_file_record(block, r);
    require(std::strlen(r.name) <= FR_NAME_SIZE && std::strlen(r.directory) <= FR_DIRECTORY_SIZE);
    const bool safe = record_path_is_safe(r) == 1;
    if (safe) require(stays_inside(r));
    uint8_t again[FILE_RECORD_BYTES];
    encode_file_record(r, again);
    FileRecord r2;
    decode_file_record(again, r2);
    require(r2.attributes == r.attributes && r2.time == r.time && r2.date == r.date && r2.size == r.size);
    require(std::memcmp(r2.reserved, r.reserved, sizeof r.reserved) == 0);
    // What a name matches, as the selection of a restore asks.
    (void)match_file_spec(r.name, r.directory);
    (void)match_file_spec(r.directory, r.name);
    if (safe) require(match_file_spec(r.name, "*.*") == 1);
    (void)is_plain_dos_name(r.name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size; at += TAPE_FORMAT_BLOCK_BYTES) {
        uint8_t block[TAPE_FORMAT_BLOCK_BYTES] = {};
        std::memcpy(block, data + at, size - at < sizeof block ? size - at : sizeof block);
        volume_header(block);
        file_record(block);
    }
    return 0;
}
