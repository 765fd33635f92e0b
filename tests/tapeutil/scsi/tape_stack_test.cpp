// The bus phases, the block loops and the tape commands against a scripted
// target behind a register-level adapter.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pc/dos_api.h"
#include "tapeutil/scsi/scsi_phases.h"
#include "tests/tapeutil/fakes.h"

namespace {

using tapetest::FakeAdapter;
using tapetest::TargetReply;
using Cdb = std::array<uint8_t, 6>;

constexpr uint8_t OP_REQUEST_SENSE = 0x03;

// Builds fixed-format sense data, all zero but for three bytes. Byte 2 carries the sense key in
// its low four bits and flags above them, so 0x80 is key 0 with the filemark flag. Byte 7 is the
// count of further bytes after the first eight.
std::vector<uint8_t> sense(uint8_t response, uint8_t key_byte) {
    std::vector<uint8_t> s(SENSE_DATA_BYTES, 0);
    s[0] = response;
    s[2] = key_byte;
    s[7] = 10;
    return s;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // i * 7 repeats every 256 bytes, so without the i >> 9 term all 512-byte blocks would be equal
    // and a swapped or repeated block would pass unseen. With seed 5, byte 0 is 5 and byte 512 is
    // 6.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 9));
    return v;
}

// Gives each test a fresh machine, data buffer and adapter. Tests that need a clean adapter for
// each case build a second one at the same port, and their checks then look at that one instead of
// the member target.
class TapeStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        tapetest::reset_program_state(io_block);
        tapetest::install_video(m);
        // The target is given as a bit mask, not a number: 0x04 is 1 << 2, SCSI id 2. The same
        // value must appear on the data lines during selection.
        tape_target_bit = 0x04;
    }
    // Reads the BIOS tick counter at 0040:006C, which advances about 18.2 times a second.
    uint32_t ticks() { return peekl(0x40, 0x6C); }

    // Members are built in the order declared. The machine must come first, because the scope and
    // the adapter below both take a reference to it.
    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope{m};
    uint8_t io_block[IO_BLOCK_BYTES] = {};
    FakeAdapter target{m, 0x378};
};

