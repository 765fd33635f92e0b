// A tape is outside input: volumes made by hand with names that would leave
// the target drive's folder, name a device, fold onto another file or run
// past the volume's end.
#include "tests/tapeutil/archive/archive_fixture.h"
#include "tests/support/tap_reader.h"

namespace {

using namespace archivetest;
using namespace taptest;

bool has(const std::string& all, const std::string& line) { return all.find(line + "\n") != std::string::npos; }

size_t count_of(const std::string& all, const std::string& line) {
    size_t n = 0;
    for (size_t at = all.find(line + "\n"); at != std::string::npos; at = all.find(line + "\n", at + 1)) ++n;
    return n;
}

std::vector<std::string> host_files(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

class HostileVolumeTest : public ArchiveTest {
protected:
    // Every record holds one block of data; GOOD.TXT is the only plain one.
    // HUGE.TXT claims more data than lies before the filemark, and behind
    // that filemark is another volume whose header must not pass for a record.
    void make_tape() {
        const char* bad[][2] = {
            {"C:\\X", "A.TXT"},        {"\\..", "B.TXT"},          {"\\DATA\\..\\..", "C.TXT"},
            {"\\DATA", "CON"},         {"\\DATA", "NUL.TXT"},      {"\\DATA", "E\x01.TXT"},
            {"\\DATA", "LONGNAME1.TXT"}, {"\\DATA", "lower.txt"},  {"\\DATA", "..\\F.TXT"},
            {"\\DATA", "ABCDEFGHIJKLMNOP"},                        // no terminator in the name field
            {"\\DATA/..", "G.TXT"},    {"DATA", "H.TXT"},
        };
        bad_count = std::size(bad);
        TapWriter t;
        t.block(header_block("EVIL", 0));
        for (auto& b : bad) t.block(record_block(b[0], b[1], 9)).blocks(1, 'x');
        std::vector<uint8_t> long_dir = record_block("", "I.TXT", 9);
        std::fill(long_dir.begin() + 44, long_dir.begin() + 172, 'D');  // 128 bytes, no terminator
        long_dir[44] = '\\';
        t.block(long_dir).blocks(1, 'x');
        ++bad_count;
        t.block(record_block("\\DATA", "GOOD.TXT", 5)).block({'h', 'e', 'l', 'l', 'o'});
        t.block(record_block("\\DATA", "HUGE.TXT", 1000000)).blocks(1, 'y').filemark();
        t.block(header_block("NEXT", 1)).block(record_block("\\DATA", "NEXT.TXT", 1)).blocks(1, 'z').filemark();
        t.save(tape_path.string());
    }
    size_t bad_count = 0;
};

TEST_F(HostileVolumeTest, RestoreWritesOnlyPlainNamesInsideTheTargetDrive) {
    make_tape();
    start();
    set_volume("EVIL");
    set_path("D:\\");
    keys("Y\r");
    restore_cmd();
    const std::string s = all_messages();
    EXPECT_EQ(count_of(s, "File cannot be opened for written."), bad_count) << s;
    EXPECT_TRUE(has(s, "1 File(s) restored.")) << s;
    EXPECT_EQ(host_files(dir), (std::vector<std::string>{"d/DATA/GOOD.TXT", "tape.tap"}));
    EXPECT_EQ(read_file(dir / "d" / "DATA" / "GOOD.TXT"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(HostileVolumeTest, VerifyCountsThemNotFoundAndStopsAtTheFilemark) {
    make_tape();
    write_file(dir / "d" / "DATA" / "GOOD.TXT", {'h', 'e', 'l', 'l', 'o'});
    write_file(dir / "d" / "DATA" / "NEXT.TXT", {'z'});
    start();
    set_volume("EVIL");
    set_path("D:\\");
    verify_cmd();
    const std::string s = all_messages();
    EXPECT_TRUE(has(s, "1 File(s) ok.")) << s;
    EXPECT_TRUE(has(s, std::to_string(bad_count + 1) + " File(s) not found.")) << s;  // HUGE.TXT too
    EXPECT_EQ(s.find("NEXT.TXT"), std::string::npos) << s;
}

TEST_F(HostileVolumeTest, ListEndsWhereTheDataRunsPastTheFilemark) {
    make_tape();
    start();
    set_volume("EVIL");
    list_tape_cmd();
    const std::string s = all_messages();
    EXPECT_TRUE(has(s, "\\DATA\\HUGE.TXT\nFile incomplete on tape.\n" + std::to_string(bad_count + 2) +
                           " File(s) listed."))
        << s;
    EXPECT_EQ(s.find("NEXT.TXT"), std::string::npos) << s;
}

// Searching for the start path, a record outside it claims more data than
// lies before the filemark: the search ends there. The next volume's header,
// made to read as a record inside the path, is never taken for one.
TEST_F(HostileVolumeTest, PathSearchEndsWhereTheDataRunsPastTheFilemark) {
    std::vector<uint8_t> next = header_block("NEXT", 1, 0, "");
    const std::vector<uint8_t> as_record = record_block("\\DATA", "EVIL.TXT", 0);
    std::copy(as_record.begin() + 26, as_record.begin() + 172, next.begin() + 26);
    TapWriter()
        .block(header_block("CUT", 0)).block(record_block("\\OTHER", "A.TXT", 5000)).blocks(2, 'a').filemark()
        .block(next).filemark()
        .save(tape_path.string());
    start();
    set_volume("CUT");
    set_path("D:\\DATA");
    const struct {
        void (*command)();
        const char* count;
    } commands[] = {{restore_cmd, "0 File(s) restored."}, {verify_cmd, "0 File(s) ok."},
                    {list_tape_cmd, "0 File(s) listed."}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c.count);
        if (c.command == restore_cmd) keys("Y\r");
        c.command();
        const std::string s = all_messages();
        EXPECT_TRUE(has(s, c.count)) << s;
        EXPECT_EQ(s.find("EVIL.TXT"), std::string::npos) << s;
    }
    EXPECT_FALSE(fs::exists(dir / "d" / "DATA" / "EVIL.TXT"));
}

// A size near 4 GB asks for 8 Mi blocks, one more than a SPACE can carry
// forwards in its signed 24 bits; passing over it must never space backwards.
TEST(PassOverData, HugeSizeGoesForwardsInSteps) {
    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope{m};
    static uint8_t io_block[IO_BLOCK_BYTES];
    tapetest::reset_program_state(io_block);
    tapetest::install_video(m);
    tape_target_bit = 0x04;
    tapetest::FakeAdapter target{m, 0x378};
    target.handler = [](const std::array<uint8_t, 6>&) { return tapetest::TargetReply{}; };
    ASSERT_EQ(pass_over_data(0xFFFFFFFF), 0);
    ASSERT_EQ(target.cdbs.size(), 2u);
    EXPECT_EQ(target.cdbs[0], (std::array<uint8_t, 6>{0x11, 0x00, 0x7F, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(target.cdbs[1], (std::array<uint8_t, 6>{0x11, 0x00, 0x00, 0x00, 0x01, 0x00}));
}

}  // namespace
