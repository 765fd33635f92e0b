#include "pc/devices/tap_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/support/file_size_limit.h"
#include "tests/support/immutable_file.h"

namespace pc {
namespace {

using Object = TapFile::Object;
using Bytes = std::vector<uint8_t>;

// Deletes what an earlier run left, so a writable open starts on a blank tape and a read-only open
// finds no file. Asking for the same name again inside a loop likewise drops the tape of the
// previous round.
std::string temp_path(const std::string& name) {
    const std::string p = ::testing::TempDir() + "tapfile_" + name + ".tap";
    std::remove(p.c_str());
    return p;
}

// A file that cannot be opened gives an empty result, not an error, so compare against expected
// bytes or a size.
Bytes file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The stream closes on return, which puts the bytes in the file before the caller opens it as a
// tape.
void put_file(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Low byte first: le32(0x80000002) gives 02 00 00 80, so the marker bits of a word sit in its last
// byte on the file.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// EXPECT is used because ASSERT needs a function returning void. After a failed open the caller
// gets null.
std::unique_ptr<TapFile> open_tap(const std::string& path) {
    std::string error;
    auto t = TapFile::open(path, false, error);
    EXPECT_TRUE(t) << error;
    return t;
}

// Records and filemarks from the position until anything else.
struct Walk {
    std::vector<Bytes> objects;  // a filemark is an empty entry
    Object end = Object::EndOfData;
};

Walk walk(TapFile& t) {
    Walk w;
    for (;;) {
        // 64 KiB is more than the longest record walked here. A record that did not fit would lose
        // its tail, and the resize below would fill the gap with zeros.
        Bytes buf(1 << 16);
        const TapFile::Found f = t.read_forward(buf);
        if (f.object == Object::Record) {
            buf.resize(f.length);
            w.objects.push_back(buf);
        } else if (f.object == Object::Filemark) {
            w.objects.emplace_back();
        } else {
            // Bad records land here too, along with end of data and damage, so a walk stops at the
            // first of them.
            w.end = f.object;
            return w;
        }
    }
}

TEST(TapFile, WritesTheDocumentedLayoutByteForByte) {
    const std::string path = temp_path("layout");
    auto t = open_tap(path);
    ASSERT_TRUE(t->write_record(Bytes{'a', 'b', 'c'}));
    ASSERT_TRUE(t->write_filemark());
    ASSERT_TRUE(t->write_record(Bytes{1, 2, 3, 4}));
    // Odd record padded with a zero byte that the lengths do not count.
    const Bytes expected = cat({le32(3), {'a', 'b', 'c', 0}, le32(3), le32(0), le32(4), {1, 2, 3, 4}, le32(4)});
    EXPECT_EQ(file_bytes(path), expected);  // already on the file: nothing was closed
    // A filemark counts as one object, the same as a record: two records and one mark make 3.
    EXPECT_EQ(t->position_objects(), 3u);
}

// Catches a run that goes out object by object: one host write for all of
// it, laid out as single writes would lay it.
TEST(TapFile, ARunIsOneHostWrite) {
    const std::string path = temp_path("run");
    auto t = open_tap(path);
    TapRun run;
    run.add_record(Bytes{'a', 'b', 'c'});
    run.add_filemark();
    run.add_record(Bytes{1, 2, 3, 4});
    EXPECT_EQ(run.bytes(), TapFile::record_size_bytes(3) + 4 + TapFile::record_size_bytes(4));
    const uint64_t writes = t->host_writes();
    EXPECT_EQ(t->write(run), 3u);
    EXPECT_EQ(t->host_writes(), writes + 1);
    EXPECT_EQ(file_bytes(path), cat({le32(3), {'a', 'b', 'c', 0}, le32(3), le32(0), le32(4), {1, 2, 3, 4}, le32(4)}));
    EXPECT_EQ(t->position_objects(), 3u);
    EXPECT_EQ(t->position_bytes(), run.bytes());
    EXPECT_EQ(t->read_forward({}).object, Object::EndOfData);
}

// Catches a failed host write that leaves half an object at the end of the
// tape, or counts one that did not get there whole. The file may not grow
// past a limit that falls at each place in a run (behind one record, X);
// what reached it whole stays, and a write once the limit is gone follows it.
TEST(TapFile, AHostWriteCutShortKeepsTheWholeObjectsBeforeTheCut) {
    const uint64_t x = TapFile::record_size_bytes(1);  // 10 bytes
    const uint64_t a = TapFile::record_size_bytes(10), fm = 4;
    const struct {
        const char* name;
        uint64_t limit;
        uint64_t whole;  // objects of the run that stay
    } cases[] = {
        {"at the run's start", x, 0},
        {"inside the first record", x + 9, 0},
        {"behind the first record", x + a, 1},
        {"inside the filemark", x + a + 2, 1},
        {"inside the last record", x + a + fm + 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp_path("short");
        auto t = open_tap(path);
        ASSERT_TRUE(t->write_record(Bytes{'X'}));
        TapRun run;
        run.add_record(Bytes(10, 'A'));
        run.add_filemark();
        run.add_record(Bytes(3, 'B'));
        {
            FileSizeLimit limit(c.limit);
            EXPECT_EQ(t->write(run), c.whole);
        }
        const std::vector<Bytes> all = {Bytes{'X'}, Bytes(10, 'A'), {}, Bytes(3, 'B')};
        const std::vector<Bytes> kept(all.begin(), all.begin() + 1 + static_cast<long>(c.whole));
        EXPECT_EQ(t->position_objects(), kept.size());
        EXPECT_EQ(file_bytes(path).size(), t->position_bytes());
        ASSERT_TRUE(t->write_record(Bytes{'Y'}));
        t->rewind();
        const Walk w = walk(*t);
        std::vector<Bytes> want = kept;
        want.push_back(Bytes{'Y'});
        EXPECT_EQ(w.objects, want);
        EXPECT_EQ(w.end, Object::EndOfData);
    }
}

// Catches records read one host read each: a reader that asks for the
// window ahead gets each command's records from one read of the file, and
// the records are those written.
TEST(TapFile, RecordsInsideTheWindowAreReadFromIt) {
    const std::string path = temp_path("window");
    const uint64_t frame = TapFile::record_size_bytes(512);
    {
        auto t = open_tap(path);
        TapRun run;
        for (int i = 0; i < 300; ++i) run.add_record(Bytes(512, uint8_t(i)));
        ASSERT_EQ(t->write(run), 300u);
    }
    auto t = open_tap(path);
    int next = 0;
    for (const int blocks : {1, 126, 1, 126, 46}) {  // as a restore reads: a record, then its data
        SCOPED_TRACE(std::to_string(next) + " + " + std::to_string(blocks));
        const uint64_t reads = t->host_reads();
        t->read_ahead(blocks * frame);
        for (int i = 0; i < blocks; ++i, ++next) {
            Bytes b(512);
            ASSERT_EQ(t->read_forward(b).object, Object::Record);
            ASSERT_EQ(b, Bytes(512, uint8_t(next)));
        }
        EXPECT_LE(t->host_reads(), reads + 1);
    }
    EXPECT_EQ(t->read_forward({}).object, Object::EndOfData);
    EXPECT_LE(t->host_reads(), 300 * frame / (64 * 1024) + 5);
}

TEST(TapFile, ReadsAHandMadeTapeWithGapsBadRecordsAndEndOfMedium) {
    const std::string path = temp_path("handmade");
    put_file(path, cat({le32(5), {'h', 'e', 'l', 'l', 'o', 0}, le32(5), le32(TapFile::kEraseGapWord), le32(0),
                        le32(0x80000002), {9, 9}, le32(0x80000002), le32(TapFile::kEndOfMediumWord),
                        le32(2), {7, 7}, le32(2)}));
    auto t = open_tap(path);
    Bytes buf(3);
    TapFile::Found f = t->read_forward(buf);
    EXPECT_EQ(f.object, Object::Record);
    EXPECT_EQ(f.length, 5u);
    EXPECT_EQ(buf, (Bytes{'h', 'e', 'l'}));  // a short buffer takes the head of the record
    EXPECT_EQ(t->read_forward({}).object, Object::Filemark);  // the gap is skipped
    f = t->read_forward({});
    EXPECT_EQ(f.object, Object::BadRecord);
    EXPECT_EQ(f.length, 2u);
    EXPECT_EQ(t->read_forward({}).object, Object::EndOfData);  // nothing behind the end-of-medium mark counts
    EXPECT_EQ(t->read_forward({}).object, Object::EndOfData);

    // The position has stayed in front of the end-of-medium mark, so the first object met going
    // back is the bad record and not the mark.
    EXPECT_EQ(t->space_backward().object, Object::BadRecord);
    EXPECT_EQ(t->space_backward().object, Object::Filemark);
    EXPECT_EQ(t->space_backward().object, Object::Record);  // over the gap again
    EXPECT_TRUE(t->at_beginning());
    EXPECT_EQ(t->space_backward().object, Object::Beginning);
}

TEST(TapFile, MalformedFramingIsDamageNotACrash) {
    // One intact record of 10 bytes leads each case. It must still be read, which shows that
    // damage is reported where it lies and not for the whole tape.
    const Bytes good = cat({le32(2), {1, 2}, le32(2)});
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"trailer differs", cat({le32(2), {1, 2}, le32(3)})},
        {"length past end", cat({le32(100), {1, 2}})},
        {"reserved marker", le32(0xFF000001)},
        {"reserved bits", cat({le32(0x01000002), {1, 2}, le32(0x01000002)})},
        {"word cut short", Bytes{2, 0}},
    };
    for (const auto& [name, tail] : cases) {
        const std::string path = temp_path("bad");
        put_file(path, cat({good, tail}));
        auto t = open_tap(path);
        const Walk w = walk(*t);
        EXPECT_EQ(w.objects.size(), 1u) << name;
        EXPECT_EQ(w.end, Object::Damaged) << name;
    }
}

TEST(TapFile, WritingCutsOffEverythingBehindAndEraseBlanksTheRest) {
    const std::string path = temp_path("cut");
    auto t = open_tap(path);
    for (uint8_t b : {1, 2, 3}) ASSERT_TRUE(t->write_record(Bytes(10, b)));
    t->rewind();
    ASSERT_EQ(t->read_forward({}).object, Object::Record);
    // The position is behind the first of three records, so this write replaces the second and
    // also drops the third.
    ASSERT_TRUE(t->write_record(Bytes(4, 9)));
    t->rewind();
    Walk w = walk(*t);
    EXPECT_EQ(w.objects, (std::vector<Bytes>{Bytes(10, 1), Bytes(4, 9)}));
    EXPECT_EQ(w.end, Object::EndOfData);

    t->rewind();
    ASSERT_EQ(t->read_forward({}).object, Object::Record);
    ASSERT_TRUE(t->erase_to_end());
    // 18 bytes remain: 10 of data between two 4-byte length words.
    EXPECT_EQ(file_bytes(path).size(), TapFile::record_size_bytes(10));
    EXPECT_EQ(t->read_forward({}).object, Object::EndOfData);
}

TEST(TapFile, ReadOnlyMediumRefusesWrites) {
    const std::string path = temp_path("ro");
    put_file(path, cat({le32(2), {1, 2}, le32(2)}));
    std::string error;
    auto t = TapFile::open(path, true, error);
    ASSERT_TRUE(t) << error;
    EXPECT_FALSE(t->write_record(Bytes{1}));
    EXPECT_FALSE(t->write_filemark());
    EXPECT_FALSE(t->erase_to_end());
    // The refused calls must leave the file at its 10 bytes. A truncation done before the refusal
    // would show here.
    EXPECT_EQ(file_bytes(path).size(), TapFile::record_size_bytes(2));
    EXPECT_FALSE(TapFile::open(temp_path("missing_ro"), true, error));  // nothing to read, nothing made
}

// Flags that forbid writing (chattr +i) refuse even root: such a file is a
// write-protected cartridge, not a tape that cannot be used.
TEST(TapFile, AnImmutableFileIsOpenedReadOnly) {
    const std::string path = temp_path("immutable");
    put_file(path, cat({le32(2), {1, 2}, le32(2)}));
    const ImmutableFile immutable(path);
    if (!immutable.set()) GTEST_SKIP() << "chattr +i does not work on this file system";
    std::string error;
    auto t = TapFile::open(path, false, error);
    ASSERT_TRUE(t) << error;
    EXPECT_TRUE(t->read_only());
    EXPECT_EQ(t->read_forward({}).object, Object::Record);
    EXPECT_FALSE(t->write_filemark());
    EXPECT_EQ(file_bytes(path).size(), TapFile::record_size_bytes(2));
}

// A tape cut short at every byte: what lies wholly before the cut reads back,
// the cut itself is end of data or damage, backward spacing from there works,
// and a write at the cut gives a tape that reads back whole.
TEST(TapFile, TapeCutAtEveryByteReadsBackItsCompletePrefix) {
    const std::string src = temp_path("sweep_src");
    // Odd and even lengths and single and double filemarks, so that cuts fall in length words,
    // data, pad bytes and marks. The objects end at bytes 16, 20, 32, 42, 46, 50 and 64.
    std::vector<Bytes> objects = {Bytes(7, 1), {}, Bytes(4, 2), Bytes(1, 3), {}, {}, Bytes(6, 4)};
    std::vector<size_t> ends;  // file offset where each object ends
    {
        auto t = open_tap(src);
        for (const Bytes& o : objects) {
            ASSERT_TRUE(o.empty() ? t->write_filemark() : t->write_record(o));
            ends.push_back(t->position_bytes());
        }
    }
    const Bytes whole = file_bytes(src);
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        const std::string path = temp_path("sweep");
        put_file(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        auto t = open_tap(path);
        // Objects that end at or before the cut are complete. A cut at 20 keeps two, the 7-byte
        // record and its filemark; a cut at 19 keeps one.
        const size_t complete = static_cast<size_t>(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= cut; }));
        const Walk w = walk(*t);
        ASSERT_EQ(w.objects.size(), complete) << "cut at " << cut;
        EXPECT_EQ(w.objects, std::vector<Bytes>(objects.begin(), objects.begin() + static_cast<long>(complete)))
            << "cut at " << cut;
        // A cut exactly on an object's end, or at 0, looks like a normal end of data. Anywhere
        // else part of an object is left over: a cut at 18 leaves 2 bytes behind the end at 16,
        // which is damage.
        EXPECT_EQ(w.end, (complete > 0 ? ends[complete - 1] : 0) == cut ? Object::EndOfData : Object::Damaged)
            << "cut at " << cut;
        // Starts from where the walk stopped, in front of the fragment, and must get back over the
        // same number of objects to the beginning.
        for (size_t i = 0; i < complete; ++i) ASSERT_NE(t->space_backward().object, Object::Damaged) << "cut at " << cut;
        EXPECT_TRUE(t->at_beginning()) << "cut at " << cut;

