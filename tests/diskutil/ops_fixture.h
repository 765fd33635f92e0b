// Running Create, Delete and the quick format on disk images: keys for the
// fields, whole-image snapshots to show what a run changed, scripted write
// failures, and sfdisk's reading of a disk.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/diskutil/diskutil_fixture.h"

namespace otest {

using namespace dtest;

// Key words for typed characters (the program looks at the character only).
inline uint16_t ch(char c) { return static_cast<uint16_t>(static_cast<uint8_t>(c)); }
inline void type_number(Rig& rig, int n) {
    for (char c : std::to_string(n)) rig.keys({ch(c)});
}

inline bool have(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline std::string run_cmd(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    const int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline std::vector<uint8_t> image(const std::string& path) {
    std::vector<uint8_t> data(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

inline Sector sector_of(const std::vector<uint8_t>& img, uint32_t lba) {
    Sector s{};
    std::memcpy(s.data(), img.data() + size_t{lba} * 512, 512);
    return s;
}

// Every sector of a disk made distinct, so that any stray write shows.
inline void fill_pattern(const std::string& path, int cylinders) {
    std::vector<uint8_t> data(size_t(cylinders) * kHeads * kSectors * 512);
    for (size_t lba = 0; lba < data.size() / 512; ++lba) {
        uint8_t* s = data.data() + lba * 512;
        std::memset(s, 0x5A, 512);
        le32_put(s, static_cast<uint32_t>(lba));
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data.data()),
                                                                  static_cast<std::streamsize>(data.size()));
}

// Sectors that differ between two snapshots.
inline std::set<uint32_t> changed(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    std::set<uint32_t> out;
    for (size_t lba = 0; lba * 512 < before.size() && lba * 512 < after.size(); ++lba)
        if (std::memcmp(before.data() + lba * 512, after.data() + lba * 512, 512) != 0)
            out.insert(static_cast<uint32_t>(lba));
    return out;
}

// The sectors the F6h fill of a partition of `sectors` sectors starting at
// LBA `first` covers on 32 sectors a track: runs of four from the start.
inline std::set<uint32_t> fill_of(uint32_t first, uint32_t sectors) {
    std::set<uint32_t> out;
    const uint32_t count = ((sectors >> 9) + 34) & 0xFFFF;
    for (uint32_t i = 0; i < (count + 3) / 4 * 4; ++i) out.insert(first + i);
    return out;
}

inline bool all_f6(const std::vector<uint8_t>& img, uint32_t lba) {
    for (int i = 0; i < 512; ++i)
        if (img[size_t{lba} * 512 + i] != 0xF6) return false;
    return true;
}

struct Part {
    uint32_t start, size;
    std::string type;
    bool operator==(const Part&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Part& p) {
    return o << "{" << p.start << ", " << p.size << ", " << p.type << "}";
}

// sfdisk's reading of the disk: partition number to start, size and type;
// empty when it finds no table.
inline std::map<int, Part> sfdisk_parts(const std::string& img, std::string* raw = nullptr) {
    const std::string out = run_cmd("sfdisk --dump " + img);
    if (raw) *raw = out;
    std::map<int, Part> parts;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind(img, 0) != 0) continue;
        int n = 0;
        unsigned long start = 0, size = 0;
        char type[16] = {};
        if (std::sscanf(l.c_str() + img.size(), "%d : start= %lu, size= %lu, type=%15[0-9a-fA-F]", &n, &start, &size,
                        type) == 4)
            parts[n] = {static_cast<uint32_t>(start), static_cast<uint32_t>(size), type};
    }
    return parts;
}

// Scripted table-sector write failures in front of the disk driver: the
// `fail_at`-th one-sector write (from 1; 0 for none) fails as a SCSI write
// fault reaches INT 13h, and so does every one after it.
class WriteFaults {
public:
    void install(pc::Machine& m) {
        pc::InterruptHandler previous = m.vector(0x13);
        m.set_vector(0x13, [this, previous](pc::Regs& r) {
            if (r.h.ah == 0x03 && r.h.al == 1 && r.h.dl >= 0x80) {
                ++single_writes;
                if (fail_at != 0 && single_writes >= fail_at) {
                    r.h.ah = 0xCC;
                    r.h.al = 0;
                    r.set_carry(true);
                    return;
                }
            }
            previous(r);
        });
    }
    int fail_at = 0;
    int single_writes = 0;
};

// A disk image of 64 heads, 32 sectors for Create and Delete to work on,
// with the machine around it.
class OpsRig : public Rig {
public:
    explicit OpsRig(int cylinders, bool pattern = true) : cylinders_(cylinders) {
        path = dir_.file("disk.img");
        if (pattern) fill_pattern(path, cylinders);
        else make_image(path, cylinders);
    }
    void start() {
        install({{path, pc::Chs{static_cast<uint16_t>(cylinders_), kHeads, kSectors}}});
        faults.install(m_);
    }
    std::vector<uint8_t> snapshot() const { return image(path); }
    std::string path;
    WriteFaults faults;

private:
    int cylinders_;
};

}  // namespace otest
