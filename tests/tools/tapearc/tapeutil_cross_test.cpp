// Judged from both sides: what the tape utility writes through its menus,
// tapearc lists and extracts; what tapearc writes, the tape utility lists,
// verifies and restores. The tape utility runs as its launcher does, on a key
// script, and its message pane is read from the screen it leaves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/support/tap_reader.h"
#include "tests/tools/tapearc/tapearc_fixture.h"

namespace tapearc {
namespace {

namespace fs = std::filesystem;

struct Machine {
    TempDir d;
    std::string tape = d / "tape.tap";
    fs::path c = d.path / "c";
    std::vector<std::string> pane;  // the message pane after the last run, blank rows left out
    int status = -1;

    Machine() {
        fs::create_directories(c);
        fs::create_directories(d.path / "home");
    }

    // Runs the tape utility on `keys` with drive C on `drive` (default c);
    // the script ends with the program waiting, so the screen stays.
    void run(const std::string& keys, const fs::path& drive = {}, const std::string& more = "") {
        const std::string script = d.write("keys.txt", keys + "\nwait:2\n");
        const std::string screen = d / "screen.txt";
        const std::string cmd = "DOSPC_HOME=" + (d / "home") + " " + DOSPC_BINARY_DIR + "/host/tapeutil --tape " +
                                tape + " --drive C=" + (drive.empty() ? c : drive).string() + " " + more +
                                " --keys " + script + " --screen " + screen + " >/dev/null 2>&1";
        status = WEXITSTATUS(std::system(cmd.c_str()));
        pane.clear();
        std::ifstream in(screen);
        std::string line;
        for (int row = 0; std::getline(in, line); ++row) {
            if (row < 12 || row > 21) continue;
            const std::string bar = "\u2551";
            const size_t first = line.find(bar), last = line.rfind(bar);
            if (first == std::string::npos || last == first) continue;
            std::string text = line.substr(first + bar.size() + 1, last - first - bar.size() - 1);
            text.erase(text.find_last_not_of(' ') + 1);
            if (!text.empty()) pane.push_back(text);
        }
    }
    std::string pane_text() const {
        std::string s;
        for (const std::string& l : pane) s += l + "\n";
        return s;
    }
    bool pane_has(const std::string& line) const { return std::find(pane.begin(), pane.end(), line) != pane.end(); }
};

// Files of 0, 1, 511, 512, 513 and 70,000 bytes in nested folders.
void fill_tree(const fs::path& root) {
    const struct {
        const char* rel;
        size_t size;
    } files[] = {{"ZERO.DAT", 0},           {"ONE.DAT", 1},           {"DATA/A511.BIN", 511},
                 {"DATA/A512.BIN", 512},    {"DATA/SUB/A513.BIN", 513}, {"DATA/SUB/DEEP/BIG.BIN", 70000}};
    unsigned seed = 0;
    time_t stamp = 810000000;  // 1995
    for (const auto& f : files) {
        put_file(root / f.rel, pattern_bytes(f.size, seed++));
        const struct timespec t[2] = {{stamp, 0}, {stamp, 0}};
        utimensat(AT_FDCWD, (root / f.rel).c_str(), t, 0);
        stamp += 86400 * 3 + 7 * 3600 + 122;
    }
}

// Two trees hold the same files with the same bytes and modification times.
void expect_same_files(const fs::path& want, const fs::path& got) {
    EXPECT_EQ(tree_of(got), tree_of(want));
    for (const auto& e : fs::recursive_directory_iterator(want)) {
        if (!e.is_regular_file()) continue;
        struct stat a, b;
        const fs::path other = got / fs::relative(e.path(), want);
        ASSERT_EQ(stat(e.path().c_str(), &a), 0);
        ASSERT_EQ(stat(other.c_str(), &b), 0) << other;
        EXPECT_EQ(b.st_mtime, a.st_mtime) << other;
    }
}

// "size path" of each file line, from either listing.
std::vector<std::string> sizes_and_paths(const std::string& text, size_t size_at, size_t size_width,
                                         size_t path_at) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() <= path_at || line[path_at] != '\\') continue;
        std::string size = line.substr(size_at, size_width);
        size.erase(0, size.find_first_not_of(' '));
        out.push_back(size + " " + line.substr(path_at));
    }
    return out;
}

