// What a backup leaves on the tape, read by an independent .tap reader, and
// the volumes that appends add behind it.
#include "tests/tapeutil/archive/archive_fixture.h"
#include "tests/support/tap_reader.h"

namespace {

using namespace archivetest;
using namespace taptest;

// Drives the backup and list commands through the fixture, then checks them from two sides: the
// tape's objects as read_tap parses them, and the lines left in the message pane. Some tests let
// backup_files_cmd write the tape; others lay it down with TapWriter before start(), so that the
// program meets a finished tape. Settings carry over between commands inside a test, which is how
// an append follows a first backup. The ListFields tests need no tape and call the formatting
// functions directly.
class LayoutTest : public ArchiveTest {};

// The top byte is widened before its shift: a uint8_t promotes to int, and 0x80 or more moved up
// 24 bits would run into the sign. The caller must have at + 3 inside the vector. Bytes 01 02 00
// 00 give 513.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST_F(LayoutTest, FileVolumeIsHeaderRecordsWholeBlocksAndOneFilemark) {
    const size_t sizes[] = {0, 1, 512, 513};  // 1, 2, 2 and 3 blocks
    for (size_t i = 0; i < std::size(sizes); ++i)
        write_file(dir / "c" / "DATA" / ("F" + std::to_string(i)), pattern(sizes[i], static_cast<uint8_t>(i)));
    start();
    set_path("C:\\DATA");
    set_volume("NIGHTLY");
    keys("Y\r");
    backup_files_cmd();
    EXPECT_EQ(messages().back(), "4 File(s) backuped.");

    const auto t = read_tap(tape_path.string());
    // Header, then four records with 0, 1, 1 and 2 data blocks, then the filemark: 10 objects. The
    // indexing below relies on this, so it is an ASSERT.
    ASSERT_EQ(t.size(), 1u + 1 + 2 + 2 + 3 + 1);
    const auto& h = t[0].data;
    ASSERT_EQ(h.size(), 512u);
    EXPECT_EQ(h[510], 0x4A);
    EXPECT_EQ(h[511], 0x62);
    EXPECT_EQ(h[4] | h[5] << 8, 0);                   // id
    EXPECT_EQ(h[6] | h[7] << 8, 0);                   // file volume
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[8])), "NIGHTLY");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[28])), "\\DATA\\*.*");
    // DOS packs a date as years since 1980, month and day in 7, 4 and 5 bits: June 15, 1995 is
    // 7680 + 192 + 15 = 7887.
    EXPECT_EQ(h[2] | h[3] << 8, (1995 - 1980) << 9 | 6 << 5 | 15);  // the machine's start date

    // Steps from record to record: the records sit at 1, 2, 4 and 6, and after the last file's two
    // blocks the index is 9, the filemark.
    size_t at = 1;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const auto& r = t[at++].data;
        EXPECT_EQ(le32(r, 26), sizes[i]);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[30])), "F" + std::to_string(i));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[44])), "\\DATA");
        std::vector<uint8_t> data;
        for (uint32_t k = 0; k < data_blocks(static_cast<uint32_t>(sizes[i])); ++k)
            data.insert(data.end(), t[at + k].data.begin(), t[at + k].data.end());
        at += data_blocks(static_cast<uint32_t>(sizes[i]));
        // Data comes in whole blocks, so the tail of the last one is dropped before comparing: 513
        // bytes arrive as two blocks.
        data.resize(sizes[i]);
        EXPECT_EQ(data, pattern(sizes[i], static_cast<uint8_t>(i))) << i;
    }
    EXPECT_TRUE(t[at].filemark);
}

