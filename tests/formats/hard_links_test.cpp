// Catches a suggested command that a shell would split or run otherwise.
#include "formats/hard_links.h"

#include <gtest/gtest.h>

namespace {

// A plain path stays bare in the command, and one with a space or a quote goes in single quotes,
// with .own inside them. A quote within is written '\'': close, an escaped quote, open again. The
// path that starts the message is never quoted.
TEST(HardLinks, TheRefusalSaysHowToGiveTheNameAFileOfItsOwn) {
    const struct {
        const char *path, *refusal;
    } cases[] = {
        {"/srv/d.img",
         "/srv/d.img: has 2 hard links, and writing it would change it under its other names too; give it a file of "
         "its own: cp /srv/d.img /srv/d.img.own && mv /srv/d.img.own /srv/d.img"},
        {"my disk's.img",
         "my disk's.img: has 2 hard links, and writing it would change it under its other names too; give it a file "
         "of its own: cp 'my disk'\\''s.img' 'my disk'\\''s.img.own' && mv 'my disk'\\''s.img.own' 'my disk'\\''s.img'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(formats::hard_link_refusal(c.path, 2), c.refusal);
    }
}

}  // namespace