TEST_F(TapeStackTest, CommandWithoutDataRunsCommandStatusMessageAndClearsTheRegisters) {
    EXPECT_EQ(tape_test_unit_ready(), 0);
    EXPECT_EQ(tape_request.status, STATUS_GOOD);
    // ASSERT, not EXPECT: the next line indexes the first entry, which would be out of bounds if
    // no command had arrived.
    ASSERT_EQ(target.cdbs.size(), 1u);
    EXPECT_EQ(target.cdbs[0], (Cdb{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(target.selected_id_bits, 0x04);
    EXPECT_TRUE(target.registers_clear());
    EXPECT_FALSE(target.target_holds_bus());
}

// Each row breaks the protocol one way; scsi_execute must end with the status
// given and leave the adapter's registers at 0.
TEST_F(TapeStackTest, EveryProtocolFailureEndsWithItsStatus) {
    // scsi_execute returns -1 for a refused command as well as for a broken bus, so a caller has
    // to look at the status to tell BUSY or CHECK CONDITION, which can be retried, from a bus
    // failure, which can't.
    const struct {
        const char* name;
        std::function<void(FakeAdapter&, TargetReply&)> fault;
        uint8_t status;
    } cases[] = {
        {"no device at the id", [](FakeAdapter& a, TargetReply&) { a.present_ids = 0; }, STATUS_BUS_FAILED},
        {"arbitration never starts", [](FakeAdapter& a, TargetReply&) { a.arbitration_stalls = true; },
         STATUS_BUS_FAILED},
        {"lost arbitration", [](FakeAdapter& a, TargetReply&) { a.lose_arbitration = true; }, STATUS_BUS_FAILED},
        {"another id on the data lines", [](FakeAdapter& a, TargetReply&) { a.rival_id_bits = 0x01; },
         STATUS_BUS_FAILED},
        {"REQ not released after ACK", [](FakeAdapter& a, TargetReply&) { a.hold_req_after_ack = true; },
         STATUS_BUS_FAILED},
        {"never raises REQ", [](FakeAdapter& a, TargetReply&) { a.never_request = true; }, STATUS_BUS_FAILED},
        {"status 18h", [](FakeAdapter&, TargetReply& r) { r.status = 0x18; }, STATUS_BUS_FAILED},
        {"status 22h reads as 02h", [](FakeAdapter&, TargetReply& r) { r.status = 0x22; }, STATUS_CHECK_CONDITION},
        {"CHECK CONDITION", [](FakeAdapter&, TargetReply& r) { r.status = 0x02; }, STATUS_CHECK_CONDITION},
        {"BUSY", [](FakeAdapter&, TargetReply& r) { r.status = 0x08; }, STATUS_BUSY},
        {"DISCONNECT message", [](FakeAdapter&, TargetReply& r) { r.message = 0x04; }, STATUS_BUS_FAILED},
        {"MESSAGE OUT phase", [](FakeAdapter&, TargetReply& r) { r.extra_phase = 0x18; }, STATUS_BUS_FAILED},
        {"COMMAND phase again", [](FakeAdapter&, TargetReply& r) { r.extra_phase = 0x08; }, STATUS_BUS_FAILED},
        {"BSY dropped", [](FakeAdapter&, TargetReply& r) { r.drop_bsy_before_status = true; }, STATUS_BUS_FAILED},
        {"parity error in a block", [](FakeAdapter& a, TargetReply& r) {
             // The fault belongs to the block transfer, so this row needs a block of data to send.
             // The other rows leave data_in empty, and the target passes straight on from the
             // command.
             a.parity_error_in_dma = true;
             r.data_in = pattern(512, 1);
         }, STATUS_TRANSFER_FAILED},
    };
    for (const auto& c : cases) {
        // A new adapter for each row keeps one row's fault, or a bus left busy by it, out of the
        // next.
        FakeAdapter a(m, 0x378);
        TargetReply reply;
        // Must run before the request is executed: the handler below captures reply by reference
        // and hands out whatever the fault has made of it.
        c.fault(a, reply);
        a.handler = [&](const Cdb&) { return reply; };
        ScsiRequest r{};
        r.command = TAPE_READ;
        r.target_bit = 0x04;
        r.param = 1;
        r.count = 1;
        r.buffer = io_block;
        EXPECT_EQ(scsi_execute(r), -1) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(a.registers_clear()) << c.name;
    }
}

// INQUIRY allocates 36 bytes and the target sends 40. The last four must still be accepted, or the
// target could never move on to its status, but they must not be stored.
TEST_F(TapeStackTest, ByteWiseDataInDropsWhatTheTargetSendsBeyondTheAllocation) {
    target.handler = [](const Cdb&) { return TargetReply{pattern(40, 3)}; };
    // Guard just past the allocation. Byte 36 of the pattern is 36 * 7 + 3 = 255, so a stored
    // extra byte would show as 0xFF instead of 0xEE.
    io_block[36] = 0xEE;
    EXPECT_EQ(tape_inquiry(), 0);
    const std::vector<uint8_t> expected = pattern(40, 3);
    EXPECT_TRUE(std::equal(io_block, io_block + 36, expected.begin()));
    EXPECT_EQ(io_block[36], 0xEE);
}

TEST_F(TapeStackTest, ShortSenseIsNotReadAsAnEarlierFailure) {
    target.handler = [](const Cdb& cdb) {
        TargetReply r;
        // Only bytes 0 and 1 arrive, with a valid response code. Byte 2, which holds the key, has
        // to read as 0 and not as whatever the buffer held before.
        if (cdb[0] == OP_REQUEST_SENSE) r.data_in = {0x70, 0x00};  // stops before the sense key
        else r.status = 0x02;
        return r;
    };
    sense_data[0] = 0x70;
    sense_data[2] = 0x06;  // a UNIT ATTENTION left from before must not cause a retry
    EXPECT_EQ(tape_test_unit_ready(), -1);
    // Key 0 is reported as "no sense", yet the call still fails: the command ended in CHECK
    // CONDITION, and only certain keys lead to a repeat.
    EXPECT_EQ(tape_error, TAPE_ERROR_NO_SENSE);
    EXPECT_EQ(target.cdbs.size(), 2u);
}

// 126 blocks of 512 bytes are 64512 bytes, the largest transfer accepted.
TEST_F(TapeStackTest, ReadOf126BlocksFillsTheBufferWithOneAddressCycle) {
    const std::vector<uint8_t> data = pattern(IO_BLOCK_BYTES, 5);
    target.handler = [&](const Cdb&) { return TargetReply{data}; };
    EXPECT_EQ(tape_read(126), 0);
    // Byte 1 set to 1 selects fixed-length blocks, so bytes 2 to 4 count blocks and not bytes:
    // 0x7E is 126.
    EXPECT_EQ(target.cdbs[0], (Cdb{0x08, 0x01, 0x00, 0x00, 0x7E, 0x00}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), io_block));
    // The address is set once for the whole read, not once per block, and each byte then costs one
    // strobe.
    EXPECT_EQ(target.block_read_address_cycles, 1u);
    EXPECT_EQ(target.dma_strobes, IO_BLOCK_BYTES);
}

TEST_F(TapeStackTest, DelayedReadMovesTheSameBytes) {
    // The block loop is called through a pointer, so the delayed variant can be swapped in without
    // any change to tape_read. The delay setting matches what the adapter is told to need, 2 in
    // both.
    block_read_routine = block_read_delayed;
    io_delay_steps = 2;
    target.needs_delay_units = 2;
    const std::vector<uint8_t> data = pattern(3 * 512, 9);
    target.handler = [&](const Cdb&) { return TargetReply{data}; };
    EXPECT_EQ(tape_read(3), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), io_block));
}

