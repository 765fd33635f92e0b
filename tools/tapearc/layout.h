// The tape layout as tapearc uses it: decoded views of a volume header and a
// file record, taken from and put into 512-byte blocks by the tape format
// library the tape utility itself uses (tapeutil/format), so the layout is
// defined in one place only.
#pragma once

#include <cstdint>
#include <string>

namespace tapearc {

inline constexpr uint16_t kFileVolume = 0;
inline constexpr uint16_t kImageVolume = 1;

struct Volume {
    uint16_t time = 0, date = 0, id = 0, type = kFileVolume;
    std::string name;       // up to its terminator or the field's end
    uint16_t cylinders = 0, heads = 0, sectors = 0;
    std::string selection;  // file volumes
};

struct Entry {
    uint8_t attributes = 0;
    uint16_t time = 0, date = 0;
    uint32_t size = 0;
    std::string name;       // "NAME.EXT"
    std::string directory;  // "\" or "\A\B"
};

// False when the block is not a volume header (no signature).
bool decode_volume(const uint8_t* block, Volume& v);
void encode_volume(const Volume& v, uint8_t* block);
void decode_entry(const uint8_t* block, Entry& e);
void encode_entry(const Entry& e, uint8_t* block);
// Empty when the record's name and directory are safe to use on a disk;
// otherwise the reason it is refused.
std::string entry_refusal(const uint8_t* block);
// DOS wildcard match of a file name against a pattern.
bool match_name(const std::string& name, const std::string& pattern);

}  // namespace tapearc
