// Catches a size given the wrong translation (the 64-head geometry past the
// 1,024 cylinders INT 13h can address, or the 127-head one too soon) and a
// floppy size mistaken for another format.
#include "formats/disk_geometry.h"

#include <gtest/gtest.h>

namespace {

using formats::Chs;

constexpr uint64_t kMiB = 1 << 20;

TEST(DiskGeometry, HardDiskOf64HeadsUpTo1024CylindersThen127Heads) {
    const struct {
        const char* what;
        uint64_t bytes;
        Chs geometry;
    } cases[] = {
        {"less than a cylinder", 512 * 1024, {0, 64, 32}},
        {"100 MiB", 100 * kMiB, {100, 64, 32}},
        {"a cylinder and a sector", kMiB + 512, {1, 64, 32}},
        {"1024 cylinders", 1024 * kMiB, {1024, 64, 32}},
        {"one cylinder more", 1025 * kMiB, {1025 * 2048 / (127 * 63), 127, 63}},
        {"past what CHS reaches", 100 * 1024 * kMiB, {1024, 127, 63}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(formats::hard_disk_geometry(c.bytes), c.geometry);
    }
}

TEST(DiskGeometry, FloppiesByTheirSize) {
    const struct {
        uint64_t kbytes;
        std::optional<Chs> geometry;
    } cases[] = {
        {160, Chs{40, 1, 8}},  {180, Chs{40, 1, 9}},   {320, Chs{40, 2, 8}},   {360, Chs{40, 2, 9}},
        {720, Chs{80, 2, 9}},  {1200, Chs{80, 2, 15}}, {1440, Chs{80, 2, 18}}, {2880, Chs{80, 2, 36}},
        {100, std::nullopt},   {1000, std::nullopt},   {1024, std::nullopt},   {0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kbytes);
        const std::optional<Chs> g = formats::floppy_geometry(c.kbytes * 1024);
        EXPECT_EQ(g, c.geometry);
        if (g) {
            EXPECT_EQ(g->total() * 512, c.kbytes * 1024);
        }
    }
}

}  // namespace
