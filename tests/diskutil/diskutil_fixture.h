// A virtual PC for running the disk utility in a test: BIOS, the adapter's
// disk driver on temporary image files, a key script, and screen dumps.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diskutil/diskutil_main.h"
#include "diskutil/utilc.h"
#include "pc/bios/bios.h"
#include "pc/dos/dos.h"
#include "pc/core/machine.h"
#include "pc/drivers/scsi_disk_driver.h"

namespace dtest {

constexpr int kHeads = 64;
constexpr int kSectors = 32;

using Sector = std::array<uint8_t, 512>;

inline uint32_t lba_of(int c, int h, int s) { return static_cast<uint32_t>((c * kHeads + h) * kSectors + s - 1); }

// One partition entry by its CHS corners; the LBA fields follow from them.
struct Entry {
    uint8_t type;
    int s_c, s_h, s_s, e_c, e_h, e_s;
    uint8_t boot = 0;
};

inline void put_entry(Sector& sec, int index, const Entry& e, uint32_t lba_base = 0) {
    uint8_t* p = sec.data() + 0x1BE + 16 * index;
    const auto chs = [](uint8_t* q, int c, int h, int s) {
        q[0] = static_cast<uint8_t>(h);
        q[1] = static_cast<uint8_t>((s & 0x3F) | (c >> 2 & 0xC0));
        q[2] = static_cast<uint8_t>(c);
    };
    p[0] = e.boot;
    chs(p + 1, e.s_c, e.s_h, e.s_s);
    p[4] = e.type;
    chs(p + 5, e.e_c, e.e_h, e.e_s);
    const uint32_t first = lba_of(e.s_c, e.s_h, e.s_s);
    const uint32_t count = lba_of(e.e_c, e.e_h, e.e_s) - first + 1;
    le32_put(p + 8, first - lba_base);
    le32_put(p + 12, count);
}

// A table sector at LBA `at`: its partitions start relative to it, its links
// (type 5) relative to the extended partition at `ext`, as in an EBR.
inline Sector table_sector(std::initializer_list<Entry> entries, uint32_t at = 0, uint32_t ext = 0) {
    Sector s{};
    int i = 0;
    for (const Entry& e : entries) put_entry(s, i++, e, e.type == 0x05 ? (at == 0 ? 0 : ext) : at);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// A temporary folder for the images of one test.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/diskutil_test_XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_sector(const std::string& path, uint32_t lba, const Sector& s) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, s.data(), s.size(), static_cast<off_t>(lba) * 512), 512);
    ::close(fd);
}

inline void make_image(const std::string& path, int cylinders) {
    std::filesystem::remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(cylinders) * kHeads * kSectors * 512), 0);
    ::close(fd);
}

// One key of the script; `before` runs just before the key is delivered, while
// the program waits for it.
struct Step {
    uint16_t key;
    std::function<void()> before;
};

// Hands the program one scripted key each time it waits, and keeps the screen
// it waited on.
class ScriptFrontEnd : public pc::FrontEnd {
public:
    std::deque<Step> script;
    std::vector<std::vector<std::string>> waits;  // screen rows at every wait

    void poll_input(pc::Machine& m, bool blocking) override {
        if (!blocking) return;
        waits.push_back(rows(m.screen()));
        if (script.empty()) throw pc::ScriptExhausted{};
        Step s = script.front();
        script.pop_front();
        if (s.before) s.before();
        m.keys().push(s.key);
    }

    static std::vector<std::string> rows(const pc::TextScreen& screen) {
        std::vector<std::string> out;
        for (int r = 0; r < pc::TextScreen::kRows; ++r) {
            std::string line;
            for (int c = 0; c < pc::TextScreen::kCols; ++c) line += static_cast<char>(screen.at(r, c).ch);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out.push_back(line);
        }
        return out;
    }
};

struct DiskSpec {
    std::string path;
    std::optional<pc::Chs> geometry;
};

constexpr int kStillWaiting = -1000;  // the script ran out while the program waited

// One machine with its disks, key script and screen. Tests that run a table
// of cases make one of these per case.
class Rig {
public:
    Rig() : scope_(m_) { m_.set_front_end(&fe_); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // SCSI disks of 64 heads, 32 sectors and the given cylinders, made blank.
    std::vector<DiskSpec> blank_disks(std::initializer_list<int> cylinders, const std::string& prefix = "scsi") {
        std::vector<DiskSpec> files;
        int i = 0;
        for (int c : cylinders) {
            const std::string p = dir_.file(prefix + std::to_string(i++) + ".img");
            make_image(p, c);
            files.push_back({p, pc::Chs{static_cast<uint16_t>(c), kHeads, kSectors}});
        }
        return files;
    }

    // BIOS hard drives first (80h up), then the SCSI disks behind the driver.
    void install(const std::vector<DiskSpec>& scsi, const std::vector<DiskSpec>& bios_hd = {},
                 std::function<void(pc::ScsiDiskDriverConfig&)> tweak = {}) {
        pc::BiosConfig bc;
        for (size_t i = 0; i < bios_hd.size(); ++i)
            bc.disks[static_cast<uint8_t>(0x80 + i)] = open(bios_hd[i]);
        pc::install_bios(m_, std::move(bc));
        pc::ScsiDiskDriverConfig dc;
        for (const DiskSpec& d : scsi) dc.disks.push_back(open(d));
        if (tweak) tweak(dc);
        pc::install_dos(m_, pc::DosConfig{});
        pc::install_scsi_disk_driver(m_, std::move(dc));
    }

    std::unique_ptr<pc::DiskImage> open(const DiskSpec& d) {
        std::string err;
        auto img = pc::DiskImage::open(d.path, d.geometry, 0, err);
        EXPECT_TRUE(img) << d.path << ": " << err;
        images_.push_back(img.get());
        return img;
    }

    void keys(std::initializer_list<uint16_t> ks) {
        for (uint16_t k : ks) fe_.script.push_back({k, {}});
    }

    // The program's exit status, or kStillWaiting when the key script ran out.
    int run() {
        try {
            return diskutil_main(0, nullptr);
        } catch (const pc::ProgramExit& e) {
            return e.status;
        } catch (const pc::ScriptExhausted&) {
            return kStillWaiting;
        }
    }

    std::string row(int r) { return ScriptFrontEnd::rows(m_.screen())[static_cast<size_t>(r)]; }
    uint8_t attr(int r, int c) { return m_.screen().at(r, c).attr; }
    uint64_t bells() { return m_.screen().bells; }

    pc::Machine m_{pc::TimeMode::Virtual};
    pc::MachineScope scope_;
    ScriptFrontEnd fe_;
    TempDir dir_;
    std::vector<pc::DiskImage*> images_;  // owned by the BIOS or the driver
};

class DiskutilTest : public ::testing::Test, public Rig {};

// Text with `s` written so that its last character is at column `last`.
inline void overlay_right(std::string& line, int last, const std::string& s) {
    if (line.size() < static_cast<size_t>(last + 1)) line.resize(static_cast<size_t>(last + 1), ' ');
    line.replace(static_cast<size_t>(last + 1) - s.size(), s.size(), s);
}
inline void overlay(std::string& line, int first, const std::string& s) {
    if (line.size() < first + s.size()) line.resize(first + s.size(), ' ');
    line.replace(static_cast<size_t>(first), s.size(), s);
}
inline std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace dtest
