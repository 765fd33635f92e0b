// DOS 8.3 names: what DOS accepts in a path it is given, which host names it can
// show, and the 11-character template form (name padded to 8, extension to 3)
// in which DOS compares names with wildcard patterns.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace formats::dosname {

using Fcb = std::array<char, 11>;  // "NAME    EXT", blank-padded, upper case

// A character DOS allows in a name (upper case; '.' separates and is not one).
// Bytes of 80h and up are refused: host names are UTF-8, not a code page.
bool is_name_char(char c);

// CON, PRN, AUX, NUL, COM1-COM4, LPT1-LPT3, CLOCK$, whatever the extension.
bool is_device_name(const Fcb& fcb);

// One component of a path a program gave, as DOS reads it: upper-cased, the
// name cut to 8 characters and the extension to 3. With `wild`, '?' stands for
// any character and '*' fills the rest of its part with '?'. False for what DOS
// refuses: an empty name, a second '.', a forbidden character. "." and ".." are
// the caller's to handle.
bool parse_component(std::string_view in, bool wild, Fcb* out);

// A host directory entry's name as DOS shows it, or false when it is not a
// valid 8.3 name as it stands (no cutting here) or names a device. Lower-case
// letters map to upper case.
bool host_name_to_dos(std::string_view host, Fcb* out);

// "NAME.EXT" (no '.' without an extension).
std::string to_name(const Fcb& fcb);

// DOS's comparison: each '?' of the pattern matches any character, blanks included.
bool matches(const Fcb& pattern, const Fcb& name);

}  // namespace formats::dosname
