/*
 * Table-driven checks of the DOS 8.3 name rules, in which a name is held as eleven space-padded
 * characters, eight of name and three of extension. Typed components and host file names are
 * turned into that form by separate calls with different strictness. Wildcard matching then
 * compares two such forms, so its cases depend on the parser's padding and star expansion.
 */
#include <gtest/gtest.h>

#include "formats/dos_names.h"

namespace {

using formats::dosname::Fcb;

// Padding spaces are kept, so an expected string must be the full eleven characters.
std::string fcb_text(const Fcb& f) { return std::string(f.data(), f.size()); }

TEST(DosNames, ComponentsAreReadAsDosReadsThem) {
    struct Case {
        const char* in;
        bool wild;
        const char* fcb;  // nullptr: refused
    } cases[] = {
        {"readme.txt", false, "README  TXT"},
        {"LONGFILENAME.TEXT", false, "LONGFILETEX"},  // cut to 8.3
        {"FOO.", false, "FOO        "},
        {"A.B.C", false, nullptr},
        {".TXT", false, nullptr},
        {"", false, nullptr},
        {"A|B", false, nullptr},
        {"A B", false, nullptr},
        {"A+B", false, nullptr},
        {"caf\xc3\xa9", false, nullptr},
        {"*.*", false, nullptr},
        {"*.*", true, "???????????"},
        {"*", true, "????????   "},
        {"*.", true, "????????   "},
        {"FO?.T*", true, "FO?     T??"},
        {"A*B.C", true, "A???????C  "},
        {"$~!#%&'(.)-@", false, "$~!#%&'()-@"},
    };
    for (const Case& c : cases) {
        Fcb f;
        const bool ok = formats::dosname::parse_component(c.in, c.wild, &f);
        EXPECT_EQ(ok, c.fcb != nullptr) << c.in;
        // EXPECT_EQ does not stop the test, so a wrongly accepted name gets here with a null
        // expectation.
        if (ok && c.fcb) {
            EXPECT_EQ(fcb_text(f), c.fcb) << c.in;
        }
    }
}

// Overlong names are hidden here, not cut: LONG.TEXT has no DOS name, though the parser above
// shortens LONGFILENAME.TEXT. Device names are hidden even with an extension.
TEST(DosNames, OnlyExact83HostNamesAreVisible) {
    struct Case {
        const char* host;
        const char* dos;  // nullptr: invisible
    } cases[] = {
        {"readme.txt", "README.TXT"}, {"Mixed.Doc", "MIXED.DOC"},  {"NOEXT", "NOEXT"},
        {"12345678.123", "12345678.123"}, {"123456789.TXT", nullptr}, {"LONG.TEXT", nullptr},
        {"a.b.c", nullptr},          {"foo.", nullptr},            {".hidden", nullptr},
        {"with space", nullptr},     {"caf\xc3\xa9", nullptr},     {"con", nullptr},
        {"Nul.txt", nullptr},        {"LPT3.DOC", nullptr},        {"clock$", nullptr},
        {"COM5", "COM5"},            {"LPT4.TXT", "LPT4.TXT"},     {"CONFIG.SYS", "CONFIG.SYS"},
    };
    for (const Case& c : cases) {
        Fcb f;
        const bool ok = formats::dosname::host_name_to_dos(c.host, &f);
        EXPECT_EQ(ok, c.dos != nullptr) << c.host;
        if (ok && c.dos) {
            EXPECT_EQ(formats::dosname::to_name(f), c.dos) << c.host;
        }
    }
}

// A question mark also matches padding, so FO? finds FO, but FOOD fails on its fourth character.
TEST(DosNames, WildcardsMatchWithDos83Semantics) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "NOEXT", true},        {"*", "FILE.TXT", false},   {"*.*", "FILE.TXT", true},
        {"*.*", "NOEXT", true},      {"*.", "NOEXT", true},      {"*.", "FILE.TXT", false},
        {"*.TXT", "FILE.TXT", true}, {"*.TXT", "FILE.TX", false}, {"F?LE.*", "FILE.C", true},
        {"F?LE.*", "FLE.C", false},  {"FO?", "FO", true},        {"FO?", "FOOD", false},
        {"A*", "ABCDEFGH", true},    {"A*", "B", false},         {"*.T?T", "X.TXT", true},
    };
    for (const Case& c : cases) {
        Fcb p, n;
        // Stops the test on a refused pattern, since matches would otherwise compare an unfilled
        // form.
        ASSERT_TRUE(formats::dosname::parse_component(c.pattern, true, &p)) << c.pattern;
        ASSERT_TRUE(formats::dosname::parse_component(c.name, false, &n)) << c.name;
        EXPECT_EQ(formats::dosname::matches(p, n), c.match) << c.pattern << " vs " << c.name;
    }
}

}  // namespace
