// How a disk image is named on a command line, by the launchers and tapearc
// alike: FILE or FILE:C,H,S.
#pragma once

#include <optional>
#include <string>

#include "formats/disk_geometry.h"

namespace formats {

struct DiskSpec {
    std::string path;
    std::optional<Chs> geometry;  // from FILE:C,H,S
};

// Parses "C,H,S" (decimal); nullopt when malformed or a field is 0.
std::optional<Chs> parse_chs(const std::string& text);

// Splits "FILE[:C,H,S]". What follows the last ':' is a geometry when it reads
// as numbers separated by commas, and must then be three numbers from 1 to
// 65535; a ':' at the very end is dropped and the rest is the file's name as it
// stands ("odd:1,2,3:" names the file "odd:1,2,3"). Nullopt, with `why` set,
// for a geometry that is not one.
std::optional<DiskSpec> parse_disk_spec(const std::string& text, std::string& why);

}  // namespace formats
