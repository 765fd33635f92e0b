/*
 * Checks the tape file format in both directions: blocks and filemarks written by TapWriter must
 * come back from TapReader in order, and tapes made by hand show how the reader treats gaps, end
 * markers and damage. The small helpers put such tapes together in memory and store them as a
 * file. A writer starts on an open descriptor at a byte offset, takes its objects and is finished
 * before the file is measured. Expected sizes and places follow from 520 bytes a block and 4 a
 * filemark. The descriptor stays the test's own to close.
 */
#include "tools/tapearc/tap_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/test_dir.h"

namespace tapearc {
namespace {

using Bytes = std::vector<uint8_t>;

// Gives the low byte first whatever the host's byte order: 512, or 200h, becomes 00 02 00 00.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A record of `length` data bytes framed by `word` before and `trailer` behind.
Bytes record(uint32_t length, uint8_t fill, uint32_t trailer, uint32_t word = 0) {
    // A `word` of 0 stands for the length itself. Another value lets the leading word disagree
    // with the data, as 80000200h does for 512 bytes with the error flag set. Odd data gets one
    // padding byte that the length does not count, so 511 bytes also take 520 on the tape.
    Bytes b;
    b.reserve(8 + length + 1);
    for (uint8_t v : le32(word ? word : length)) b.push_back(v);
    b.resize(b.size() + length + (length & 1), fill);
    for (uint8_t v : le32(trailer)) b.push_back(v);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Replaces the tape of an earlier call in the same folder. The stream closes at the end of its
// statement, so the bytes are in the file before the path is returned.
std::string put(const TempDir& d, const Bytes& b) {
    const std::string p = d / "t.tap";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
    return p;
}

TEST(TapStreamTest, WrittenBlocksAndFilemarksReadBackInOrderWithEraseGapsPassedOver) {
    TempDir d;
    const std::string path = d / "t.tap";
    std::string why;
    const int fd = open_tape_for_writing(path, why);
    ASSERT_GE(fd, 0) << why;
    TapWriter w;
    ASSERT_TRUE(w.start(fd, path, 0, why)) << why;
    uint8_t block[kBlockBytes];
    // More than the writer's buffer, so a flush falls inside the run.
    for (int i = 0; i < 3000; ++i) {
        std::fill(block, block + kBlockBytes, static_cast<uint8_t>(i));
        ASSERT_TRUE(w.block(block));
        // True after blocks 999, 1999 and 2999, which gives three filemarks and a file of 3000 x
        // 520 + 3 x 4 = 1,560,012 bytes.
        if (i % 1000 == 999) {
            ASSERT_TRUE(w.filemark());
        }
    }
    // What the writer still buffers reaches the file here, so the size is checked after this call.
    ASSERT_TRUE(w.finish()) << w.error();
    close(fd);
    EXPECT_EQ(std::filesystem::file_size(path), 3000u * 520 + 3 * 4);

    TapReader r;
    ASSERT_TRUE(r.open(path, why)) << why;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(r.next(block), TapReader::Got::Block) << i;
        ASSERT_EQ(block[511], static_cast<uint8_t>(i));
        if (i % 1000 == 999) {
            ASSERT_EQ(r.next(block), TapReader::Got::Filemark);
        }
    }
    // The tape has no end marker; the end of the file right behind an object counts as the end of
    // the data.
    EXPECT_EQ(r.next(block), TapReader::Got::End);

    // Erase gaps are skipped, an end-of-medium marker ends the data.
    const std::string gaps = put(d, cat({le32(0xFFFFFFFE), record(512, 7, 512), le32(0xFFFFFFFE), le32(0),
                                         le32(0xFFFFFFFF), record(512, 8, 512)}));
    TapReader g;
    ASSERT_TRUE(g.open(gaps, why));
    EXPECT_EQ(g.next(block), TapReader::Got::Block);
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(g.next(block), TapReader::Got::Filemark);
    // The block filled with 8 lies behind the end-of-medium marker and is not handed out.
    EXPECT_EQ(g.next(block), TapReader::Got::End);
}

TEST(TapStreamTest, AnythingButWhole512ByteRecordsIsAnErrorNamingItsPlace) {
    const Bytes good = record(512, 1, 512);
    // Objects are counted from 0 and filemarks count too. In the first case a block of 520 bytes
    // and a filemark of 4 come before the short record, which is therefore object 2 at byte 524.
    struct Case {
        const char* what;
        Bytes tape;
        const char* message;
    } cases[] = {
        {"short record", cat({good, le32(0), record(100, 2, 100)}), "object 2 (byte 524): a record of 100 bytes"},
        {"long record", cat({record(1024, 2, 1024)}), "object 0 (byte 0): a record of 1024 bytes"},
        {"odd record", cat({good, record(511, 2, 511)}), "object 1 (byte 520): a record of 511 bytes"},
        {"trailer differs", cat({good, record(512, 2, 510)}), "object 1 (byte 520): the record's closing length"},
        {"cut in a record", Bytes(good.begin(), good.begin() + 300), "object 0 (byte 0): the tape ends inside a record"},
        {"cut in a word", cat({good, Bytes{0, 2}}), "object 1 (byte 520): the tape ends inside a length word"},
        {"error flag", cat({record(512, 2, 0x80000200, 0x80000200)}), "recorded with an error"},
        {"reserved marker", cat({le32(0xFF000010)}), "not a record length"},
    };
    for (const Case& c : cases) {
        TempDir d;
        TapReader r;
        std::string why;
        ASSERT_TRUE(r.open(put(d, c.tape), why));
        uint8_t block[kBlockBytes];
        TapReader::Got got;
        // Passes over the good objects in front; the loop ends on the first error, or on the end
        // of the tape, which then fails the check.
        while ((got = r.next(block)) == TapReader::Got::Block || got == TapReader::Got::Filemark) {
        }
        EXPECT_EQ(got, TapReader::Got::Error) << c.what;
        EXPECT_NE(r.error().find(c.message), std::string::npos) << c.what << ": " << r.error();
        EXPECT_EQ(r.next(block), TapReader::Got::Error) << c.what << ": an error stays";
    }
}

// Opening the tape for writing leaves it as it is; it is cut only where the
// writer starts, after the checks, and reading it through the same open file
// comes first.
TEST(TapStreamTest, WriterCutsTheTapeWhereItStartsAndUndoPutsTheEndBack) {
    TempDir d;
    const Bytes two = cat({record(512, 1, 512), le32(0), record(512, 2, 512), le32(0)});
    const std::string path = put(d, two);
    std::string why;
    const int fd = open_tape_for_writing(path, why);
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(std::filesystem::file_size(path), two.size()) << "opening cuts nothing";
    uint8_t block[kBlockBytes] = {};
    {
        TapReader r;
        ASSERT_TRUE(r.open(fd, path, why)) << why;
        ASSERT_EQ(r.next(block), TapReader::Got::Block);
        EXPECT_EQ(block[0], 1);
    }
    TapWriter w;
    // 524 is the first block's 520 bytes plus its filemark, so the second block and filemark are
    // cut off and replaced.
    ASSERT_TRUE(w.start(fd, path, 524, why)) << why;  // behind the first filemark
    block[0] = 9;
    ASSERT_TRUE(w.block(block));
    ASSERT_TRUE(w.filemark());
    ASSERT_TRUE(w.finish());
    // The tape is as long as it was before, 1048 bytes, so the size alone would not show the
    // change; the block read back below, filled from 9, does.
    EXPECT_EQ(std::filesystem::file_size(path), 524u + 524);
    TapReader r;
    ASSERT_TRUE(r.open(fd, path, why)) << why;  // by its name it is locked against reading while written
    r.next(block);
    r.next(block);
    ASSERT_EQ(r.next(block), TapReader::Got::Block);
    EXPECT_EQ(block[0], 9);

    TapWriter again;
    ASSERT_TRUE(again.start(fd, path, 524, why));
    ASSERT_TRUE(again.block(block));
    ASSERT_TRUE(again.finish());
    // Undo cuts the tape back to the offset this writer started at. What lay behind that offset
    // before start() does not come back.
    again.undo();
    EXPECT_EQ(std::filesystem::file_size(path), 524u);
    close(fd);

    // Only a regular file is a tape.
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    EXPECT_LT(open_tape_for_writing(d / "fifo", why), 0);
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
}

}  // namespace
}  // namespace tapearc