TEST_F(LayoutTest, AppendAddsVolumeOneAndTheListShowsBoth) {
    write_file(dir / "c" / "A.TXT", pattern(100, 1));
    start();
    set_volume("VOL0");
    keys("Y\r");
    backup_files_cmd();
    settings.append = 1;
    set_volume("VOL1");
    backup_files_cmd();  // no question when appending
    EXPECT_EQ(messages().back(), "1 File(s) backuped.");
    set_volume("VOL0");
    backup_files_cmd();
    EXPECT_EQ(messages().back(), "Volume name duplicated.");

    list_volumes_cmd();
    const auto lines = messages();
    ASSERT_GE(lines.size(), 4u);
    const std::string heading = "ID   NAME         DATE     TIME   TYPE  CONTENT";
    EXPECT_EQ(lines[lines.size() - 4], heading);
    EXPECT_EQ(lines[lines.size() - 3], "   0 VOL0         06-15-95 10:00a File  \\*.*");
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 10), "   1 VOL1 ");
    EXPECT_EQ(lines.back(), "2 Volume(s) listed.");

    const auto t = read_tap(tape_path.string());
    // Still 8 after the third backup, so the refused name wrote nothing. VOL0 holds objects 0 to 3
    // and VOL1 objects 4 to 7.
    ASSERT_EQ(t.size(), 8u);  // two volumes of header, record, data, filemark
    EXPECT_TRUE(t[3].filemark);
    EXPECT_EQ(t[4].data[4], 1);
    EXPECT_TRUE(t[7].filemark);
}

// Behind the last volume the tape need not be blank: a second filemark,
// padding, a frame cut short. Whatever stops the walk there ends the list
// with its count and nothing else.
struct Behind {
    const char* name;
    std::vector<uint8_t> bytes;  // raw .tap bytes after the last filemark
};

class VolumeListTest : public ArchiveTest, public ::testing::WithParamInterface<Behind> {};

TEST_P(VolumeListTest, EndsQuietlyWhateverFollowsTheLastVolume) {
    TapWriter()
        .block(header_block("VOL0", 0)).block(record_block("\\", "A.TXT", 0)).filemark()
        .block(header_block("VOL1", 1)).filemark()
        .save(tape_path.string());
    const std::vector<uint8_t>& behind = GetParam().bytes;
    // Opened in append mode, since a plain ofstream would empty the tape just saved. The temporary
    // closes with the statement, so the bytes are on disk before start().
    std::ofstream(tape_path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(behind.data()), static_cast<std::streamsize>(behind.size()));
    start();
    list_volumes_cmd();
    const auto lines = messages();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 10), "   1 VOL1 ");
    EXPECT_EQ(lines.back(), "2 Volume(s) listed.");
}

// A frame opens with a four-byte little-endian length, and length 0 is a filemark. So the 512
// zeros read as 128 more filemarks, and 0, 2, 0, 0 promises 512 bytes of which three follow.
INSTANTIATE_TEST_SUITE_P(Behind, VolumeListTest,
                         ::testing::Values(Behind{"blank", {}}, Behind{"second_filemark", {0, 0, 0, 0}},
                                           Behind{"zero_padding", std::vector<uint8_t>(512, 0)},
                                           Behind{"frame_cut_short", {0, 2, 0, 0, 'x', 'y', 'z'}}),
                         [](const ::testing::TestParamInfo<Behind>& i) { return std::string(i.param.name); });

