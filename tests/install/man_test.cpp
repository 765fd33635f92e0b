// The installed manual pages as man shows them.
#include "tests/install/install_fixture.h"

namespace install_test {
namespace {

class ManualPages : public Installed {
protected:
    void SetUp() override {
        if (!have("man")) GTEST_SKIP() << "man (man-db) is not installed: the manual pages are not rendered";
        Installed::SetUp();
    }
};

// Catches a roff mistake (an unknown macro, a line groff cannot break at 80
// columns, a bad escape) that man would show as a warning, and a page
// without a section a reader looks for.
TEST_F(ManualPages, EachRendersWithoutAWarningAndHasItsSections) {
    const struct {
        const char* program;
        std::vector<std::string> sections;
    } pages[] = {
        {"diskutil", {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}},
        {"tapeutil", {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}},
        {"tapearc", {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "RETURN VALUE", "EXAMPLES", "SEE ALSO"}},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.program);
        const Ran r = sh("MANWIDTH=80 man --warnings -l " + shell_word(page(p.program)));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        size_t at = 0;
        for (const std::string& section : p.sections) {
            const size_t found = r.out.find("\n" + section + "\n", at);
            EXPECT_NE(found, std::string::npos) << section << " missing or out of order";
            if (found != std::string::npos) at = found;
        }
    }
}

// Catches pages installed where man does not look for them by name.
TEST_F(ManualPages, ManFindsEachByNameUnderThePrefix) {
    for (const std::string program : {"diskutil", "tapeutil", "tapearc"}) {
        SCOPED_TRACE(program);
        const Ran r = sh("man -M " + shell_word(prefix / "share/man") + " -w " + program);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, page(program) + "\n");
    }
}

}  // namespace
}  // namespace install_test
