// Tapes nobody should trust: cut short, with sizes that disagree with the
// blocks, with names that try to leave the folder. Each gives a clear error,
// writes nothing outside DIR and never a part of a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "tapeutil/format/tape_format.h"
#include "tests/tools/tapearc/tapearc_fixture.h"
#include "tools/tapearc/tap_stream.h"

namespace tapearc {
namespace {

namespace fs = std::filesystem;
using Block = std::vector<uint8_t>;

// Makes the block that opens a volume. The fields not set here are zero, and the name must fit its
// field, since strcpy does not check.
Block header(const char* name) {
    VolumeHeader h{};
    std::strcpy(h.name, name);
    std::strcpy(h.selection, "\\*.*");
    Block b(512);
    encode_header_block(h, b.data());
    return b;
}

// A record block with raw name and directory fields (no terminator unless given).
Block record(const std::string& dir, const std::string& name, uint32_t size) {
    // The block starts out zeroed, so a name or folder shorter than its field is followed by
    // zeros. Only one that fills the field ends without a terminator; longer ones are cut to the
    // field's size.
    Block b(512);
    b[FR_ATTRIBUTES] = DOS_ATTR_ARCHIVE;
    put_le16(&b[FR_DATE], dos_pack_date(1995, 6, 15));
    put_le32(&b[FR_SIZE], size);
    std::memcpy(&b[FR_NAME], name.data(), std::min(name.size(), FR_NAME_SIZE));
    std::memcpy(&b[FR_DIRECTORY], dir.data(), std::min(dir.size(), FR_DIRECTORY_SIZE));
    return b;
}

// Writes the blocks in order as one tape file. The ASSERTs leave only this helper: a caller goes
// on after a failure, though the test is marked as failed.
void write_tape(const std::string& path, const std::vector<Block>& blocks, bool filemark = true) {
    std::string why;
    const int fd = open_tape_for_writing(path, why);
    ASSERT_GE(fd, 0) << why;
    TapWriter w;
    ASSERT_TRUE(w.start(fd, path, 0, why)) << why;
    for (const Block& b : blocks) {
        // An empty Block stands for a filemark. For the others only a pointer is passed on, so
        // each has to hold a full 512 bytes.
        if (b.empty()) w.filemark();
        else w.block(b.data());
    }
    if (filemark) w.filemark();
    ASSERT_TRUE(w.finish());
    close(fd);
}

// What lies in `sandbox` apart from the folders the test made: must stay empty.
std::vector<std::string> strays(const fs::path& sandbox, const std::set<std::string>& made) {
    // Looks at one level only; a test that nests its output folder calls this once for each level
    // above it.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(sandbox))
        if (!made.count(e.path().filename().string())) out.push_back(e.path().filename().string());
    return out;
}

TEST(HostileTapeTest, ACutAtAnyPlaceGivesAnErrorAndOnlyWholeFiles) {
    TempDir d;
    const fs::path src = d.path / "src";
    // Sizes 0, 600 and 4 take no data block, two blocks and one block, so the cuts fall on records
    // with and without data and inside a file of several blocks.
    put_file(src / "A.TXT", "");
    put_file(src / "SUB/B.BIN", pattern_bytes(600, 1));
    put_file(src / "SUB/DEEP/C.TXT", "tail");
    const std::string full = d / "full.tap";
    ASSERT_EQ(tapearc({"-c", "-f", full, "-V", "V", "-C", src.string()}).status, 0);
    const std::string bytes = read_file(full);
    std::vector<size_t> cuts;
    // A 512-byte block lies on the tape between two 4-byte lengths, 520 bytes in all. The offsets
    // cut before the block, within the leading length, right after it, within the data, and
    // between data and trailing length (4 + 512 = 516). The test against the size keeps the uncut
    // tape out of the list.
    for (size_t at = 0; at < bytes.size(); at += 520)
        for (size_t in : {0, 2, 4, 300, 516})
            if (at + in < bytes.size()) cuts.push_back(at + in);
    for (const size_t cut : cuts) {
        const std::string tape = d / "cut.tap";
        std::ofstream(tape, std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
        const fs::path out = d.path / "out";
        // Emptied for each cut, or whole files from an earlier cut would hide what this one left.
        fs::remove_all(out);
        fs::create_directories(out);
        const Ran x = tapearc({"-x", "-f", tape, "-C", out.string(), "V"});
        EXPECT_EQ(x.status, 2) << "cut at " << cut;
        EXPECT_EQ(x.err.rfind("tapearc: ", 0), 0u) << "cut at " << cut << ": " << x.err;
        // Files that lie wholly ahead of the cut may have been extracted. Each is compared with
        // its source, so a shortened one shows up as a difference.
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            if (!e.is_regular_file()) continue;
            const std::string rel = fs::relative(e.path(), out).string();
            EXPECT_EQ(read_file(e.path().string()), read_file((src / rel).string())) << "cut at " << cut << ": " << rel;
        }
        EXPECT_EQ(strays(d.path, {"src", "full.tap", "cut.tap", "out"}), std::vector<std::string>{});
        // Listing and comparing the cut tape fail as clearly (a blank tape lists nothing).
        EXPECT_EQ(tapearc({"-tvf", tape}).status, cut == 0 ? 0 : 2) << "cut at " << cut;
        // Even the blank tape gives 2 here, unlike the listing, because volume V is asked for by
        // name.
        EXPECT_EQ(tapearc({"-d", "-f", tape, "-C", src.string(), "V"}).status, 2) << "cut at " << cut;
    }
}

TEST(HostileTapeTest, HostileNamesArePassedOverAndTheRestExtracted) {
    const struct {
        const char* what;
        // Raw field bytes. The explicit lengths keep the closing zero, which a plain literal would
        // lose: "..\0" with length 3 is two dots and the terminator. The two unterminated cases
        // leave it out on purpose.
        std::string dir, name;
    } cases[] = {
        {"dot-dot folder", std::string("\\..\\..\\OUT\0", 11), std::string("X.TXT\0", 6)},
        {"dot-dot name", std::string("\\\0", 2), std::string("..\0", 3)},
        {"slash in name", std::string("\\\0", 2), std::string("A/B\0", 4)},
        {"slash folder", std::string("/ETC\0", 5), std::string("X.TXT\0", 6)},
        {"drive letter", std::string("C:\\DATA\0", 8), std::string("X.TXT\0", 6)},
        {"empty component", std::string("\\DATA\\\\X\0", 9), std::string("X.TXT\0", 6)},
        {"device", std::string("\\\0", 2), std::string("CON.TXT\0", 8)},
        {"control character", std::string("\\\0", 2), std::string("A\x01.TXT\0", 7)},
        {"unterminated name", std::string("\\\0", 2), std::string("ABCDEFGH.TXTX")},
        {"unterminated folder", "\\" + std::string(127, 'A'), std::string("X.TXT\0", 6)},
        {"not 8.3", std::string("\\\0", 2), std::string("LONGNAME1.TX\0", 13)},
        {"empty name", std::string("\\\0", 2), std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        TempDir d;
        const std::string tape = d / "t.tap";
        // Two levels down, so that a followed "\..\..\OUT" would climb from deep/out to the
        // temporary folder itself and appear there as OUT, where the checks below see it.
        const fs::path out = d.path / "deep" / "out";
        fs::create_directories(out);
        Block data(512, 'h');
        Block good_data(512, 0);
        std::memcpy(good_data.data(), "good", 4);
        // The bad record has a data block of its own. The reader must step over exactly that
        // block, or it would take the 'h' bytes for a record and miss GOOD.TXT.
        write_tape(tape, {header("V"), record(c.dir, c.name, 5), data,
                          record(std::string("\\OK\0", 4), std::string("GOOD.TXT\0", 9), 4), good_data});
        const Ran x = tapearc({"-x", "-f", tape, "-C", out.string(), "V"});
        // A record passed over makes the whole run end with 2, even though the good file was
        // extracted.
        EXPECT_EQ(x.status, 2) << c.what;
        // Records count from 1, and the volume header is not counted.
        EXPECT_NE(x.err.find("record 1 ("), std::string::npos) << c.what << ": " << x.err;
        EXPECT_NE(x.err.find("passed over"), std::string::npos) << c.what << ": " << x.err;
        // In this list a folder ends in "/" and a file is its path, "|" and its content. The
        // content is just "good": the 508 zeros that fill the block are not part of the file.
        EXPECT_EQ(tree_of(out), (std::vector<std::string>{"OK/", "OK/GOOD.TXT|good"})) << c.what;
        EXPECT_EQ(strays(d.path, {"t.tap", "deep"}), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(strays(d.path / "deep", {"out"}), std::vector<std::string>{}) << c.what;
        // Listing shows the record with its name made printable; -d refuses it too.
        EXPECT_EQ(tapearc({"-t", "-f", tape, "V"}).status, 0) << c.what;
        EXPECT_EQ(tapearc({"-d", "-f", tape, "-C", out.string(), "V"}).status, 2) << c.what;
    }
}

// A name from the tape, or a file name given, reaches the terminal with its
// control characters in C form: it cannot clear the screen or break a line.
TEST(HostileTapeTest, ControlCharactersReachTheTerminalInCForm) {
    TempDir d;
    const std::string tape = d / "t.tap";
    // The size is 0, so no data block follows the record.
    write_tape(tape, {header("V\a"), record(std::string("\\\0", 2), std::string("A\x1b[2J.TXT\0", 10), 0)});
    const Ran l = tapearc({"-tvf", tape});
    EXPECT_NE(l.out.find("V\\a"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("\\A\\x1b[2J.TXT"), std::string::npos) << l.out;
    // Neither raw byte may appear anywhere in the listing, not just in the two names looked for
    // above.
    EXPECT_EQ(l.out.find_first_of("\a\x1b"), std::string::npos) << l.out;
    // The volume is selected by its raw name; the C form is for display only.
    const Ran x = tapearc({"-x", "-f", tape, "-C", d.path.string(), "V\a"});
    EXPECT_NE(x.err.find("tapearc: record 1 (\\A\\x1b[2J.TXT): "), std::string::npos) << x.err;
    const Ran m = tapearc({"-t", "-f", d / "no\nsuch\t.tap"});
    EXPECT_EQ(m.err, "tapearc: " + (d / "no\\nsuch\\t.tap") + ": No such file or directory\n");
}

TEST(HostileTapeTest, SizesThatDisagreeWithTheBlocksEndWithAnErrorAndNoPartFile) {
    const struct {
        const char* what;
        std::vector<Block> blocks;
        // Text the error must contain. The first case needs 137 blocks for its 70,000 bytes and
        // has 2; the other two fail at a block that does not hold a usable record.
        const char* message;
    } cases[] = {
        // 70,000 bytes promised, two blocks there before the filemark.
        {"size beyond the volume",
         {header("V"), record(std::string("\\\0", 2), std::string("BIG.BIN\0", 8), 70000), Block(512, 1),
          Block(512, 2)},
         "the volume ends inside the file's data"},
        // A size of 0 while a data block follows: that block is read as a record.
        {"data read as a record",
         {header("V"), record(std::string("\\\0", 2), std::string("A.TXT\0", 6), 0), Block(512, 'z')},
         "passed over"},
        // A second header where a record belongs: no record's name is safe in it.
        {"header as a record", {header("V"), header("W")}, "passed over"},
    };
    for (const auto& c : cases) {
        TempDir d;
        const std::string tape = d / "t.tap";
        const fs::path out = d.path / "out";
        fs::create_directories(out);
        write_tape(tape, c.blocks);
        const Ran x = tapearc({"-x", "-f", tape, "-C", out.string(), "V"});
        EXPECT_EQ(x.status, 2) << c.what;
        EXPECT_NE(x.err.find(c.message), std::string::npos) << c.what << ": " << x.err;
        // Neither the file under its final name nor anything with a name starting in ".tapearc"
        // may remain after the failure.
        for (const auto& e : fs::recursive_directory_iterator(out))
            EXPECT_FALSE(e.path().filename() == "BIG.BIN" || e.path().filename().string().rfind(".tapearc", 0) == 0)
                << c.what << ": " << e.path();
        EXPECT_EQ(strays(d.path, {"t.tap", "out"}), std::vector<std::string>{}) << c.what;
    }
}

// Covers both places a link can stand: as a folder on the way to a file, where the record is
// refused, and as the file's own name, where the link gives way to a new file.
TEST(HostileTapeTest, LinksInsideTheFolderAreNotFollowedOutOfIt) {
    TempDir d;
    const fs::path out = d.path / "out", outside = d.path / "outside";
    fs::create_directories(out);
    fs::create_directories(outside);
    put_file(outside / "VICTIM.TXT", "keep");
    fs::create_symlink(outside, out / "DATA");                    // a folder link out of DIR
    fs::create_symlink(outside / "VICTIM.TXT", out / "Y.TXT");    // a file link out of DIR
    const std::string tape = d / "t.tap";
    Block data(512, 0);
    std::memcpy(data.data(), "evil", 4);
    // One record would overwrite a file behind the folder link and the next would create one
    // there; the third aims at the file link.
    write_tape(tape, {header("V"), record(std::string("\\DATA\0", 6), std::string("VICTIM.TXT\0", 11), 4), data,
                      record(std::string("\\DATA\0", 6), std::string("NEW.TXT\0", 8), 4), data,
                      record(std::string("\\\0", 2), std::string("Y.TXT\0", 6), 4), data});
    const Ran x = tapearc({"-x", "-f", tape, "-C", out.string(), "V"});
    EXPECT_EQ(x.status, 2);
    EXPECT_NE(x.err.find("\\DATA"), std::string::npos) << x.err;
    // Shows both at once: VICTIM.TXT keeps its content and NEW.TXT was not created beside it.
    EXPECT_EQ(tree_of(outside), std::vector<std::string>{"VICTIM.TXT|keep"});
    // The file link itself was replaced by the file, inside DIR.
    EXPECT_FALSE(fs::is_symlink(out / "Y.TXT"));
    EXPECT_EQ(read_file((out / "Y.TXT").string()), "evil");
}

}  // namespace
}  // namespace tapearc

namespace tapearc {
namespace {

// Volumes of well-framed blocks whose records say anything at all: sizes,
// names and filemarks in random places. Every run ends with 0 or 2, never a
// crash, and writes nothing outside DIR.
TEST(HostileTapeTest, RandomRecordsNeverEscapeOrCrash) {
    TempDir d;
    const fs::path out = d.path / "out";
    // A fixed seed gives the same 200 tapes on every run, so the run number in a failure message
    // identifies the tape.
    uint32_t seed = 12345;
    // The multiplication wraps at 32 bits. The low 8 bits are dropped because they repeat in short
    // cycles: the lowest just alternates, which would spoil the draws modulo 2 and 4.
    const auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 8; };
    const char* names[] = {"A.TXT", "..", "CON", "B", "X/Y", "LONGNAME.TEXT", "C.D"};
    const char* dirs[] = {"\\", "\\A", "\\A\\B", "\\..", "C:\\", "\\A\\\\B", "\\NUL"};
    for (int run = 0; run < 200; ++run) {
        // The header comes first each time, so volume V can be found and the random part, 0 to 11
        // entries, is really read.
        std::vector<Block> blocks = {header("V")};
        const int n = static_cast<int>(next() % 12);
        for (int i = 0; i < n; ++i) {
            switch (next() % 4) {
                case 0: blocks.push_back({}); break;  // a filemark
                case 1: {
                    Block b(512);
                    for (auto& byte : b) byte = static_cast<uint8_t>(next());
                    blocks.push_back(b);
                    break;
                }
                // Cases 2 and 3 both land here, so about half of the entries are records with
                // readable fields.
                default: {
                    // The draws stand in separate declarators, which fixes their order; as
                    // arguments of one call they could be drawn in a different order by another
                    // compiler.
                    std::string dir = dirs[next() % 7], name = names[next() % 7];
                    // Sizes up to 1999 ask for as many as 4 data blocks, whatever follows, so
                    // records are often read as data and data as records.
                    blocks.push_back(record(dir + '\0', name + '\0', next() % 2000));
                    break;
                }
            }
        }
        const std::string tape = d / "t.tap";
        // About half of the tapes lack the closing filemark.
        write_tape(tape, blocks, next() % 2);
        fs::remove_all(out);
        fs::create_directories(out);
        const Ran x = tapearc({"-x", "-f", tape, "-C", out.string(), "V"});
        // Either status is right, as a random tape may happen to be well formed.
        EXPECT_TRUE(x.status == 0 || x.status == 2) << run;
        const Ran t = tapearc({"-tvf", tape});
        EXPECT_TRUE(t.status == 0 || t.status == 2) << run;
        // The folder "\.." would lead from out to the very folder looked at here.
        EXPECT_EQ(strays(d.path, {"t.tap", "out"}), std::vector<std::string>{}) << run;
        for (const auto& e : fs::recursive_directory_iterator(out))
            EXPECT_NE(e.path().filename().string().rfind(".tapearc", 0), 0u) << run << ": " << e.path();
    }
}

}  // namespace
}  // namespace tapearc