TEST_F(TapeStackTest, ReadMeetingAFilemarkKeepsTheBlocksBeforeIt) {
    const std::vector<uint8_t> data = pattern(3 * 512, 11);
    target.handler = [&](const Cdb& cdb) {
        TargetReply r;
        if (cdb[0] == OP_REQUEST_SENSE) {
            r.data_in = sense(0x70, 0x80);  // NO SENSE with the filemark bit
            return r;
        }
        // The target sends 3 of the 10 blocks asked for and then goes to status. The block loop
        // has to notice the phase change rather than wait for the other seven.
        r.data_in = data;
        r.status = 0x02;
        return r;
    };
    // Guard at offset 1536, the first byte after the three blocks delivered.
    io_block[3 * 512] = 0xEE;
    // The result is -1 although good data is in the buffer. A filemark therefore looks like a
    // failure with TAPE_ERROR_NO_SENSE, and a caller must not take that to mean that nothing was
    // read.
    EXPECT_EQ(tape_read(10), -1);
    EXPECT_EQ(tape_error, TAPE_ERROR_NO_SENSE);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), io_block));
    EXPECT_EQ(io_block[3 * 512], 0xEE);
    EXPECT_EQ(target.cdbs.size(), 2u);  // the READ, then REQUEST SENSE; no repeat
}

TEST_F(TapeStackTest, WriteSendsEveryBlockAndOnePadByteThatTheAdapterDrops) {
    const std::vector<uint8_t> data = pattern(4 * 512, 13);
    std::copy(data.begin(), data.end(), io_block);
    for (bool delayed : {false, true}) {
        FakeAdapter a(m, 0x378);
        // The target has to be told how much to take, here 2048 bytes. Anything strobed after that
        // counts as dropped.
        a.handler = [](const Cdb&) { TargetReply r; r.data_out_bytes = 4 * 512; return r; };
        block_write_routine = delayed ? block_write_delayed : block_write;
        EXPECT_EQ(tape_write(4), 0) << delayed;
        EXPECT_EQ(a.cdbs[0], (Cdb{0x0A, 0x01, 0x00, 0x00, 0x04, 0x00}));
        EXPECT_EQ(a.data_out, data) << delayed;
        // The plain loop strobes one byte more than the data, which must never reach the target;
        // the delayed loop sends the exact count. The comparison above shows that the pad byte is
        // not in the data received.
        EXPECT_EQ(a.dropped_strobes, delayed ? 0u : 1u);
    }
}

