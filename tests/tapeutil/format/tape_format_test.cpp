// The archive layout, byte for byte, and the two name rules a restore relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tapeutil/format/tape_format.h"

namespace {

// Each byte becomes two capital hex digits and a space, the last one included, so an expected
// string must also end in a space or the comparison fails.
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    // Two digits, the space and the terminator fill these four bytes exactly; a longer format
    // would be cut by snprintf.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    return s;
}

// The table fixes where a star stops: it runs up to the dot but not over it, so * takes README and
// refuses README.TXT. A name without a dot still meets a pattern whose extension part is empty or
// a star, which is why REPORT matches REPORT. and REPORT.* but not REPORT.T. Case counts, and a
// question mark needs a character to stand on: AB fails against AB?.
TEST(MatchFileSpec, PatternRules) {
    const struct {
        const char* name;
        const char* pattern;
        int match;
    } cases[] = {
        {"README.TXT", "*.*", 1},   {"README", "*.*", 1},        {"A", "*.*", 1},
        {"README", "*.", 1},        {"README.TXT", "*.", 0},     {"README", "*", 1},
        {"README.TXT", "*", 0},     {"ABC.TXT", "A?C.TXT", 1},   {"AC.TXT", "A?C.TXT", 0},
        {"ABBC.TXT", "A?C.TXT", 0}, {"AB", "AB*", 1},            {"ABCD.EXE", "AB*", 1},
        {"ACD.EXE", "AB*", 0},      {"AXYZ.TXT", "A*.TXT", 1},   {"AXYZ.TXB", "A*.TXT", 0},
        {"BXYZ.TXT", "A*.TXT", 0},  {"A.TXT", "A*B.TXT", 1},     // the B after '*' is never looked at
        {"REPORT.TXT", "REPORT.TXT", 1}, {"REPORT.TX", "REPORT.TXT", 0}, {"REPORT.TXTX", "REPORT.TXT", 0},
        {"REPORT", "REPORT.*", 1},  {"REPORT", "REPORT.", 1},    {"REPORT", "REPORT.T", 0},
        {"REPORT.TXT", "*.T?T", 1}, {"REPORT.TT", "*.T?T", 0},   {"AB", "AB?", 0},
        {"A.B", "A?B", 1},          // '?' takes the dot like any other character
        {"", "*.*", 1},             {"X", "", 0},                {"", "", 1},
        {"readme.txt", "README.TXT", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_file_spec(c.name, c.pattern), c.match) << c.name << " against " << c.pattern;
}

TEST(TapeLayout, VolumeHeaderBlockGoldenBytes) {
    VolumeHeader h{};
    // Hour 13 shifted by 11 gives 0x6800, minute 5 shifted by 5 gives 0xA0, and 42 seconds halved
    // give 0x15. The low byte goes to tape first, as B5 68.
    h.time = dos_pack_time(13, 5, 42);  // 0x68B5
    // Years count from 1980: 15 shifted by 9 is 0x1E00, month 6 shifted by 5 is 0xC0, and day 15
    // is 0x0F, so the word is 0x1ECF and the bytes are CF 1E.
    h.date = dos_pack_date(1995, 6, 15);
    h.id = 0x1234;
    h.type = VOLUME_TYPE_IMAGE;
    std::strcpy(h.name, "NIGHTLY");
    h.geometry = {80, 2, 18};
    std::strcpy(h.selection, "\\DATA\\*.*");
    uint8_t block[512];
    // The filler is neither zero nor part of the signature, so a byte the encoder leaves unwritten
    // shows up as EE in the checks below.
    std::memset(block, 0xEE, sizeof block);
    encode_header_block(h, block);
    // Name starts at offset 8 and takes 14 bytes, the three geometry words start at 22, and the
    // selection starts at 28.
    EXPECT_EQ(hex(block, 40),
              "B5 68 CF 1E 34 12 01 00 4E 49 47 48 54 4C 59 00 00 00 00 00 00 00 "
              "50 00 02 00 12 00 5C 44 41 54 41 5C 2A 2E 2A 00 00 00 ");
    // The selection's 142 bytes end here, at the last of the header's 170 bytes; offset 200 then
    // samples the gap before the signature, which must be zeroed too.
    EXPECT_EQ(block[169], 0);
    EXPECT_EQ(block[200], 0);
    EXPECT_EQ(block[510], 0x4A);
    EXPECT_EQ(block[511], 0x62);
    EXPECT_EQ(has_volume_signature(block), 1);
    // One wrong byte of the two is enough to refuse the block.
    block[511] = 0x63;
    EXPECT_EQ(has_volume_signature(block), 0);

    // The signature is still spoiled here, so this also shows that decoding does not depend on it;
    // a caller has to ask has_volume_signature itself.
    VolumeHeader back{};
    decode_volume_header(block, back);
    EXPECT_EQ(back.time, h.time);
    EXPECT_EQ(back.date, h.date);
    EXPECT_EQ(back.id, 0x1234);
    EXPECT_EQ(back.type, 1);
    EXPECT_STREQ(back.name, "NIGHTLY");
    EXPECT_EQ(back.geometry.cylinders, 80);
    EXPECT_EQ(back.geometry.heads, 2);
    EXPECT_EQ(back.geometry.sectors, 18);
    EXPECT_STREQ(back.selection, "\\DATA\\*.*");
}

TEST(TapeLayout, FileRecordGoldenBytes) {
    FileRecord r{};
    // Distinct values from 1 to 21 expose a shifted or reordered copy, which equal bytes would
    // hide.
    for (int i = 0; i < 21; ++i) r.reserved[i] = static_cast<uint8_t>(i + 1);
    r.attributes = DOS_ATTR_HIDDEN | DOS_ATTR_ARCHIVE;
    r.time = 0xA1B2;
    r.date = 0x2345;
    r.size = 70000;  // 0x00011170
    std::strcpy(r.name, "REPORT.TXT");
    std::strcpy(r.directory, "\\DATA\\SUB");
    uint8_t out[172];
    encode_file_record(r, out);
    // From offset 21: attributes 0x02 | 0x20 = 0x22, then time, date and the four-byte size, low
    // byte first. The name begins at 30 and the directory at 44.
    EXPECT_EQ(hex(out + 21, 23), "22 B2 A1 45 23 70 11 01 00 52 45 50 4F 52 54 2E 54 58 54 00 00 00 00 ");
    EXPECT_EQ(hex(out + 44, 10), "5C 44 41 54 41 5C 53 55 42 00 ");
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[20], 21);
    EXPECT_EQ(out[171], 0);

    FileRecord back{};
    decode_file_record(out, back);
    EXPECT_EQ(back.attributes, 0x22);
    EXPECT_EQ(back.size, 70000u);
    EXPECT_EQ(back.time, 0xA1B2);
    EXPECT_EQ(back.date, 0x2345);
    EXPECT_STREQ(back.name, "REPORT.TXT");
    EXPECT_STREQ(back.directory, "\\DATA\\SUB");
    EXPECT_EQ(std::memcmp(back.reserved, r.reserved, 21), 0);
}

