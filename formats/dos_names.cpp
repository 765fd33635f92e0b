#include "formats/dos_names.h"

#include <cstring>

namespace formats::dosname {

namespace {

constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";

constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
                                         "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Fills one part (name or extension) of `out` from `in`, starting at `pos`,
// until '.' or the end; returns false on a refused character.
bool fill_part(std::string_view in, size_t* pos, bool wild, char* part, size_t width) {
    size_t n = 0;
    for (; *pos < in.size() && in[*pos] != '.'; ++*pos) {
        const char c = upper(in[*pos]);
        if (wild && c == '*') {
            for (; n < width; ++n) part[n] = '?';
            continue;  // DOS skips what follows a '*' up to the '.'
        }
        if (!(wild && c == '?') && !is_name_char(c)) return false;
        if (n < width) part[n++] = c;  // beyond the width DOS cuts the name short
    }
    return true;
}

}  // namespace

bool is_name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    if (c >= 'a' && c <= 'z') return false;
    return kForbidden.find(c) == std::string_view::npos;
}

bool is_device_name(const Fcb& fcb) {
    std::string_view base(fcb.data(), 8);
    base = base.substr(0, base.find_last_not_of(' ') + 1);
    for (std::string_view d : kDevices)
        if (base == d) return true;
    return false;
}

bool parse_component(std::string_view in, bool wild, Fcb* out) {
    Fcb f;
    f.fill(' ');
    size_t pos = 0;
    if (!fill_part(in, &pos, wild, f.data(), 8)) return false;
    if (pos == 0) return false;  // no name before the '.'
    if (pos < in.size()) {
        ++pos;  // the '.'
        if (!fill_part(in, &pos, wild, f.data() + 8, 3)) return false;
        if (pos < in.size()) return false;  // a second '.'
    }
    *out = f;
    return true;
}

bool host_name_to_dos(std::string_view host, Fcb* out) {
    const size_t dot = host.find('.');
    const std::string_view name = host.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
    if (name.empty() || name.size() > 8) return false;
    if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
    Fcb f;
    f.fill(' ');
    for (size_t i = 0; i < name.size(); ++i) f[i] = upper(name[i]);
    for (size_t i = 0; i < ext.size(); ++i) f[8 + i] = upper(ext[i]);
    for (size_t i = 0; i < name.size(); ++i)
        if (!is_name_char(f[i])) return false;
    for (size_t i = 0; i < ext.size(); ++i)
        if (!is_name_char(f[8 + i])) return false;  // a second '.' is refused here too
    if (is_device_name(f)) return false;
    *out = f;
    return true;
}

std::string to_name(const Fcb& fcb) {
    std::string s(fcb.data(), 8);
    s.erase(s.find_last_not_of(' ') + 1);
    std::string ext(fcb.data() + 8, 3);
    ext.erase(ext.find_last_not_of(' ') + 1);
    if (!ext.empty()) s += "." + ext;
    return s;
}

bool matches(const Fcb& pattern, const Fcb& name) {
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

}  // namespace formats::dosname
