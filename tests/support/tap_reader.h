// A .tap file read and written as another tool would, without the product's
// framing (formats/simh_tap.h) or anything else of ours: each record a 32-bit
// little-endian length, the bytes (padded to even), the length again; a zero
// length is a filemark. Every test that looks at a tape from outside reads it
// here, and tapes with hand-made faults are built here.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace taptest {

struct TapObject {
    bool filemark;
    std::vector<uint8_t> data;
};

// The objects up to the end of the file, an end-of-medium marker or the first
// frame that does not hold together.
inline std::vector<TapObject> read_tap(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    auto le32 = [&](size_t at) {
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    };
    std::vector<TapObject> out;
    size_t at = 0;
    while (at + 4 <= b.size()) {
        const uint32_t len = le32(at);
        if (len == 0xFFFFFFFF) break;  // end of medium
        if (len == 0) {
            out.push_back({true, {}});
            at += 4;
            continue;
        }
        const uint32_t n = len & 0x00FFFFFF;
        if (at + 8 + n + (n & 1) > b.size() || le32(at + 4 + n + (n & 1)) != len) break;
        out.push_back({false, std::vector<uint8_t>(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 4 + n))});
        at += 8 + n + (n & 1);
    }
    return out;
}

// Builds a tape of 512-byte blocks and filemarks.
class TapWriter {
public:
    TapWriter& block(const std::vector<uint8_t>& data) {
        std::vector<uint8_t> b(data);
        b.resize(512, 0);
        word(512);
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        word(512);
        return *this;
    }
    TapWriter& blocks(size_t n, uint8_t fill) {
        for (size_t i = 0; i < n; ++i) block(std::vector<uint8_t>(512, fill));
        return *this;
    }
    TapWriter& filemark() {
        word(0);
        return *this;
    }
    void save(const std::string& path) const {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()),
                                                    static_cast<std::streamsize>(bytes_.size()));
    }

private:
    void word(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> bytes_;
};

// A header block laid out by hand, not by the program's encoder.
inline std::vector<uint8_t> header_block(const char* name, uint16_t id, uint16_t type = 0,
                                         const char* selection = "\\*.*") {
    std::vector<uint8_t> b(512, 0);
    b[4] = static_cast<uint8_t>(id);
    b[5] = static_cast<uint8_t>(id >> 8);
    b[6] = static_cast<uint8_t>(type);
    std::memcpy(&b[8], name, std::strlen(name));
    std::memcpy(&b[28], selection, std::strlen(selection));
    b[510] = 0x4A;
    b[511] = 0x62;
    return b;
}

inline std::vector<uint8_t> record_block(const char* directory, const char* name, uint32_t size) {
    std::vector<uint8_t> b(512, 0);
    b[21] = 0x20;
    for (int i = 0; i < 4; ++i) b[26 + i] = static_cast<uint8_t>(size >> (8 * i));
    std::memcpy(&b[30], name, std::min<size_t>(std::strlen(name), 13));
    std::memcpy(&b[44], directory, std::min<size_t>(std::strlen(directory), 128));
    return b;
}

}  // namespace taptest