// A tape whose last volume lost its filemark, cut inside an entry's data: the
// append closes it behind its last whole entry, and that volume still reads.
TEST_F(LayoutTest, AppendClosesAVolumeCutWithoutItsFilemark) {
    TapWriter()
        .block(header_block("VOL0", 0)).block(record_block("\\", "A.TXT", 600)).blocks(2, 'a').filemark()
        .block(header_block("CUT", 7)).block(record_block("\\", "B.TXT", 10)).blocks(1, 'b')
        .block(record_block("\\", "C.TXT", 5000)).blocks(3, 'c')  // 10 blocks claimed, 3 there
        .save(tape_path.string());
    start();
    set_volume("CUT");
    list_tape_cmd();
    std::string s = all_messages();
    EXPECT_NE(s.find("\\C.TXT\nFile incomplete on tape.\n2 File(s) listed."), std::string::npos) << s;

    settings.append = 1;
    set_volume("NEW");
    write_file(dir / "c" / "N.TXT", pattern(3, 3));
    backup_files_cmd();
    EXPECT_EQ(messages().back(), "1 File(s) backuped.");
    const auto t = read_tap(tape_path.string());
    // VOL0's five objects; CUT's header with B.TXT's record and block; the new filemark; NEW's
    // four. The filemark takes the place of C.TXT's record, which was object 8.
    ASSERT_EQ(t.size(), 5u + 3 + 1 + 4);
    EXPECT_TRUE(t[8].filemark) << "closed behind B.TXT";
    EXPECT_EQ(t[9].data[4], 8) << "id after the cut volume's";

    list_volumes_cmd();
    s = all_messages();
    EXPECT_NE(s.find("3 Volume(s) listed."), std::string::npos) << s;
    set_volume("CUT");
    list_tape_cmd();
    s = all_messages();
    EXPECT_NE(s.find("1 File(s) listed."), std::string::npos) << s;
}

TEST_F(LayoutTest, VolumeIdsOfFiveDigitsPushTheLineRight) {
    TapWriter().block(header_block("BIG", 65535)).filemark().save(tape_path.string());
    start();
    list_volumes_cmd();
    const auto lines = messages();
    ASSERT_GE(lines.size(), 2u) << lines[0];
    // Smaller ids are padded to four columns; 65535, the most 16 bits hold, takes five and moves
    // the name one column.
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 14), "65535 BIG     ");
}

TEST(ListFields, DatesAndTimes) {
    // Hour 0 and hour 12 both print as 12, told apart by a or p, and an hour of one digit gets a
    // leading blank.
    const struct {
        uint16_t time;
        const char* text;
    } times[] = {{dos_pack_time(0, 0, 0), "12:00a"},  {dos_pack_time(13, 5, 0), " 1:05p"},
                 {dos_pack_time(12, 59, 0), "12:59p"}, {dos_pack_time(11, 30, 0), "11:30a"},
                 {dos_pack_time(23, 1, 0), "11:01p"}};
    for (const auto& c : times) {
        char line[7] = {};
        format_time(c.time, line);
        EXPECT_STREQ(line, c.text);
    }
    char date[9] = {};
    format_date(dos_pack_date(2005, 3, 7), date);
    EXPECT_STREQ(date, "03-07-05");
    char hex[3] = {};
    hex_byte(0xA7, hex);
    EXPECT_STREQ(hex, "A7");
}

TEST(ListFields, RecordLinesKeepEveryDigitOfTheSize) {
    // Sizes are right-aligned in nine columns, so 70000 gets four blanks. A directory that already
    // ends in a backslash, the root included, gets no second one before the name.
    const struct {
        uint32_t size;
        const char* directory;
        const char* line;
    } cases[] = {
        {0, "\\", "        0 03-07-05  1:05p \\A.TXT"},
        {70000, "\\DATA", "    70000 03-07-05  1:05p \\DATA\\A.TXT"},
        {123456789, "\\DATA\\", "123456789 03-07-05  1:05p \\DATA\\A.TXT"},
        {4294967295u, "\\DATA", "4294967295 03-07-05  1:05p \\DATA\\A.TXT"},  // one column to the right
    };
    for (const auto& c : cases) {
        FileRecord r{};
        r.size = c.size;
        r.date = dos_pack_date(2005, 3, 7);
        r.time = dos_pack_time(13, 5, 0);
        std::snprintf(r.name, sizeof r.name, "A.TXT");
        std::snprintf(r.directory, sizeof r.directory, "%s", c.directory);
        char line[180];
        const int n = format_record_line(r, line, sizeof line);
        EXPECT_EQ(std::string(line, static_cast<size_t>(n)), c.line);
    }
}

}  // namespace
