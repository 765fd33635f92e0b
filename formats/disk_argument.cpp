#include "formats/disk_argument.h"

#include <algorithm>

namespace formats {

std::optional<Chs> parse_chs(const std::string& text) {
    unsigned long v[3];
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return std::nullopt;
        unsigned long n = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            n = n * 10 + static_cast<unsigned long>(text[pos++] - '0');
            if (n > 65535) return std::nullopt;
        }
        v[i] = n;
        if (i < 2) {
            if (pos >= text.size() || text[pos] != ',') return std::nullopt;
            ++pos;
        }
    }
    if (pos != text.size() || v[0] == 0 || v[1] == 0 || v[2] == 0) return std::nullopt;
    return Chs{static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2])};
}

std::optional<DiskSpec> parse_disk_spec(const std::string& text, std::string& why) {
    if (text.size() > 1 && text.back() == ':') return DiskSpec{text.substr(0, text.size() - 1), std::nullopt};
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return DiskSpec{text, std::nullopt};
    const std::string tail = text.substr(colon + 1);
    // Numbers, each with an optional sign, separated by commas: at least two.
    size_t fields = 0;
    bool reads_as_numbers = true;
    for (size_t pos = 0; reads_as_numbers && pos <= tail.size(); ++fields) {
        const size_t comma = std::min(tail.find(',', pos), tail.size());
        std::string f = tail.substr(pos, comma - pos);
        if (!f.empty() && (f[0] == '-' || f[0] == '+')) f.erase(0, 1);
        reads_as_numbers = !f.empty() && f.find_first_not_of("0123456789") == std::string::npos;
        pos = comma + 1;
    }
    if (!reads_as_numbers || fields < 2) return DiskSpec{text, std::nullopt};
    const auto chs = parse_chs(tail);
    if (!chs) {
        why = "the geometry " + tail +
              " is not C,H,S, three numbers from 1 to 65535 (a file whose name ends so is named with a ':' after it)";
        return std::nullopt;
    }
    return DiskSpec{text.substr(0, colon), chs};
}

}  // namespace formats
