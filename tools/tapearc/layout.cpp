/*
 * Converts between tape blocks and the string-based Volume and Entry, each time through the
 * fixed-field structs of the tape format library. Only decode_volume can tell that a block is
 * something else; decode_entry takes whatever it gets, so the caller must know that a record is
 * due there. Names are not checked on the way either: entry_refusal does that, from the block
 * itself.
 */
#include "tools/tapearc/layout.h"

#include "tapeutil/format/tape_format.h"

namespace tapearc {

bool decode_volume(const uint8_t* block, Volume& v) {
    if (!has_volume_signature(block)) return false;
    VolumeHeader h;
    decode_volume_header(block, h);
    v.time = h.time;
    v.date = h.date;
    v.id = h.id;
    v.type = h.type;
    v.name = h.name;
    v.cylinders = h.geometry.cylinders;
    v.heads = h.geometry.heads;
    v.sectors = h.geometry.sectors;
    // Cleared for other types, so that a Volume reused from one header to the next keeps no old
    // selection.
    v.selection = h.type == VOLUME_TYPE_FILE ? h.selection : "";
    return true;
}

void encode_volume(const Volume& v, uint8_t* block) {
    // Zeroed first, because only the geometry or the selection is filled in, by type.
    VolumeHeader h{};
    h.time = v.time;
    h.date = v.date;
    h.id = v.id;
    h.type = v.type;
    put_text_field(reinterpret_cast<uint8_t*>(h.name), sizeof h.name, v.name.c_str());
    if (v.type == VOLUME_TYPE_IMAGE) h.geometry = {v.cylinders, v.heads, v.sectors};
    else put_text_field(reinterpret_cast<uint8_t*>(h.selection), sizeof h.selection, v.selection.c_str());
    encode_header_block(h, block);
}

void decode_entry(const uint8_t* block, Entry& e) {
    FileRecord r;
    decode_file_record(block, r);
    e.attributes = r.attributes;
    e.time = r.time;
    e.date = r.date;
    e.size = r.size;
    e.name = r.name;
    e.directory = r.directory;
}

void encode_entry(const Entry& e, uint8_t* block) {
    FileRecord r{};
    r.attributes = e.attributes;
    r.time = e.time;
    r.date = e.date;
    r.size = e.size;
    put_text_field(reinterpret_cast<uint8_t*>(r.name), sizeof r.name, e.name.c_str());
    put_text_field(reinterpret_cast<uint8_t*>(r.directory), sizeof r.directory, e.directory.c_str());
    encode_file_record(r, block);
}

std::string entry_refusal(const uint8_t* block) {
    FileRecord r;
    decode_file_record(block, r);
    // The whole check decides; the tests below only look for the reason, so the folder is blamed
    // when the file name passes both.
    if (record_path_is_safe(r)) return "";
    if (is_dos_device_name(r.name)) return "the file name is a DOS device";
    if (!is_plain_dos_name(r.name)) return "the file name is not a DOS 8.3 name";
    return "the folder is not a path of DOS 8.3 names from the root";
}

bool match_name(const std::string& name, const std::string& pattern) {
    return match_file_spec(name.c_str(), pattern.c_str()) != 0;
}

}  // namespace tapearc