TEST_F(TapeStackTest, WriteWhoseTargetStopsFailsAfterTheDeadline) {
    target.unready_poll_us = 20;
    target.handler = [](const Cdb&) {
        TargetReply r;
        r.data_out_bytes = 10 * 512;
        // The target takes 1024 of 5120 bytes and then stops asking while still holding the bus,
        // so only the deadline can end the loop.
        r.stall_after = 2 * 512;
        return r;
    };
    const uint32_t start = ticks();
    EXPECT_EQ(tape_write(10), -1);
    const uint32_t elapsed = ticks() - start;
    EXPECT_EQ(tape_request.status, STATUS_TRANSFER_FAILED);
    EXPECT_EQ(tape_error, TAPE_ERROR_UNKNOWN);
    EXPECT_EQ(target.cdbs.size(), 1u);  // no REQUEST SENSE after a transfer failure
    EXPECT_GE(elapsed, TRANSFER_DEADLINE_TICKS);
    // The lower bound catches giving up early. The upper one allows 40 ticks, about 2.2 seconds,
    // for the rest of the command.
    EXPECT_LT(elapsed, TRANSFER_DEADLINE_TICKS + 40);
    // The target still holds the bus: the next request cannot start.
    EXPECT_TRUE(target.target_holds_bus());
    EXPECT_EQ(tape_test_unit_ready(), -1);
    EXPECT_EQ(tape_request.status, STATUS_BUS_FAILED);
}

TEST_F(TapeStackTest, CdbOfEveryCommand) {
    // Multi-byte fields go out high byte first. Seek keeps the low 20 bits: 0x12345678 becomes
    // 0x45678, sent as 04 56 78. Space counts are 24-bit two's complement, so -1 is FF FF FF and
    // -2 is FF FF FE.
    const struct {
        const char* name;
        std::function<int()> call;
        Cdb cdb;
        // 1 for the commands that move tape data in 512-byte blocks: read, write and recover
        // buffered data. Verify and space also set bits in byte 1 but move no blocks, so they
        // expect 0.
        uint8_t block_mode;
    } cases[] = {
        {"test unit ready", [] { return tape_test_unit_ready(); }, {0x00, 0, 0, 0, 0, 0}, 0},
        {"rewind", [] { return tape_rewind(); }, {0x01, 0, 0, 0, 0, 0}, 0},
        {"request block address", [] { static uint8_t b[3]; return tape_request_block_address(b); },
         {0x02, 0, 0, 0, 3, 0}, 0},
        {"request sense", [] { return tape_request_sense(); }, {0x03, 0, 0, 0, 23, 0}, 0},
        {"read block limits", [] { return tape_read_block_limits(); }, {0x05, 0, 0, 0, 0, 0}, 0},
        {"read 126", [] { return tape_read(126); }, {0x08, 1, 0, 0, 0x7E, 0}, 1},
        {"write 1", [] { return tape_write(1); }, {0x0A, 1, 0, 0, 1, 0}, 1},
        {"seek block keeps 20 bits", [] { return tape_seek_block(0x12345678); }, {0x0C, 0, 0x04, 0x56, 0x78, 0}, 0},
        {"write filemarks 1", [] { return tape_write_filemarks(1); }, {0x10, 0, 0, 0, 1, 0}, 0},
        {"write filemarks FFFF", [] { return tape_write_filemarks(0xFFFF); }, {0x10, 0, 0, 0xFF, 0xFF, 0}, 0},
        {"space 1 filemark", [] { return tape_space(SPACE_FILEMARKS, 1); }, {0x11, 1, 0, 0, 1, 0}, 0},
        {"space 1 block back", [] { return tape_space(SPACE_BLOCKS, -1); }, {0x11, 0, 0xFF, 0xFF, 0xFF, 0}, 0},
        {"space -2 filemarks", [] { return tape_space(SPACE_FILEMARKS, -2); }, {0x11, 1, 0xFF, 0xFF, 0xFE, 0}, 0},
        {"inquiry", [] { return tape_inquiry(); }, {0x12, 0, 0, 0, 36, 0}, 0},
        {"verify 1234h", [] { return tape_verify(0x1234); }, {0x13, 1, 0, 0x12, 0x34, 0}, 0},
        {"recover buffered data", [] { return tape_recover_buffered_data(); }, {0x14, 1, 0, 0, 1, 0}, 1},
        {"mode select", [] { return tape_mode_select(0x10, 0); }, {0x15, 0, 0, 0, 12, 0}, 0},
        {"reserve unit", [] { return tape_reserve_unit(); }, {0x16, 0, 0, 0, 0, 0}, 0},
        {"release unit", [] { return tape_release_unit(); }, {0x17, 0, 0, 0, 0, 0}, 0},
        {"copy with the count left behind", [] { tape_request.count = 0x010203; return tape_copy(); },
         {0x18, 0, 0x01, 0x02, 0x03, 0}, 0},
        {"erase long", [] { return tape_erase(); }, {0x19, 1, 0, 0, 0, 0}, 0},
        {"mode sense", [] { return tape_mode_sense(); }, {0x1A, 0, 0, 0, 12, 0}, 0},
        {"load unload 3", [] { return tape_load_unload(3); }, {0x1B, 0, 0, 0, 3, 0}, 0},
        {"send diagnostic", [] { return tape_send_diagnostic(); }, {0x1D, 4, 0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        // All rows share one adapter, so the log is emptied to let each row find its command at
        // index 0. With no handler set, the target answers GOOD and sends no data.
        target.cdbs.clear();
        tape_request.param = 0x5A;  // a stale field that only a builder not meant to read it would send
        EXPECT_EQ(c.call(), 0) << c.name;
        ASSERT_EQ(target.cdbs.size(), 1u) << c.name;
        EXPECT_EQ(target.cdbs[0], c.cdb) << c.name;
        EXPECT_EQ(tape_request.cdb_length, 6) << c.name;
        EXPECT_EQ(block_mode, c.block_mode) << c.name;
    }
}

// The wrappers that name their own buffer must leave io_block_1 as the data
// buffer of the commands after them.
TEST_F(TapeStackTest, ABufferNamedByOneCommandIsNotUsedByTheNext) {
    // Static, so that the lambdas below can name it without a capture.
    static uint8_t caller[512];
    const struct {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"request block address", [] { return tape_request_block_address(caller); }},
        {"request sense", [] { return tape_request_sense(); }},
        {"send diagnostic", [] { return tape_send_diagnostic(); }},
    };
    const std::vector<uint8_t> data = pattern(512, 21);
    // Only READ gets data. The commands under test receive none, so a change in caller can come
    // only from the read that follows them.
    target.handler = [&](const Cdb& cdb) { return TargetReply{cdb[0] == 0x08 ? data : std::vector<uint8_t>{}}; };
    for (const auto& c : cases) {
        std::fill(std::begin(caller), std::end(caller), 0xEE);
        // Both buffers start with values that differ from the data's first byte, 21, so a block
        // that lands in the wrong one is noticed.
        std::fill_n(io_block, 512, 0);
        ASSERT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(tape_read(1), 0) << c.name;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), io_block)) << c.name;
        EXPECT_EQ(caller[0], 0xEE) << c.name;
    }
}