// A tape's fields may run to their end without a terminator; what is read
// stops at the field's end, and an encoder never fills a field to its end.
TEST(TapeLayout, UnterminatedFieldsStopAtTheFieldsEnd) {
    // With no zero anywhere in the block, a decoder that ran past a field would return a longer
    // string than the widths expected below.
    std::vector<uint8_t> block(512, 'X');
    VolumeHeader h{};
    decode_volume_header(block.data(), h);
    EXPECT_EQ(std::string(h.name), std::string(14, 'X'));
    EXPECT_EQ(std::string(h.selection), std::string(142, 'X'));
    FileRecord r{};
    decode_file_record(block.data(), r);
    EXPECT_EQ(std::string(r.name), std::string(13, 'X'));
    EXPECT_EQ(std::string(r.directory), std::string(128, 'X'));

    // Fourteen letters would fill the tape field, so the encoder drops the N to keep the last byte
    // for the terminator. Without it, reading the field as a C string would run on into the
    // geometry.
    std::strcpy(h.name, "ABCDEFGHIJKLMN");
    uint8_t out[170];
    encode_volume_header(h, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + VH_NAME)), "ABCDEFGHIJKLM");
}

TEST(TapeLayout, DosPackedDatesAndTimes) {
    // 0xB800 for the hour, 0x760 for the minute and 59 / 2 = 29 = 0x1D for the seconds.
    EXPECT_EQ(dos_pack_time(23, 59, 59), 0xBF7D);
    // The seven year bits are full here: 2107 - 1980 = 127.
    EXPECT_EQ(dos_pack_date(2107, 12, 31), 0xFF9F);
    EXPECT_EQ(dos_pack_date(1980, 1, 1), 0x0021);
    const uint16_t t = dos_pack_time(13, 5, 43), d = dos_pack_date(2005, 3, 7);
    EXPECT_EQ(dos_time_hour(t), 13);
    EXPECT_EQ(dos_time_minute(t), 5);
    EXPECT_EQ(dos_time_second(t), 42);  // two-second steps
    EXPECT_EQ(dos_date_year(d), 2005);
    EXPECT_EQ(dos_date_month(d), 3);
    EXPECT_EQ(dos_date_day(d), 7);
}

TEST(TapeLayout, DataBlocksOfAFile) {
    // Sizes round up to whole 512-byte blocks, and an empty file takes none. The last size guards
    // against overflow: adding 511 in 32 bits would wrap to 510 and yield 0 blocks.
    const uint32_t sizes[][2] = {{0, 0}, {1, 1}, {511, 1}, {512, 1}, {513, 2}, {64000, 125}, {70000, 137},
                                 {0xFFFFFFFF, 8388608}};
    for (const auto& s : sizes) EXPECT_EQ(data_blocks(s[0]), s[1]) << s[0];
}