TEST(TapeutilCrossTest, WhatTheTapeUtilityBacksUpTapearcListsAndExtractsIdentically) {
    Machine m;
    fill_tree(m.c);
    m.run(R"(b f v "dosvol" Enter g y Enter)");
    ASSERT_TRUE(m.pane_has("6 File(s) backuped.")) << m.pane_text();

    // LIST TAPE CONTENTS against tapearc -t VOLUME.
    m.run(R"(l t c v "dosvol" Enter g)");
    ASSERT_TRUE(m.pane_has("6 File(s) listed.")) << m.pane_text();
    const Ran t = tapearc({"-t", "-f", m.tape, "dosvol"});
    ASSERT_EQ(t.status, 0) << t.err;
    const auto dos_lines = sizes_and_paths(m.pane_text(), 0, 9, 26);
    EXPECT_EQ(dos_lines.size(), 6u) << m.pane_text();
    EXPECT_EQ(sizes_and_paths(t.out, 5, 10, 33), dos_lines) << t.out;

    // LIST TAPE VOL-NAME against tapearc -t: the same heading and volume line.
    m.run("l t v");
    ASSERT_TRUE(m.pane_has("1 Volume(s) listed.")) << m.pane_text();
    const Ran vols = tapearc({"-t", "-f", m.tape});
    std::istringstream lines(vols.out);
    std::string heading, volume;
    std::getline(lines, heading);
    std::getline(lines, volume);
    EXPECT_TRUE(m.pane_has(heading)) << m.pane_text();
    EXPECT_TRUE(m.pane_has(volume)) << volume << "\n" << m.pane_text();

    const fs::path out = m.d.path / "out";
    fs::create_directories(out);
    const Ran x = tapearc({"-x", "-f", m.tape, "-C", out.string(), "DOSVOL"});
    ASSERT_EQ(x.status, 0) << x.err;
    expect_same_files(m.c, out);
    EXPECT_EQ(tapearc({"-d", "-f", m.tape, "-C", m.c.string(), "DOSVOL"}).status, 0);
}

TEST(TapeutilCrossTest, WhatTapearcWritesTheTapeUtilityListsVerifiesAndRestores) {
    Machine m;
    const fs::path src = m.d.path / "src";
    fill_tree(src);
    const Ran c = tapearc({"-c", "-f", m.tape, "-V", "hostvol", "-C", src.string()});
    ASSERT_EQ(c.status, 0) << c.err;

    m.run(R"(l t c v "hostvol" Enter g)");
    ASSERT_TRUE(m.pane_has("6 File(s) listed.")) << m.pane_text();
    EXPECT_EQ(sizes_and_paths(m.pane_text(), 0, 9, 26),
              sizes_and_paths(tapearc({"-t", "-f", m.tape, "HOSTVOL"}).out, 5, 10, 33));

    m.run(R"(v f v "hostvol" Enter g)", src);
    EXPECT_TRUE(m.pane_has("6 File(s) ok.")) << m.pane_text();
    for (const std::string& l : m.pane) EXPECT_TRUE(l.find("fail") == std::string::npos && l.find("not found") == std::string::npos) << l;

    m.run(R"(r f v "hostvol" Enter g y Enter)");
    EXPECT_TRUE(m.pane_has("6 File(s) restored.")) << m.pane_text();
    expect_same_files(src, m.c);
}

// The first volume's records, each as "directory|name|size|attributes|time|date".
std::vector<std::string> records_of(const std::string& tap) {
    const auto objects = taptest::read_tap(tap);
    std::vector<std::string> out;
    auto le = [](const std::vector<uint8_t>& b, size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
        return std::to_string(v);
    };
    for (size_t i = 1; i < objects.size() && !objects[i].filemark;) {
        const auto& r = objects[i].data;
        out.push_back(std::string(reinterpret_cast<const char*>(&r[44])) + "|" +
                      std::string(reinterpret_cast<const char*>(&r[30])) + "|" + le(r, 26, 4) + "|" + le(r, 21, 1) +
                      "|" + le(r, 22, 2) + "|" + le(r, 24, 2));
        i += 1 + (std::stoul(le(r, 26, 4)) + 511) / 512;
    }
    return out;
}