TEST_F(TapeStackTest, CommandNumberOutsideTheSetFailsWithoutTouchingTheBus) {
    ScsiRequest r{};
    // The count serves as the first number past the valid commands.
    r.command = TAPE_COMMAND_COUNT;
    r.target_bit = 0x04;
    EXPECT_EQ(build_cdb(r), -1);
    EXPECT_EQ(scsi_execute(r), -1);
    // The request still gets a failing status although no bus phase ran, so a caller that looks
    // only at the status doesn't mistake it for GOOD.
    EXPECT_EQ(r.status, STATUS_BUS_FAILED);
    EXPECT_TRUE(target.cdbs.empty());
}

TEST_F(TapeStackTest, BlockCountsThatDoNotFitTheBufferAreRefused) {
    // Zero blocks is refused like the rest. 127 is the first count too large: 127 * 512 is 65024,
    // one block more than the 64512 bytes that fit.
    for (uint16_t blocks : {uint16_t{0}, uint16_t{127}, uint16_t{0xFFFF}}) {
        tape_error = 0;
        EXPECT_EQ(tape_read(blocks), -1) << blocks;
        EXPECT_EQ(tape_write(blocks), -1) << blocks;
        EXPECT_EQ(tape_error, TAPE_ERROR_ILLEGAL_REQUEST) << blocks;
    }
    EXPECT_TRUE(target.cdbs.empty());
}

TEST_F(TapeStackTest, RewindSaysSoInTheMessagePane) {
    EXPECT_EQ(tape_rewind(), 0);
    // Read after the call has returned, so the wrapper must leave the message on the screen.
    EXPECT_EQ(tapetest::screen_row(m, 21, 2, 18), "Tape rewinding...");
}