        // Returns to the end of the last complete object. The write there has to remove the
        // fragment, or the second walk would end in damage again.
        for (size_t i = 0; i < complete; ++i) t->read_forward({});
        ASSERT_TRUE(t->write_record(Bytes{0xEE}));
        t->rewind();
        const Walk again = walk(*t);
        EXPECT_EQ(again.objects.size(), complete + 1) << "cut at " << cut;
        EXPECT_EQ(again.end, Object::EndOfData) << "cut at " << cut;
    }
}

// An end-of-medium marker ends the data wherever it is, what lies behind it
// is not tape, and a write there replaces it.
TEST(TapFile, EndOfMediumMarkerIsTheEndAndAWriteReplacesIt) {
    const std::string path = temp_path("eom");
    put_file(path, cat({le32(2), {1, 2}, le32(2), le32(0), le32(TapFile::kEndOfMediumWord), le32(2), {3, 4}, le32(2)}));
    auto t = open_tap(path);
    EXPECT_EQ(t->space_to_end().object, Object::EndOfData);
    EXPECT_EQ(t->position_objects(), 2u);
    // A 10-byte record and a 4-byte filemark: the position is in front of the marker, so the next
    // write overwrites it.
    EXPECT_EQ(t->position_bytes(), 14u);
    ASSERT_TRUE(t->write_record(Bytes{5, 6}));
    EXPECT_EQ(file_bytes(path), cat({le32(2), {1, 2}, le32(2), le32(0), le32(2), {5, 6}, le32(2)}));
    t->rewind();
    EXPECT_EQ(walk(*t).objects, (std::vector<Bytes>{Bytes{1, 2}, {}, Bytes{5, 6}}));
}