// Every folder component has to pass as well as the name. Device names are compared as the whole
// part before the dot, so NUL.TXT is refused while CONFIG.SYS and COM pass.
TEST(RecordSafety, OnlyPlainNamesInsideTheDrive) {
    const struct {
        const char* directory;
        const char* name;
        int safe;
    } cases[] = {
        {"\\", "README.TXT", 1},
        {"\\DATA\\SUB", "A", 1},
        {"\\DATA", "$X~1.{}_", 1},
        {"\\DATA", "12345678.123", 1},
        {"D:\\X", "A.TXT", 0},           // another drive
        {"\\D:", "A.TXT", 0},
        {"X", "A.TXT", 0},               // relative to the current directory
        {"", "A.TXT", 0},
        {"\\..", "A.TXT", 0},
        {"\\DATA\\..\\..", "A.TXT", 0},
        {"\\.", "A.TXT", 0},
        {"\\DATA\\", "A.TXT", 0},        // empty component
        {"\\\\DATA", "A.TXT", 0},
        {"\\DATA/..", "A.TXT", 0},       // DOS takes '/' as a separator too
        {"\\DATA", "..", 0},
        {"\\DATA", ".", 0},
        {"\\DATA", "A\\B.TXT", 0},
        {"\\DATA", "A/B.TXT", 0},
        {"\\DATA", "C:B.TXT", 0},
        {"\\DATA", "A\x01.TXT", 0},     // control character
        {"\\DA\tTA", "A.TXT", 0},
        {"\\DATA", "CON", 0},            // devices, with or without extension
        {"\\DATA", "NUL.TXT", 0},
        {"\\DATA", "COM1", 0},
        {"\\DATA", "LPT3.DOC", 0},
        {"\\DATA", "CLOCK$", 0},
        {"\\CON", "A.TXT", 0},
        {"\\DATA", "COM", 1},
        {"\\DATA", "CONFIG.SYS", 1},
        {"\\DATA", "LONGNAME1.TXT", 0},  // DOS would cut it onto LONGNAME.TXT
        {"\\LONGNAME1", "A.TXT", 0},
        {"\\DATA", "A.TEXT", 0},
        {"\\DATA", "A.B.C", 0},
        {"\\DATA", "A.", 0},
        {"\\DATA", ".TXT", 0},
        {"\\DATA", "", 0},
        {"\\DATA", "a.txt", 0},          // DOS would fold it onto A.TXT
        {"\\DATA", "A*.TXT", 0},
        {"\\DATA", "A?.TXT", 0},
        {"\\DATA", "A B.TXT", 0},
        {"\\DATA", "A\xE9.TXT", 0},
    };
    for (const auto& c : cases) {
        // A fresh zeroed record for each case keeps a longer earlier path from leaving bytes
        // behind the new one.
        FileRecord r{};
        std::strcpy(r.directory, c.directory);
        std::strcpy(r.name, c.name);
        EXPECT_EQ(record_path_is_safe(r), c.safe) << '"' << c.directory << "\" \"" << c.name << '"';
    }
}

// Catches a refusal told for the wrong part: a device name said to be a bad
// 8.3 name, or a good name blamed for its folder.
TEST(RecordSafety, TheFaultNamesTheNameBeforeTheFolder) {
    // Rows with both parts bad fix the order: LPT1 in \.. is reported as a device, and the folder
    // is blamed once the name is A.TXT.
    const struct {
        const char* directory;
        const char* name;
        RecordPathFault fault;
    } cases[] = {
        {"\\DATA", "A.TXT", RECORD_PATH_SAFE},
        {"\\DATA", "CON.TXT", RECORD_NAME_IS_DEVICE},
        {"\\..", "LPT1", RECORD_NAME_IS_DEVICE},
        {"\\DATA", "LONGNAME1.TXT", RECORD_NAME_NOT_8_3},
        {"\\..", "a.txt", RECORD_NAME_NOT_8_3},
        {"\\..", "A.TXT", RECORD_DIRECTORY_NOT_PLAIN},
        {"\\CON", "A.TXT", RECORD_DIRECTORY_NOT_PLAIN},
        {"D:\\X", "A.TXT", RECORD_DIRECTORY_NOT_PLAIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.directory) + " " + c.name);
        FileRecord r{};
        std::strcpy(r.directory, c.directory);
        std::strcpy(r.name, c.name);
        EXPECT_EQ(record_path_fault(r), c.fault);
        // The yes or no answer must agree with the fault, and as exactly 1 or 0, since the
        // comparison is with a bool.
        EXPECT_EQ(record_path_is_safe(r), c.fault == RECORD_PATH_SAFE);
    }
}

}  // namespace