// Retries: what the target answers to the first command (and to REQUEST SENSE),
// how many commands reach it, and what the wrapper reports.
TEST_F(TapeStackTest, BusyAndSenseRetries) {
    constexpr int forever = 1 << 30;
    const struct {
        const char* name;
        int failures;               // answers before GOOD
        uint8_t status;             // the failing answer
        std::vector<uint8_t> sense; // what REQUEST SENSE returns (empty: it fails too)
        int result;
        // 99 means left untouched. BUSY followed by success doesn't write tape_error, while a
        // successful repeat after UNIT ATTENTION leaves that code behind, so success must be
        // judged by the return value.
        uint16_t error;
        // One UNIT ATTENTION makes three: the command, REQUEST SENSE, the repeat. When it never
        // clears, the first try and each repeat cost two commands, hence 2 * (SENSE_RETRY_LIMIT +
        // 1).
        size_t commands;            // commands the target saw, REQUEST SENSE included
    } cases[] = {
        {"BUSY twice", 2, 0x08, {}, 0, 99, 3},
        {"UNIT ATTENTION once", 1, 0x02, sense(0x70, 0x06), 0, TAPE_ERROR_UNIT_ATTENTION, 3},
        {"ABORTED COMMAND once", 1, 0x02, sense(0x70, 0x0B), 0, TAPE_ERROR_ABORTED_COMMAND, 3},
        {"NOT READY", 1, 0x02, sense(0x70, 0x02), -1, TAPE_ERROR_NOT_READY, 2},
        {"DATA PROTECT, valid bit set", 1, 0x02, sense(0xF0, 0x07), -1, TAPE_ERROR_DATA_PROTECT, 2},
        {"BLANK CHECK", 1, 0x02, sense(0x70, 0x08), -1, TAPE_ERROR_BLANK_CHECK, 2},
        {"deferred error", 1, 0x02, sense(0x71, 0x06), -1, TAPE_ERROR_UNKNOWN, 2},
        {"REQUEST SENSE fails", 1, 0x02, {}, -1, TAPE_ERROR_UNKNOWN, 2},
        {"BUSY for ever", forever, 0x08, {}, -1, TAPE_ERROR_UNKNOWN, BUSY_RETRY_LIMIT + 1},
        {"UNIT ATTENTION for ever", forever, 0x02, sense(0x70, 0x06), -1, TAPE_ERROR_UNIT_ATTENTION,
         2 * (SENSE_RETRY_LIMIT + 1)},
    };
    for (const auto& c : cases) {
        FakeAdapter a(m, 0x378);
        int left = c.failures;
        a.handler = [&](const Cdb& cdb) {
            TargetReply r;
            if (cdb[0] == OP_REQUEST_SENSE) {
                // A failing REQUEST SENSE must not be followed by another one, so the wrapper
                // gives up after two commands.
                if (c.sense.empty()) r.status = 0x02;
                r.data_in = c.sense;
                return r;
            }
            // Only commands other than REQUEST SENSE use up a failure; otherwise the sense request
            // would eat into the count and the repeat would succeed too early.
            if (left > 0) {
                --left;
                r.status = c.status;
            }
            return r;
        };
        tape_error = 99;
        EXPECT_EQ(tape_test_unit_ready(), c.result) << c.name;
        EXPECT_EQ(tape_error, c.error) << c.name;
        EXPECT_EQ(a.cdbs.size(), c.commands) << c.name;
    }
}

TEST_F(TapeStackTest, BusFailureGivesUnknownErrorWithoutRequestSense) {
    // With no device to select, the command never gets as far as its CDB, and asking the same
    // absent device for sense would be pointless. The log therefore stays empty.
    target.present_ids = 0;
    EXPECT_EQ(tape_test_unit_ready(), -1);
    EXPECT_EQ(tape_error, TAPE_ERROR_UNKNOWN);
    EXPECT_STREQ(tape_error_text(tape_error), "Unknown error.");
    EXPECT_TRUE(target.cdbs.empty());
}