// A hole in a sparse file reads as zero words, each one a filemark. Runs of
// them, in holes and in written zeros, are counted in bulk; the counts must
// be those of walking the tape object by object.
TEST(TapFile, RunsOfFilemarksCountAsWalkingThemOneByOne) {
    const std::string path = temp_path("runs");
    constexpr uint64_t kHoleMarks = 300'000;  // mostly a hole
    constexpr uint64_t kWrittenMarks = 5'000; // zeros written out
    const Bytes rec = cat({le32(3), {'a', 'b', 'c', 0}, le32(3)});
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        uint64_t at = 0;
        auto put = [&](const Bytes& b) {
            ASSERT_EQ(::pwrite(fd, b.data(), b.size(), off_t(at)), ssize_t(b.size()));
            at += b.size();
        };
        put(rec);
        // Moving the offset without writing leaves the gap as a hole of 300,000 zero words. The
        // record written after it gives the file its length.
        at += kHoleMarks * 4;
        put(rec);
        put(Bytes(kWrittenMarks * 4, 0));
        put(rec);
        ::close(fd);
    }
    auto t = open_tap(path);
    const Walk w = walk(*t);
    ASSERT_EQ(w.end, Object::EndOfData);
    ASSERT_EQ(w.objects.size(), 3 + kHoleMarks + kWrittenMarks);
    // Object 0 is the first record, 1 to 300,000 are the filemarks of the hole, and 300,001 is the
    // second record. This pins both edges of the run.
    EXPECT_TRUE(w.objects[1].empty() && w.objects[kHoleMarks].empty() && !w.objects[kHoleMarks + 1].empty());

    t->rewind();
    EXPECT_EQ(t->space_to_end().object, Object::EndOfData);
    EXPECT_EQ(t->position_objects(), w.objects.size());
    EXPECT_EQ(t->position_bytes(), t->size_bytes());

    t->rewind();
    ASSERT_EQ(t->read_forward({}).object, Object::Record);
    EXPECT_EQ(t->skip_filemarks_forward(1000), 1000u);
    // A count larger than the run stops at the next record and returns what was passed: 299,000
    // are left after the first 1,000.
    EXPECT_EQ(t->skip_filemarks_forward(UINT64_MAX), kHoleMarks - 1000);
    EXPECT_EQ(t->skip_filemarks_forward(5), 0u) << "a record is next";
    ASSERT_EQ(t->read_forward({}).object, Object::Record);
    EXPECT_EQ(t->skip_filemarks_forward(UINT64_MAX), kWrittenMarks);
    EXPECT_EQ(t->position_objects(), 2 + kHoleMarks + kWrittenMarks);
    EXPECT_EQ(t->skip_filemarks_backward(UINT64_MAX), kWrittenMarks);
    ASSERT_EQ(t->space_backward().object, Object::Record);
    // Asks for 7 more than there are. The skip has to stop behind the first record, at object 1
    // and byte 12, without passing it.
    EXPECT_EQ(t->skip_filemarks_backward(kHoleMarks + 7), kHoleMarks);
    EXPECT_EQ(t->position_objects(), 1u);
    EXPECT_EQ(t->position_bytes(), rec.size());
}

// A terabyte of nothing: 2^38 filemarks, positioned over at once.
TEST(TapFile, SparseTerabyteFileIsSpacedOverAtOnce) {
    const std::string path = temp_path("terabyte");
    constexpr uint64_t kBytes = uint64_t{1} << 40;
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data, so the file takes little space where holes are
        // supported. The descriptor is closed before a skip can leave the test.
        const bool made = ::ftruncate(fd, off_t(kBytes)) == 0;
        ::close(fd);
        if (!made) GTEST_SKIP() << "no sparse terabyte file on this file system";
    }
    auto t = open_tap(path);
    EXPECT_EQ(t->space_to_end().object, Object::EndOfData);
    // Four bytes per filemark: 2^40 / 4 is 2^38 objects, a count that does not fit in 32 bits.
    EXPECT_EQ(t->position_objects(), kBytes / 4);
    EXPECT_EQ(t->skip_filemarks_backward(3), 3u);
    EXPECT_EQ(t->space_to_end().object, Object::EndOfData);  // the end, once found, is kept
    EXPECT_EQ(t->position_bytes(), kBytes);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace pc
