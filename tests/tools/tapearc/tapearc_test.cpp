// tapearc's commands on the host: what -c writes, -t lists, -x extracts and -d compares.
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>

#include "dospc_version.h"
#include "tests/tools/tapearc/tapearc_fixture.h"
#include "tools/tapearc/host_dos.h"

namespace tapearc {
namespace {

namespace fs = std::filesystem;

// A tree with files of 0, 1, 511, 512, 513 and 70,000 bytes in nested folders,
// one read-only, one hidden and system, all with their own dates.
struct Tree {
    // Must stay the first member: src and tape take their paths from it when they are initialised.
    TempDir d;
    fs::path src = d.path / "src";
    std::string tape = d / "t.tap";
    // Whether the file system took the DOS attribute below; the checks on hidden and system are
    // made just in that case.
    bool xattrs = false;
    Tree() {
        const struct {
            const char* rel;
            size_t size;
        } files[] = {{"EMPTY.DAT", 0},          {"ONE.DAT", 1},           {"data/A511.BIN", 511},
                     {"data/A512.BIN", 512},    {"data/sub/A513.BIN", 513}, {"data/sub/deep/BIG.BIN", 70000},
                     {"data/readme.txt", 20}};
        // Goes up by one for each file, so two files' contents differ and a mix-up between them
        // would show.
        unsigned seed = 0;
        time_t stamp = 800000000;  // 1995
        for (const auto& f : files) {
            put_file(src / f.rel, pattern_bytes(f.size, seed++));
            const struct timespec t[2] = {{stamp, 0}, {stamp, 0}};
            utimensat(AT_FDCWD, (src / f.rel).c_str(), t, 0);
            // Moves on by 40 days, 5 hours and 62 seconds, so that date, hour, minute and second
            // all change from file to file.
            stamp += 86400 * 40 + 3600 * 5 + 62;
        }
        chmod((src / "ONE.DAT").c_str(), 0444);
        // Stores the four characters of the text without a terminator. 06h is hidden (02h) plus
        // system (04h) and leaves out archive, which is why the listing shows "-hs-".
        xattrs = setxattr((src / "data/A511.BIN").c_str(), "user.dos.attrib", "0x06", 4, 0) == 0;
    }
};

TEST(TapearcTest, CreateListExtractAndCompareRoundTrip) {
    Tree t;
    Ran c = tapearc({"-cvf", t.tape, "-V", "nightly", "-C", t.src.string()});
    ASSERT_EQ(c.status, 0) << c.err;
    // A folder's own files come before its subfolders, so ONE.DAT precedes the files of DATA, and
    // README.TXT those of DATA\SUB.
    EXPECT_EQ(c.out,
              "\\EMPTY.DAT\n\\ONE.DAT\n\\DATA\\A511.BIN\n\\DATA\\A512.BIN\n\\DATA\\README.TXT\n"
              "\\DATA\\SUB\\A513.BIN\n\\DATA\\SUB\\DEEP\\BIG.BIN\n");
    // Header, then each file's record block and ceil(size / 512) data blocks, then a filemark.
    const uint64_t blocks = 1 + (1 + 0) + (1 + 1) + (1 + 1) + (1 + 1) + (1 + 1) + (1 + 2) + (1 + 137);
    // That is 151 blocks, 78,520 bytes, and the 4 bytes of the filemark.
    EXPECT_EQ(fs::file_size(t.tape), blocks * 520 + 4);

    Ran l = tapearc({"-t", "-f", t.tape, "-v"});
    ASSERT_EQ(l.status, 0) << l.err;
    std::istringstream lines(l.out);
    std::string heading, volume, first, second;
    std::getline(lines, heading);
    std::getline(lines, volume);
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(heading, "ID   NAME         DATE     TIME   TYPE  CONTENT");
    // Columns 18 to 33 hold the date and time of the backup, which change from run to run, so the
    // row is checked on both sides of them.
    EXPECT_EQ(volume.substr(0, 18), "   0 NIGHTLY      ");
    EXPECT_EQ(volume.substr(34), "File  \\*.*");
    // Four attribute letters, the size right-aligned in 11 columns and a blank make these 16
    // characters. The date in the middle of the line is left unchecked.
    EXPECT_EQ(first.substr(0, 16), "---a          0 ");
    EXPECT_EQ(first.substr(first.size() - 11), " \\EMPTY.DAT");
    EXPECT_EQ(second.substr(0, 16), "r--a          1 ");
    if (t.xattrs) {
        EXPECT_NE(l.out.find("-hs-        511 "), std::string::npos) << l.out;
    }
    EXPECT_NE(l.out.find("      70000 "), std::string::npos) << l.out;

    const fs::path out = t.d.path / "out";
    fs::create_directories(out);
    // The volume is asked for in lower case although it is listed as NIGHTLY: case does not matter
    // in a volume's name.
    Ran x = tapearc({"-x", "-f", t.tape, "-C", out.string(), "nightly"});
    ASSERT_EQ(x.status, 0) << x.err;
    // Names come back as DOS has them: upper case, and the bytes are the same.
    std::vector<std::string> want;
    for (std::string s : tree_of(t.src)) {
        // Just the path in front of '|' is changed; the file's bytes behind it must stay as they
        // are.
        for (size_t i = 0; i < s.size() && s[i] != '|'; ++i) s[i] = static_cast<char>(std::toupper(s[i]));
        want.push_back(s);
    }
    // Upper case changes the order: "data/" sorts behind "EMPTY.DAT", but "DATA/" before it.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(tree_of(out), want);
    struct stat st;
    ASSERT_EQ(stat((out / "ONE.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only comes back as the write bit";
    struct stat src_st;
    ASSERT_EQ(stat((t.src / "data/sub/deep/BIG.BIN").c_str(), &src_st), 0);
    ASSERT_EQ(stat((out / "DATA/SUB/DEEP/BIG.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, src_st.st_mtime - src_st.st_mtime % 2) << "dates to DOS's two seconds";
    if (t.xattrs) {
        // getxattr adds no terminator. The zeroed buffer and the size of one less than it holds
        // keep `text` a proper string.
        char text[16] = {};
        ASSERT_GT(getxattr((out / "DATA/A511.BIN").c_str(), "user.dos.attrib", text, sizeof text - 1), 0);
        EXPECT_STREQ(text, "0x06");
    }

    // -d finds nothing against either tree, then each kind of difference.
    EXPECT_EQ(tapearc({"-d", "-f", t.tape, "-C", out.string(), "NIGHTLY"}).status, 0);
    // The source tree has lower-case names such as data/readme.txt, so this also shows that -d
    // finds a file whose name differs from the tape's in case alone.
    Ran same = tapearc({"-d", "-f", t.tape, "-C", t.src.string(), "NIGHTLY"});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    // The extracted file is read-only; without its write bit back, the next line could not replace
    // its contents.
    chmod((out / "ONE.DAT").c_str(), 0644);
    // Still one byte long, so the contents are what differs. A512.BIN gets five bytes and is
    // reported by its size, with no second line about its contents.
    put_file(out / "ONE.DAT", "X");
    put_file(out / "DATA/A512.BIN", "short");
    fs::remove(out / "DATA/SUB/A513.BIN");
    Ran d = tapearc({"-d", "-f", t.tape, "-C", out.string(), "NIGHTLY"});
    EXPECT_EQ(d.status, 1) << d.err;
    EXPECT_EQ(d.out,
              "\\ONE.DAT: contents differ\n"
              "\\DATA\\A512.BIN: size differs (512 bytes on the tape, 5 on disk)\n"
              "\\DATA\\SUB\\A513.BIN: not found\n");
}

TEST(TapearcTest, PatternsSelectNamesEverywhereOrInAFolderSubtree) {
    Tree t;
    ASSERT_EQ(tapearc({"-c", "-f", t.tape, "-V", "V", "-C", t.src.string()}).status, 0);
    // A bare name pattern such as *.BIN picks files in every folder. One with a folder in front is
    // tied to that folder and what lies below it, and a trailing slash takes the whole folder.
    // Case and the kind of slash do not matter.
    const struct {
        std::vector<std::string> patterns;
        std::vector<std::string> files;
    } cases[] = {
        {{"*.BIN"}, {"DATA/A511.BIN", "DATA/A512.BIN", "DATA/SUB/A513.BIN", "DATA/SUB/DEEP/BIG.BIN"}},
        {{"a51?.bin"}, {"DATA/A511.BIN", "DATA/A512.BIN", "DATA/SUB/A513.BIN"}},
        {{"\\DATA\\SUB\\*.*"}, {"DATA/SUB/A513.BIN", "DATA/SUB/DEEP/BIG.BIN"}},
        {{"data/sub/"}, {"DATA/SUB/A513.BIN", "DATA/SUB/DEEP/BIG.BIN"}},
        {{"\\*.DAT", "README.TXT"}, {"DATA/README.TXT", "EMPTY.DAT", "ONE.DAT"}},
        {{"\\DAT\\*.*"}, {}},  // a folder whose name only begins DATA's
    };
    for (const auto& c : cases) {
        // A new folder for each case, so files of an earlier one cannot be counted.
        TempDir out;
        std::vector<std::string> args = {"-x", "-f", t.tape, "-C", out.path.string(), "V"};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        const Ran x = tapearc(args);
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(out.path))
            if (e.is_regular_file()) files.push_back(fs::relative(e.path(), out.path).string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files) << c.patterns[0];
        // Selecting nothing is an error: the status is 2, not an empty success.
        EXPECT_EQ(x.status, c.files.empty() ? 2 : 0) << c.patterns[0] << x.err;
    }
}

TEST(TapearcTest, AppendNumbersVolumesAndRefusesANameAlreadyOnTheTape) {
    Tree t;
    // No tape exists yet, so this also shows that -r makes one and numbers its first volume 0.
    ASSERT_EQ(tapearc({"-r", "-f", t.tape, "-V", "FIRST", "-C", t.src.string(), "data/sub"}).status, 0);
    ASSERT_EQ(tapearc({"-r", "-f", t.tape, "-V", "SECOND", "-C", t.src.string(), "ONE.DAT", "data/sub"}).status, 0);
    const std::string before = read_file(t.tape);
    const Ran dup = tapearc({"-r", "-f", t.tape, "-V", "first", "-C", t.src.string()});
    EXPECT_EQ(dup.status, 2);
    // The name is reported in upper case, as it would go to the tape: "first" and FIRST are the
    // same volume. The second line tells that the tape was not touched.
    EXPECT_EQ(dup.err, "tapearc: FIRST: a volume of that name is already on " + t.tape + "\ntapearc: " + t.tape +
                           ": nothing written\n");
    EXPECT_TRUE(read_file(t.tape) == before) << "the tape is left as it was";

    const Ran l = tapearc({"-t", "-f", t.tape});
    ASSERT_EQ(l.status, 0) << l.err;
    std::istringstream lines(l.out);
    std::string line;
    // Collects the id and name columns and what follows column 34, leaving out the date and time,
    // which depend on the clock.
    std::vector<std::string> volumes;
    while (std::getline(lines, line)) volumes.push_back(line.substr(0, 16) + "|" + line.substr(34));
    EXPECT_EQ(volumes, (std::vector<std::string>{"ID   NAME       |TYPE  CONTENT",
                                                 "   0 FIRST      |File  \\DATA\\SUB\\*.*",
                                                 "   1 SECOND     |File  \\ONE.DAT \\DATA\\SUB"}));
    // -c starts the tape again.
    ASSERT_EQ(tapearc({"-c", "-f", t.tape, "-V", "SECOND", "-C", t.src.string(), "ONE.DAT"}).status, 0);
    const Ran again = tapearc({"-t", "-f", t.tape});
    EXPECT_EQ(again.out.find("FIRST"), std::string::npos);
    // The numbering starts over as well: SECOND was volume 1 and is now 0.
    EXPECT_NE(again.out.find("   0 SECOND"), std::string::npos);
}

// One PATH gives the selection text the tape utility writes for a backup of
// that folder (or of that one file); several give their DOS forms.
TEST(TapearcTest, TheSelectionTextOfOnePathIsTheTapeUtilitysOwn) {
    Tree t;
    // A folder gives its path with \*.* behind it and a file just its path; "./" and a closing
    // slash drop out, and no path at all means the whole tree. With several paths a folder is
    // written without \*.*, as \DATA\SUB in the last case.
    const struct {
        std::vector<std::string> paths;
        const char* selection;
    } cases[] = {
        {{}, "\\*.*"},
        {{"."}, "\\*.*"},
        {{"data"}, "\\DATA\\*.*"},
        {{"data/sub/"}, "\\DATA\\SUB\\*.*"},
        {{"./data/sub/deep"}, "\\DATA\\SUB\\DEEP\\*.*"},
        {{"ONE.DAT"}, "\\ONE.DAT"},
        {{"data/readme.txt"}, "\\DATA\\README.TXT"},
        {{"ONE.DAT", "data/sub"}, "\\ONE.DAT \\DATA\\SUB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        // With -c the tape starts again in each round, so the volume looked up below has id 0
        // every time.
        std::vector<std::string> args = {"-c", "-f", t.tape, "-V", "SEL", "-C", t.src.string()};
        args.insert(args.end(), c.paths.begin(), c.paths.end());
        const Ran r = tapearc(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Ran l = tapearc({"-t", "-f", t.tape});
        const size_t line = l.out.find("\n   0 SEL");
        ASSERT_NE(line, std::string::npos) << l.out;
        // The search stopped on the newline in front of the row, hence the + 1, and the TYPE
        // column begins 34 characters into the row. The heading is 47 characters long, so the
        // newline is at 47, the row starts at 48 and the text compared begins at 82.
        EXPECT_EQ(l.out.substr(line + 1 + 34, l.out.find('\n', line + 1) - line - 1 - 34),
                  std::string("File  ") + c.selection);
    }
}

TEST(TapearcTest, BadCommandLinesAreRefusedWithTheReason) {
    // No tape is made for these cases; they are to be refused for their options alone.
    // TWELVECHARSX has 12 characters, one more than a volume name may have.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-f", "t.tap"}, "give one of -t, -x, -d, -c, -r"},
        {{"-t"}, "-f TAPE is missing"},
        {{"-tx", "-f", "t.tap"}, "-t and -x cannot be given together"},
        {{"-c", "-f", "t.tap"}, "-V NAME is missing"},
        {{"-c", "-f", "t.tap", "-V", "TWELVECHARSX"}, "1 to 11 characters and no blanks"},
        {{"-c", "-f", "t.tap", "-V", "A B"}, "1 to 11 characters and no blanks"},
        {{"-c", "-f", "t.tap", "-V", "A", "--image", "f.img", "DATA"}, "give no PATHs"},
        {{"-x", "-f", "t.tap"}, "the VOLUME to read is missing"},
        {{"-d", "-f", "t.tap", "V", "*.TXT"}, "give one VOLUME and no PATTERN"},
        {{"-t", "-f", "t.tap", "--image", "f.img"}, "--image goes with -x or -d"},
        {{"-t", "--file"}, "--file needs a value"},
        {{"-q"}, "-q: no such option"},
        {{"--frobnicate"}, "--frobnicate: no such option"},
    };
    for (const auto& c : cases) {
        const Ran r = tapearc(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'tapearc --help'."), std::string::npos);
    }
    const Ran help = tapearc({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match at the very start alone, so this asks whether the help
    // begins with that text.
    EXPECT_EQ(help.out.rfind("Usage: tapearc -t -f TAPE", 0), 0u);
    const Ran version = tapearc({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("tapearc ") + dospc::kVersion + "\n");
    // An option that takes no value is refused when one is given with '='.
    EXPECT_EQ(tapearc({"--version=1"}).status, 2);
}

}  // namespace
}  // namespace tapearc

namespace tapearc {
namespace {

// A backup that never wrote its filemark: appending closes the volume behind
// its last whole entry, and both volumes then read back cleanly.
TEST(TapearcTest, AppendClosesALastVolumeThatHasNoFilemark) {
    TempDir d;
    const fs::path src = d.path / "src";
    put_file(src / "A.TXT", "first");
    put_file(src / "B.BIN", pattern_bytes(1500, 3));  // record + 3 data blocks
    const std::string full = d / "full.tap";
    ASSERT_EQ(tapearc({"-c", "-f", full, "-V", "OLD", "-C", src.string()}).status, 0);
    // Seven blocks and the filemark, 7 x 520 + 4 = 3644 bytes, which the cases below shorten.
    const std::string bytes = read_file(full);
    // header, A's record and data, B's record and 3 data blocks, filemark
    const struct {
        const char* what;
        // The number of bytes kept. 5 x 520 leaves B's record and one of its three data blocks,
        // and 4 x 520 the record alone. Either way B is not whole and is gone after the append,
        // while A stays. These cuts fall between blocks, so the tape ends early but has no broken
        // record.
        size_t cut;
        std::vector<std::string> old_files;
    } cases[] = {
        {"no filemark", bytes.size() - 4, {"A.TXT", "B.BIN"}},
        {"cut inside B's data", 5 * 520, {"A.TXT"}},
        {"cut behind B's record", 4 * 520, {"A.TXT"}},
        {"cut behind the header", 520, {}},
    };
    for (const auto& c : cases) {
        const std::string tape = d / "t.tap";
        std::ofstream(tape, std::ios::binary | std::ios::trunc) << bytes.substr(0, c.cut);
        const Ran r = tapearc({"-r", "-f", tape, "-V", "NEW", "-C", src.string(), "A.TXT"});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        // The missing filemark is told on standard error, yet the append succeeds with status 0.
        EXPECT_NE(r.err.find("volume OLD has no filemark at its end"), std::string::npos) << c.what << r.err;
        const Ran l = tapearc({"-tvf", tape});
        EXPECT_EQ(l.status, 0) << c.what << ": " << l.err;
        // NEW gets id 1, so OLD still counts as volume 0 even when nothing but its header was
        // left.
        EXPECT_NE(l.out.find("   1 NEW"), std::string::npos) << c.what << ": " << l.out;
        const fs::path out = d.path / "out";
        // The cases share one folder, so what the previous one extracted is removed first.
        fs::remove_all(out);
        fs::create_directories(out);
        const Ran x = tapearc({"-x", "-f", tape, "-C", out.string(), "OLD"});
        EXPECT_EQ(x.status, 0) << c.what << ": " << x.err;
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.old_files) << c.what;
        for (const std::string& f : files) EXPECT_EQ(read_file((out / f).string()), read_file((src / f).string()));
    }
    // A tape cut inside a SIMH record is damaged, not short: nothing is appended.
    const std::string tape = d / "t.tap";
    // The cut falls 100 bytes into the sixth record, which is object 5 counted from 0 and starts
    // at byte 5 x 520 = 2600, as the message says.
    std::ofstream(tape, std::ios::binary | std::ios::trunc) << bytes.substr(0, 5 * 520 + 100);
    const Ran r = tapearc({"-r", "-f", tape, "-V", "NEW", "-C", src.string(), "A.TXT"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("object 5 (byte 2600): the tape ends inside a record"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(tape) == bytes.substr(0, 5 * 520 + 100)) << "the tape is left as it was";
}

}  // namespace
}  // namespace tapearc

namespace tapearc {
namespace {

TEST(TapearcTest, ATapeInsideTheFolderIsNotWrittenIntoItself) {
    TempDir d;
    put_file(d.path / "A.TXT", "a");
    const std::string tape = d / "T.TAP";
    ASSERT_EQ(tapearc({"-c", "-f", tape, "-V", "ONE", "-C", d.path.string()}).status, 0);  // made during the walk
    const Ran again = tapearc({"-r", "-f", tape, "-V", "TWO", "-C", d.path.string()});
    EXPECT_EQ(again.status, 0) << again.err;
    // Leaving the tape out is told but is no failure. The text is compared whole, so nothing else
    // may be reported.
    EXPECT_EQ(again.err, "tapearc: T.TAP: the tape itself, left out\n");
    const Ran l = tapearc({"-t", "-f", tape, "TWO"});
    EXPECT_EQ(l.out.find("T.TAP"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("\\A.TXT"), std::string::npos) << l.out;
}

}  // namespace
}  // namespace tapearc

namespace tapearc {
namespace {

// A folder of DIR that is a link -x does not follow: its files are left out
// with one line that says why; nothing is written where the link leads.
TEST(TapearcTest, ExtractLeavesOutAFolderBehindALinkItDoesNotFollow) {
    TempDir d;
    const fs::path src = d.path / "src";
    put_file(src / "B.TXT", "b");
    put_file(src / "LINKED/A.TXT", "a");
    put_file(src / "LINKED/C.TXT", "c");
    const std::string tape = d / "t.tap";
    ASSERT_EQ(tapearc({"-c", "-f", tape, "-V", "V", "-C", src.string()}).status, 0);
    // Whether openat2 keeps links inside the folder here; without it none is followed.
    const fs::path probe = d.path / "probe";
    // A relative link that stays inside its folder is tried the way -x would meet it. Whether
    // open_beneath gives a descriptor decides what the last case and the wording of the refusals
    // must be, so the test holds on systems with and without this support.
    fs::create_directories(probe / "REAL");
    fs::create_directory_symlink("REAL", probe / "IN");
    const int probe_fd = open(probe.c_str(), O_RDONLY | O_DIRECTORY);
    const int in_fd = open_beneath(probe_fd, "IN", O_RDONLY | O_DIRECTORY);
    const bool beneath = in_fd >= 0;
    if (in_fd >= 0) close(in_fd);
    close(probe_fd);

    const struct {
        const char* what;
        // A function, because the folders a link points to are made anew for each case and their
        // paths are not known when the table is built.
        std::function<std::string(const fs::path& out, const fs::path& outside)> target;
        bool followed;
    } cases[] = {
        {"an absolute link out of DIR", [](const fs::path&, const fs::path& outside) { return outside.string(); },
         false},
        {"a relative link out of DIR", [](const fs::path&, const fs::path&) { return std::string("../outside"); },
         false},
        {"an absolute link into DIR", [](const fs::path& out, const fs::path&) { return (out / "REAL").string(); },
         false},
        {"a relative link inside DIR", [](const fs::path&, const fs::path&) { return std::string("REAL"); }, beneath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir w;
        const fs::path out = w.path / "out", outside = w.path / "outside";
        fs::create_directories(out / "REAL");
        fs::create_directories(outside);
        // The link stands where -x would otherwise make the folder LINKED for A.TXT and C.TXT.
        fs::create_directory_symlink(c.target(out, outside), out / "LINKED");
        const Ran x = tapearc({"-x", "-f", tape, "-C", out.string(), "V"});
        EXPECT_TRUE(fs::is_empty(outside));
        // The rest of the volume is still extracted; just the folder behind the link is affected.
        EXPECT_EQ(read_file((out / "B.TXT").string()), "b");
        // That is the system's text for EXDEV, which openat2 gives for a path that leaves its
        // folder. The user is to get the reason in words instead.
        EXPECT_EQ(x.err.find("Invalid cross-device link"), std::string::npos) << x.err;
        if (c.followed) {
            EXPECT_EQ(x.status, 0) << x.err;
            EXPECT_EQ(read_file((out / "REAL/A.TXT").string()), "a");
            continue;
        }
        EXPECT_EQ(x.status, 2);
        const std::string why = beneath ? "is a link that leads outside " + out.string() + " or is absolute"
                                        : "is a symbolic link, and links are not followed on this system";
        // One line stands for the whole folder, although two files are left out.
        EXPECT_EQ(x.err, "tapearc: \\LINKED: LINKED " + why + "; the folder's files are left out\n");
        // This matters for the absolute link into DIR: its target lies inside, but it is not
        // followed either, and REAL stays empty.
        EXPECT_TRUE(fs::is_empty(out / "REAL"));
    }
}

}  // namespace
}  // namespace tapearc

namespace tapearc {
namespace {

// A user.dos.attrib value that is not an attribute byte ("0x22") is told,
// with the attributes it is taken as, as DOS takes it; a readable one is not.
// setfattr -v 0x22 stores the one byte 22h, not the text: the case users meet.
TEST(TapearcTest, AnAttributeValueThatIsNotANumberIsTold) {
    TempDir d;
    const fs::path src = d.path / "src";
    const struct {
        const char* name;
        std::string value;
        const char* notice;  // null: none
        const char* listed;
    } cases[] = {
        {"GOOD.TXT", "0x22", nullptr, "-h-a"},
        {"BYTE.TXT", "\"", "BYTE.TXT: user.dos.attrib holds \"\"\", not an attribute byte such as 0x22; taken as 0x00",
         "----"},
        {"WORD.TXT", "hidden", "WORD.TXT: user.dos.attrib holds \"hidden\", not an attribute byte such as 0x22; taken as 0x00",
         "----"},
        {"TAIL.TXT", "0x22!", "TAIL.TXT: user.dos.attrib holds \"0x22!\", not an attribute byte such as 0x22; taken as 0x22",
         "-h-a"},
        {"LONG.TXT", std::string(40, '2'),
         "LONG.TXT: user.dos.attrib holds a value longer than 15 bytes, not an attribute byte such as 0x22; taken as 0x20",
         "---a"},
    };
    for (const auto& c : cases) {
        put_file(src / c.name, "x");
        // The size is passed along, so the value is stored without a terminator and with exactly
        // the bytes of the table.
        if (setxattr((src / c.name).c_str(), "user.dos.attrib", c.value.data(), c.value.size(), 0) != 0)
            GTEST_SKIP() << "the file system keeps no user attributes";
    }
    const std::string tape = d / "t.tap";
    const Ran r = tapearc({"-c", "-f", tape, "-V", "V", "-C", src.string()});
    // An unreadable value is a notice and no error: the file is still backed up and the status
    // stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    const Ran l = tapearc({"-t", "-f", tape, "V"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the good value, the file's name must not turn up in the messages at all.
        if (c.notice)
            EXPECT_NE(r.err.find(std::string("tapearc: ") + c.notice + "\n"), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find(c.name), std::string::npos) << r.err;
        EXPECT_NE(l.out.find(std::string(c.listed) + "          1 "), std::string::npos) << l.out;
    }
}

}  // namespace
}  // namespace tapearc

namespace tapearc {
namespace {

// VOLUME is a name; one typed as a volume's id is refused with the name that
// id has, so the user sees what to type.
TEST(TapearcTest, AVolumeAskedForByItsIdIsToldItsName) {
    TempDir d;
    put_file(d.path / "A.TXT", "a");
    const std::string tape = d / "t.tap";
    // The tape lies in the folder that is backed up; naming A.TXT as the one path keeps it out of
    // the selection.
    ASSERT_EQ(tapearc({"-c", "-f", tape, "-V", "FIRST", "-C", d.path.string(), "A.TXT"}).status, 0);
    ASSERT_EQ(tapearc({"-r", "-f", tape, "-V", "SECOND", "-C", d.path.string(), "A.TXT"}).status, 0);
    // The ids 1 and 0 exist, so the refusal adds the names SECOND and FIRST. There is no volume 7,
    // so that message ends after the tape's name.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-t", "-f", tape, "1"}, "tapearc: 1: no such volume on " + tape + "; volume 1 is named SECOND\n"},
        {{"-x", "-f", tape, "-C", d.path.string(), "0"}, "tapearc: 0: no such volume on " + tape + "; volume 0 is named FIRST\n"},
        {{"-d", "-f", tape, "-C", d.path.string(), "7"}, "tapearc: 7: no such volume on " + tape + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Ran r = tapearc(c.args);
        EXPECT_EQ(r.status, 2);
        // Compared whole: the refusal is one line, with nothing about files or folders behind it.
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace tapearc