TEST_F(TapeStackTest, PrepareSelects512ByteBlocksOnlyWhenTheDriveUsesAnother) {
    // 0x020001 needs all three length bytes. Its upper two, 02 00, look like 512 on their own, so
    // code that reads the field one byte off would wrongly skip the mode select.
    for (uint32_t block_bytes : {1024u, 512u, 0x020001u}) {
        FakeAdapter a(m, 0x378);
        a.handler = [&](const Cdb& cdb) {
            TargetReply r;
            // A 4-byte header and an 8-byte block descriptor. Byte 0 counts the 11 bytes after
            // itself, byte 3 gives the descriptor's size, and the last three bytes hold the block
            // length, high byte first.
            if (cdb[0] == 0x1A) r.data_in = {11, 0, 0x10, 8, 0, 0, 0, 0, 0, static_cast<uint8_t>(block_bytes >> 16),
                                             static_cast<uint8_t>(block_bytes >> 8), static_cast<uint8_t>(block_bytes)};
            // MODE SELECT sends data to the target, which takes as many bytes as byte 4 of the CDB
            // announces.
            if (cdb[0] == 0x15) r.data_out_bytes = cdb[4];
            return r;
        };
        EXPECT_EQ(tape_prepare(), 0) << block_bytes;
        const bool selects = block_bytes != 512;
        // Test unit ready and mode sense are sent in each case; mode select follows only if the
        // length differs from 512.
        ASSERT_EQ(a.cdbs.size(), selects ? 3u : 2u) << block_bytes;
        EXPECT_EQ(a.cdbs[0][0], 0x00);
        EXPECT_EQ(a.cdbs[1], (Cdb{0x1A, 0, 0, 0, 12, 0}));
        // Block length 512 in bytes 9 to 11 of the block descriptor: 00 02 00.
        if (selects) {
            // Byte 0 goes out as 0, not as the 11 received, because the mode data length is
            // reserved in MODE SELECT.
            EXPECT_EQ(a.data_out, (std::vector<uint8_t>{0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0, 2, 0})) << block_bytes;
        }
    }
}

TEST_F(TapeStackTest, PrepareStopsWhenTheDriveIsNotReady) {
    target.handler = [](const Cdb& cdb) {
        TargetReply r;
        if (cdb[0] == OP_REQUEST_SENSE) r.data_in = sense(0x70, 0x02);
        else r.status = 0x02;
        return r;
    };
    EXPECT_EQ(tape_prepare(), -1);
    EXPECT_EQ(tape_error, TAPE_ERROR_NOT_READY);
    // Test unit ready and its REQUEST SENSE, and nothing more: mode sense must not be sent to a
    // drive that isn't ready.
    EXPECT_EQ(target.cdbs.size(), 2u);
}

TEST_F(TapeStackTest, BusResetPulsesRstOnce) {
    scsi_bus_reset();
    EXPECT_EQ(target.bus_resets, 1u);
    // RST has to be released again before the call returns; a line left asserted would keep the
    // bus in reset.
    EXPECT_TRUE(target.registers_clear());
}

// A plain TEST, as the lookup needs no machine or adapter. Codes 0 to 15 are the SCSI sense keys
// and 17 to 23 the program's own errors. The gaps, 24 just past the end and 0xFFFF must all give
// the fallback text and not index outside a table.
TEST(TapeErrorTextTest, EveryCodeMapsToItsText) {
    const struct {
        uint16_t code;
        const char* text;
    } cases[] = {
        {0, "No sense."}, {1, "Recovered error."}, {2, "Not ready."}, {3, "Medium error."},
        {4, "Hardware error."}, {5, "Illegal request."}, {6, "Unit attention"}, {7, "Data protect."},
        {8, "Blank check."}, {9, "Unknown error."}, {10, "Unknown error."}, {11, "Aborted command."},
        {12, "Unknown error."}, {13, "Volume overflow."}, {14, "Unknown error."}, {15, "Unknown error."},
        {16, "Unknown error."}, {17, "***** INTERRUPT *****"}, {18, "Illegal tape format."},
        {19, "Too many volumes."}, {20, "Volume name not found."}, {21, "Volume name duplicated."},
        {22, "File incomplete on tape."}, {23, "Directory cannot be entered."}, {24, "Unknown error."},
        {0xFFFF, "Unknown error."},
    };
    for (const auto& c : cases) EXPECT_STREQ(tape_error_text(c.code), c.text) << c.code;
}

}  // namespace
