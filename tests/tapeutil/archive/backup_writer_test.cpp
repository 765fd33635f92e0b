// The tape side of a backup against a drive that answers a WRITE the ways a
// sequential-access device may: what goes out a second time, and which
// entries count as on the tape.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tapeutil/archive/archive.h"
#include "tapeutil/archive/backup_writer.h"
#include "tapeutil/shell/screen.h"
#include "tapeutil/shell/shell.h"
#include "tests/tapeutil/fakes.h"

namespace {

using tapetest::FakeAdapter;
using tapetest::TargetReply;
using Cdb = std::array<uint8_t, 6>;

constexpr uint8_t OP_REQUEST_SENSE = 0x03;
constexpr uint8_t OP_WRITE = 0x0A;
constexpr uint8_t OP_WRITE_FILEMARKS = 0x10;

// Fixed-format sense: response byte (F0h is 70h with VALID), sense key byte,
// INFORMATION.
struct SenseReply {
    uint8_t response;
    uint8_t key;
    uint32_t information;
};

std::vector<uint8_t> sense_bytes(const SenseReply& s) {
    std::vector<uint8_t> b(18, 0);
    b[0] = s.response;
    b[2] = s.key;
    for (int i = 0; i < 4; ++i) b[3 + i] = static_cast<uint8_t>(s.information >> (24 - 8 * i));
    b[7] = 10;
    return b;
}

class BackupWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        tapetest::reset_program_state(io_block.data());
        tapetest::install_video(m);
        tape_target_bit = 0x04;
        io_block_1 = io_block.data();
        tape_end_warning = 0;
    }
    int pane_lines(const std::string& text) {
        int n = 0;
        for (int row = 12; row <= 21; ++row) n += tapetest::screen_row(m, row, 2, 78).rfind(text, 0) == 0;
        return n;
    }

    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope{m};
    std::vector<uint8_t> io_block = std::vector<uint8_t>(IO_BLOCK_BYTES);
};

// Three entries in one full buffer: A ends in block 50, B in block 100, C
// is in hand (its blocks go on beyond the buffer). The drive takes all the
// bytes of the first WRITE and then reports what it did with them.
// Catches: a second write of blocks the drive took, of the whole buffer,
// after a count the drive did not vouch for, after a deferred error, or a
// third write; entries counted that are not all on the tape.
TEST_F(BackupWriterTest, AFailedWriteGoesOutOnceMoreForWhatTheDriveDidNotTake) {
    const struct {
        const char* name;
        SenseReply first;
        bool second_fails;
        SenseReply second;  // when it fails
        uint16_t write_again;
        uint32_t written_again;  // blocks of the second WRITE, 0 none
        uint32_t completed;
        int overflow_lines;
    } cases[] = {
        {"MEDIUM ERROR, 60 not written", {0xF0, 0x03, 60}, false, {}, 1, 60, 2, 0},
        {"HARDWARE ERROR, none written", {0xF0, 0x04, 126}, false, {}, 1, 126, 2, 0},
        {"MEDIUM ERROR, all written", {0xF0, 0x03, 0}, false, {}, 1, 0, 2, 0},
        {"MEDIUM ERROR, count not valid", {0x70, 0x03, 60}, false, {}, 1, 0, 0, 0},
        {"MEDIUM ERROR, count beyond the WRITE", {0xF0, 0x03, 127}, false, {}, 1, 0, 0, 0},
        {"deferred MEDIUM ERROR", {0xF1, 0x03, 60}, false, {}, 1, 0, 0, 0},
        {"VOLUME OVERFLOW, 60 not written", {0xF0, 0x0D, 60}, false, {}, 1, 0, 1, 1},
        {"early warning", {0xF0, 0x40, 0}, false, {}, 1, 0, 2, 1},
        {"second write fails too", {0xF0, 0x03, 60}, true, {0xF0, 0x03, 50}, 1, 60, 1, 0},
        {"second write overflows", {0xF0, 0x03, 60}, true, {0xF0, 0x0D, 60}, 1, 60, 1, 1},
        {"image: never twice", {0xF0, 0x03, 60}, false, {}, 0, 0, 1, 0},
    };
    std::vector<uint8_t> buffer(IO_BLOCK_BYTES);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdapter a(m, 0x378);
        int writes = 0;
        a.handler = [&](const Cdb& cdb) {
            TargetReply r;
            if (cdb[0] == OP_REQUEST_SENSE) {
                r.data_in = sense_bytes(writes == 1 ? c.first : c.second);
            } else if (cdb[0] == OP_WRITE) {
                ++writes;
                r.data_out_bytes = (static_cast<uint32_t>(cdb[3]) << 8 | cdb[4]) * 512;
                if (writes == 1 || c.second_fails) r.status = 0x02;
            }
            return r;
        };
        std::copy(buffer.begin(), buffer.end(), io_block.begin());
        clear_messages();
        writer_start(c.write_again);
        ASSERT_EQ(writer_advance(50 * 512, 1), 0);
        ASSERT_EQ(writer_advance(50 * 512, 1), 0);
        const bool stops = c.first.key != 0x40;
        EXPECT_EQ(writer_advance(26 * 512, 0), stops ? -1 : 0);
        writer_finish();

        std::vector<uint8_t> want(buffer);
        want.insert(want.end(), buffer.end() - c.written_again * 512, buffer.end());
        EXPECT_EQ(a.block_data_out.size(), want.size());
        EXPECT_TRUE(a.block_data_out == want) << "the second write holds exactly the blocks not taken";
        EXPECT_EQ(writes, c.written_again ? 2 : 1);
        EXPECT_EQ(a.cdbs.back()[0], OP_WRITE_FILEMARKS);
        EXPECT_EQ(backup_writer.completed, c.completed);
        EXPECT_EQ(pane_lines("Volume overflow."), c.overflow_lines);
    }
}

}  // namespace