// DOS makes a folder current only while its path behind the root's
// backslash has at most 63 characters. From a tree with a folder exactly
// there and two beyond it (one below it, one beside it, with a sibling
// behind), both sides pass over the same folders and leave the same records.
TEST(TapeutilCrossTest, BothSidesPassOverTheSameFoldersPastThePathLimit) {
    Machine m;
    const std::string deep = "LEVEL001/LEVEL002/LEVEL003/LEVEL004/LEVEL005/LEVEL006";
    ASSERT_EQ((deep + "/ATLIM.ITS").size(), 63u);
    unsigned seed = 0;
    for (const std::string& f : std::vector<std::string>{"A.TXT", deep + "/ATLIM.ITS/IN.TXT",
                                                         deep + "/ATLIM.ITS/PAST/P.TXT", deep + "/OVERLIMI.XYZ/O.TXT",
                                                         deep + "/ZZ/Z.TXT", "ZZZ/Z.TXT"}) {
        put_file(m.c / f, pattern_bytes(600 + 100 * seed, seed));
        ++seed;
    }
    m.run(R"(b f v "dosvol" Enter g y Enter)");
    ASSERT_TRUE(m.pane_has("4 File(s) backuped.")) << m.pane_text();

    const std::string host_tape = m.d / "host.tap";
    const Ran c = tapearc({"-c", "-f", host_tape, "-V", "hostvol", "-C", m.c.string()});
    EXPECT_EQ(c.status, 2) << "what is left out is told, and the exit says so";
    EXPECT_NE(c.err.find("PAST"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("OVERLIMI.XYZ"), std::string::npos) << c.err;

    const std::vector<std::string> dos_side = records_of(m.tape);
    EXPECT_EQ(dos_side.size(), 4u);
    EXPECT_EQ(records_of(host_tape), dos_side);
}

TEST(TapeutilCrossTest, VolumesFromBothSidesAppendInEitherOrder) {
    std::map<bool, std::string> second_listed;  // LIST TAPE VOL-NAME's line of SECOND, from TYPE on
    for (const bool dos_first : {true, false}) {
        SCOPED_TRACE(dos_first ? "tape utility first" : "tapearc first");
        Machine m;
        fill_tree(m.c);
        if (dos_first) {
            m.run(R"(b f v "first" Enter g y Enter)");
            ASSERT_TRUE(m.pane_has("6 File(s) backuped.")) << m.pane_text();
            const Ran r = tapearc({"-r", "-f", m.tape, "-V", "second", "-C", m.c.string(), "DATA/SUB"});
            ASSERT_EQ(r.status, 0) << r.err;
        } else {
            ASSERT_EQ(tapearc({"-c", "-f", m.tape, "-V", "first", "-C", m.c.string()}).status, 0);
            m.run(R"(b f p "\data\sub" Enter a y Esc v "second" Enter g)");
            ASSERT_TRUE(m.pane_has("2 File(s) backuped.")) << m.pane_text();
        }
        const Ran t = tapearc({"-t", "-f", m.tape});
        ASSERT_EQ(t.status, 0) << t.err;
        EXPECT_NE(t.out.find("\n   0 FIRST "), std::string::npos) << t.out;
        EXPECT_NE(t.out.find("\n   1 SECOND "), std::string::npos) << t.out;
        EXPECT_NE(t.out.find("File  \\DATA\\SUB\\*.*"), std::string::npos) << t.out;
        m.run("l t v");
        for (const std::string& l : m.pane)
            if (l.rfind("   1 SECOND", 0) == 0 && l.size() > 34) second_listed[dos_first] = l.substr(34);

        // Each side reads both volumes.
        for (const char* name : {"FIRST", "SECOND"}) {
            m.run(std::string("v f v \"") + name + "\" Enter g");
            EXPECT_TRUE(m.pane_has(name == std::string("FIRST") ? "6 File(s) ok." : "2 File(s) ok.")) << name << "\n"
                                                                                                       << m.pane_text();
            EXPECT_EQ(tapearc({"-d", "-f", m.tape, "-C", m.c.string(), name}).status, 0) << name;
        }
    }
    // tapearc's volume of DATA/SUB lists as the tape utility's backup of \DATA\SUB does.
    EXPECT_EQ(second_listed[true], "File  \\DATA\\SUB\\*.*");
    EXPECT_EQ(second_listed[true], second_listed[false]);
}

// A last volume cut inside an entry's data, without its filemark: both sides
// close it behind its last whole entry before appending.
TEST(TapeutilCrossTest, BothSidesCloseACutLastVolumeTheSameWay) {
    for (const bool dos_appends : {true, false}) {
        SCOPED_TRACE(dos_appends ? "the tape utility appends" : "tapearc appends");
        Machine m;
        put_file(m.c / "A.TXT", "first");
        put_file(m.c / "B.BIN", pattern_bytes(1500, 3));  // a record and 3 data blocks
        ASSERT_EQ(tapearc({"-c", "-f", m.tape, "-V", "OLD", "-C", m.c.string()}).status, 0);
        fs::resize_file(m.tape, 5 * 520);  // header, A and its block, B and one of its blocks
        if (dos_appends) {
            m.run(R"(b f f "a.txt" Enter a y Esc v "new" Enter g)");
            ASSERT_TRUE(m.pane_has("1 File(s) backuped.")) << m.pane_text();
        } else {
            ASSERT_EQ(tapearc({"-r", "-f", m.tape, "-V", "NEW", "-C", m.c.string(), "A.TXT"}).status, 0);
        }
        // The same tape either way: OLD holds A.TXT alone, NEW follows with id 1.
        const Ran t = tapearc({"-tvf", m.tape});
        EXPECT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(sizes_and_paths(t.out, 5, 10, 33), (std::vector<std::string>{"5 \\A.TXT", "5 \\A.TXT"}))
            << t.out;
        EXPECT_NE(t.out.find("\n   1 NEW"), std::string::npos) << t.out;
        m.run(R"(v f v "old" Enter g)");
        EXPECT_TRUE(m.pane_has("1 File(s) ok.")) << m.pane_text();
        m.run(R"(v f v "new" Enter g)");
        EXPECT_TRUE(m.pane_has("1 File(s) ok.")) << m.pane_text();
    }
}

TEST(TapeutilCrossTest, ImageVolumesOfAFormattedFloppyGoBothWays) {
    Machine m;
    const std::string floppy = m.d / "floppy.img";
    m.d.write("note.txt", "on the floppy");
    if (std::system(("mformat -C -f 1440 -i " + floppy + " :: >/dev/null 2>&1 && mcopy -i " + floppy + " " +
                     (m.d / "note.txt") + " ::NOTE.TXT").c_str()) != 0)
        GTEST_SKIP() << "mtools is not installed";

    // tapearc writes it, the tape utility verifies and restores it to drive A:.
    ASSERT_EQ(tapearc({"-c", "-f", m.tape, "-V", "flop", "--image", floppy}).status, 0);
    m.run(R"(v i d "00" Enter v "flop" Enter g)", {}, "--bios-disk 00=" + floppy);
    EXPECT_TRUE(m.pane_has("2880 Sectors matched.")) << m.pane_text();
    // The target must be formatted too: the tape utility takes its geometry from its boot sector.
    const std::string blank = m.d / "blank.img";
    ASSERT_EQ(std::system(("mformat -C -f 1440 -i " + blank + " :: >/dev/null 2>&1").c_str()), 0);
    ASSERT_FALSE(read_file(blank) == read_file(floppy));
    m.run(R"(r i d "00" Enter v "flop" Enter g y Enter)", {}, "--bios-disk 00=" + blank);
    EXPECT_TRUE(m.pane_has("2880 Sectors restored.")) << m.pane_text();
    EXPECT_TRUE(read_file(blank) == read_file(floppy));

    // The tape utility writes it, tapearc lists, compares and extracts it.
    m.run(R"(b i d "00" Enter v "dosflop" Enter a y Esc g)", {}, "--bios-disk 00=" + floppy);
    EXPECT_TRUE(m.pane_has("2880 Sectors backuped.")) << m.pane_text();
    const Ran t = tapearc({"-t", "-f", m.tape, "DOSFLOP"});
    EXPECT_NE(t.out.find("   1 DOSFLOP"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("image 80,2,18, 2880 sectors\n"), std::string::npos) << t.out;
    EXPECT_EQ(tapearc({"-d", "-f", m.tape, "--image", floppy, "DOSFLOP"}).status, 0);
    const std::string back = m.d / "back.img";
    ASSERT_EQ(tapearc({"-x", "-f", m.tape, "--image", back, "DOSFLOP"}).status, 0);
    EXPECT_TRUE(read_file(back) == read_file(floppy));
}

}  // namespace
}  // namespace tapearc
