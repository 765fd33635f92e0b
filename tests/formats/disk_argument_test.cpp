#include "formats/disk_argument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string chs(const std::optional<formats::Chs>& g) {
    if (!g) return "-";
    return std::to_string(g->cylinders) + "," + std::to_string(g->heads) + "," + std::to_string(g->sectors);
}

// What follows the last ':' is a geometry when it reads as numbers and
// commas, right or wrong; a ':' at the end keeps such a tail in the name.
TEST(DiskSpec, TakesAGeometryAfterTheLastColon) {
    struct Case {
        const char *text, *path, *geometry;  // path null: refused
    };
    const Case cases[] = {
        {"disk.img", "disk.img", "-"},
        {"disk.img:100,64,32", "disk.img", "100,64,32"},
        {"a:b.img:20,4,17", "a:b.img", "20,4,17"},
        {"odd:name.img", "odd:name.img", "-"},
        {"x.img:10,64,", "x.img:10,64,", "-"},
        {":1,1,1", ":1,1,1", "-"},
        {"odd:1,2,3:", "odd:1,2,3", "-"},
        {"odd:1,2,3::", "odd:1,2,3:", "-"},
        {"d.img:0,0,0", nullptr, nullptr},
        {"d.img:10,64,0", nullptr, nullptr},
        {"d.img:-1,64,32", nullptr, nullptr},
        {"d.img:10,64", nullptr, nullptr},
        {"d.img:1,2,3,4", nullptr, nullptr},
        {"d.img:70000,1,1", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto s = formats::parse_disk_spec(c.text, why);
        if (!c.path) {
            EXPECT_FALSE(s) << c.text;
            EXPECT_NE(why.find("is not C,H,S"), std::string::npos) << c.text << ": " << why;
            continue;
        }
        ASSERT_TRUE(s) << c.text << ": " << why;
        EXPECT_EQ(s->path, c.path) << c.text;
        EXPECT_EQ(chs(s->geometry), c.geometry) << c.text;
    }
}

}  // namespace
