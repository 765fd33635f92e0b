#include "pc/devices/tape_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "pc/devices/scsi_targets.h"
#include "tests/pc/devices/scsi_test_initiator.h"
#include "tests/support/file_size_limit.h"

namespace pc::scsi {
namespace {

using Bytes = std::vector<uint8_t>;

// The count fills bytes 2 to 4, high byte first, so a small value lands in byte 4, where INQUIRY,
// REQUEST SENSE and MODE SELECT have their length. Callers mask negative counts to 24 bits: -3
// becomes FF FF FD. A command that needs byte 2 for something else, such as a mode page, is
// written out in full.
Bytes cdb6(uint8_t op, uint8_t b1 = 0, uint32_t count = 0) {
    return {op, b1, uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count), 0};
}

struct DecodedSense {
    uint8_t response = 0, key = 0, asc = 0;
    bool filemark = false, eom = false, ili = false, valid = false;
    uint32_t info = 0;
};

// Fixed-format sense data as REQUEST SENSE returns it (18 bytes asked for).
DecodedSense decode_sense(const Bytes& b) {
    EXPECT_EQ(b.size(), kSenseBytes);
    if (b.size() < kSenseBytes) return {};
    const uint32_t information = uint32_t(b[3]) << 24 | uint32_t(b[4]) << 16 | uint32_t(b[5]) << 8 | b[6];
    return {uint8_t(b[0] & 0x7F), uint8_t(b[2] & 0x0F), b[12], bool(b[2] & 0x80), bool(b[2] & 0x40),
            bool(b[2] & 0x20),    bool(b[0] & 0x80),    information};
}

struct Reply {
    // Starts at a value that no status expected here has, so an unset reply cannot pass as GOOD.
    uint8_t status = 0xFF;
    Bytes data;
    DecodedSense sense;
};

// Runs one command at the device's command level; after CHECK CONDITION
// it asks REQUEST SENSE, as an initiator would.
Reply exec(TapeDrive& d, const Bytes& cdb, const Bytes& out = {}) {
    Reply r;
    Step s = d.begin(cdb);
    size_t at = 0;
    while (s.kind != Step::Kind::Status) {
        if (s.kind == Step::Kind::DataIn) {
            r.data.insert(r.data.end(), s.data.begin(), s.data.end());
            s = d.data_in_sent();
        } else {
            Bytes chunk(s.out_bytes, 0);
            for (size_t i = 0; i < chunk.size() && at < out.size(); ++i) chunk[i] = out[at++];
            s = d.data_out_received(chunk);
        }
    }
    r.status = s.status;
    if (r.status == kStatusCheckCondition) {
        r.sense = decode_sense(d.begin(cdb6(kOpRequestSense, 0, 18)).data);
        EXPECT_EQ(r.sense.response, 0x70);
    }
    return r;
}

Bytes block_of(uint8_t fill, size_t n = 512) { return Bytes(n, fill); }

Bytes cat_blocks(std::initializer_list<uint8_t> fills) {
    Bytes b;
    for (uint8_t f : fills) {
        const Bytes one = block_of(f);
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

// Gives each test a drive on its own tape file, with the power-on unit attention already taken, so
// that the first command of a test gets its real answer.
class TapeDriveTest : public ::testing::Test {
protected:
    void SetUp() override { open_drive(); }

    void open_drive() {
        // Naming the file after the running test keeps tests from sharing a tape.
        config.tap_path = ::testing::TempDir() + "tape_drive_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".tap";
        std::remove(config.tap_path.c_str());
        std::string error;
        drive = TapeDrive::open(config, error);
        ASSERT_TRUE(drive) << error;
        // The drive keeps this pointer: tests arm `faults` later and see its count go down.
        drive->use_faults(&faults);
        ASSERT_EQ(exec(*drive, cdb6(kOpTestUnitReady)).sense.key, kUnitAttention);  // power on
    }

    void select_512() { select_block_length(512); }

    void select_block_length(uint32_t bytes) {
        // A 4-byte header with buffered mode 1 (0x10) and descriptor length 8, then the
        // descriptor, whose last 3 bytes are the block length with its high byte first: 512 is 00
        // 02 00. A length of 0 selects variable mode.
        const Bytes list = {0, 0, 0x10, 8, 0, 0, 0, 0, 0, uint8_t(bytes >> 16), uint8_t(bytes >> 8), uint8_t(bytes)};
        ASSERT_EQ(exec(*drive, cdb6(kOpModeSelect6, 0, 12), list).status, kStatusGood);
    }

    // Tape: blocks A B C, filemark, D E, filemark, F; all of 512 bytes.
    void write_layout() {
        select_512();
        auto w = [&](std::initializer_list<uint8_t> fills) {
            Bytes data;
            for (uint8_t f : fills) {
                const Bytes b = block_of(f);
                data.insert(data.end(), b.begin(), b.end());
            }
            // Byte 1 = 1 is the fixed bit, which makes the count a number of blocks. Without it
            // the same field would be the byte length of a single record.
            ASSERT_EQ(exec(*drive, cdb6(kOpWrite6, 1, uint32_t(fills.size())), data).status, kStatusGood);
        };
        w({'A', 'B', 'C'});
        ASSERT_EQ(exec(*drive, cdb6(kOpWriteFilemarks, 0, 1)).status, kStatusGood);
        w({'D', 'E'});
        ASSERT_EQ(exec(*drive, cdb6(kOpWriteFilemarks, 0, 1)).status, kStatusGood);
        w({'F'});
        // Tests start reading at block A. The file then holds 6 blocks of 520 bytes and 2
        // filemarks of 4: 3,128 bytes.
        ASSERT_EQ(exec(*drive, cdb6(kOpRewind)).status, kStatusGood);
    }

    // Opened at its end, the stream's position is the file length. This works with the drive still
    // open because its writes are already in the file.
    uint64_t file_size() const {
        std::ifstream f(config.tap_path, std::ios::binary | std::ios::ate);
        return static_cast<uint64_t>(f.tellg());
    }

    TapeDriveConfig config;
    // Declared before `drive`, so it is destroyed after the drive that points to it.
    Faults faults;
    std::unique_ptr<TapeDrive> drive;
};

TEST_F(TapeDriveTest, UnitAttentionAfterResetAndCartridgeChangeComesOnce) {
    EXPECT_EQ(exec(*drive, cdb6(kOpTestUnitReady)).status, kStatusGood);
    select_512();
    drive->bus_reset();
    EXPECT_EQ(exec(*drive, cdb6(kOpInquiry, 0, 36)).status, kStatusGood);  // INQUIRY passes it by
    // INQUIRY came first on purpose: the attention must still be pending here, and this command
    // uses it up.
    Reply r = exec(*drive, cdb6(kOpTestUnitReady));
    EXPECT_EQ(r.sense.key, kUnitAttention);
    EXPECT_EQ(r.sense.asc, 0x29);
    EXPECT_EQ(exec(*drive, cdb6(kOpTestUnitReady)).status, kStatusGood);
    // The reset undoes the 512 chosen above. Code that resets the bus has to select its block
    // length again.
    EXPECT_EQ(drive->block_bytes(), 1024u) << "a reset restores the power-on block length";

    drive->medium_changed();
    // Sent through begin() because the attention arrives as the data of a successful command;
    // exec() would decode a sense only after a CHECK CONDITION.
    const Step s = drive->begin(cdb6(kOpRequestSense, 0, 18));  // REQUEST SENSE reports it at once
    EXPECT_EQ(s.data[2] & 0x0F, kUnitAttention);
    EXPECT_EQ(s.data[12], 0x28);
    EXPECT_EQ(exec(*drive, cdb6(kOpTestUnitReady)).status, kStatusGood);
}

// Checks which commands and option bits are accepted. The cases share one drive and a blank tape
// and run in order, so a new case must leave the tape blank and the cartridge loaded for those
// after it. Code 0x20 marks an unknown opcode, 0x24 a bad field in a known one.
TEST_F(TapeDriveTest, CommandTable) {
    struct Case {
        const char* name;
        Bytes cdb;
        uint8_t status;
        uint8_t key;
        uint8_t asc;
    };
    const Case cases[] = {
        {"test unit ready", cdb6(0x00), kStatusGood, 0, 0},
        {"rewind", cdb6(0x01), kStatusGood, 0, 0},
        {"request block address", cdb6(0x02, 0, 3), kStatusCheckCondition, kIllegalRequest, 0x20},
        {"read block limits", cdb6(0x05), kStatusGood, 0, 0},
        {"read 0 blocks", cdb6(0x08, 1, 0), kStatusGood, 0, 0},
        {"read fixed with sili", cdb6(0x08, 3, 1), kStatusCheckCondition, kIllegalRequest, 0x24},
        {"seek block", cdb6(0x0C, 0, 5), kStatusCheckCondition, kIllegalRequest, 0x20},
        {"write setmarks", cdb6(0x10, 2, 1), kStatusCheckCondition, kIllegalRequest, 0x24},
        {"space setmarks", cdb6(0x11, 4, 1), kStatusCheckCondition, kIllegalRequest, 0x24},
        {"inquiry evpd", cdb6(0x12, 1, 36), kStatusCheckCondition, kIllegalRequest, 0x24},
        {"verify blank", cdb6(0x13, 1, 1), kStatusCheckCondition, kBlankCheck, 0x00},
        {"verify compare", cdb6(0x13, 3, 1), kStatusCheckCondition, kIllegalRequest, 0x24},
        {"recover buffered data", cdb6(0x14, 1, 1), kStatusCheckCondition, kNoSense, 0x00},
        {"mode select save", cdb6(0x15, 1, 12), kStatusCheckCondition, kIllegalRequest, 0x24},
        {"reserve unit", cdb6(0x16), kStatusGood, 0, 0},
        {"release unit", cdb6(0x17), kStatusGood, 0, 0},
        {"copy", cdb6(0x18, 0, 20), kStatusCheckCondition, kIllegalRequest, 0x20},
        {"erase long", cdb6(0x19, 1), kStatusGood, 0, 0},
        {"mode sense page 1", {0x1A, 0, 0x01, 0, 12, 0}, kStatusCheckCondition, kIllegalRequest, 0x24},
        {"load and retension", cdb6(0x1B, 0, 3), kStatusGood, 0, 0},
        {"send diagnostic self-test", {0x1D, 4, 0, 0, 0, 0}, kStatusGood, 0, 0},
        {"receive diagnostic", cdb6(0x1C, 0, 8), kStatusCheckCondition, kIllegalRequest, 0x20},
        {"vendor group", cdb6(0xC1), kStatusCheckCondition, kIllegalRequest, 0x20},
    };
    for (const Case& c : cases) {
        const Reply r = exec(*drive, c.cdb);
        EXPECT_EQ(r.status, c.status) << c.name;
        // Key and code are compared for failures; a GOOD reply carries no sense.
        if (c.status != kStatusCheckCondition) continue;
        EXPECT_EQ(r.sense.key, c.key) << c.name;
        EXPECT_EQ(r.sense.asc, c.asc) << c.name;
    }
}

TEST_F(TapeDriveTest, InquiryBlockLimitsAndSense) {
    // The vendor text is taken when the drive opens, so the fixture's drive has to be replaced.
    config.vendor = "ACME";
    open_drive();
    Reply r = exec(*drive, cdb6(kOpInquiry, 0, 36));
    ASSERT_EQ(r.data.size(), 36u);
    EXPECT_EQ(r.data[0], 0x01);
    EXPECT_EQ(r.data[1], 0x80);
    // Four letters padded with spaces to the fixed field of bytes 8 to 15.
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 16), "ACME    ");
    EXPECT_EQ(exec(*drive, cdb6(kOpInquiry, 0, 5)).data.size(), 5u);  // cut to the allocation length

    r = exec(*drive, cdb6(kOpReadBlockLimits));
    // The longest block is 0xFFFFFF bytes, in bytes 1 to 3, and the shortest is 1, in bytes 4 and
    // 5.
    EXPECT_EQ(r.data, (Bytes{0, 0xFF, 0xFF, 0xFF, 0, 1}));

    exec(*drive, cdb6(0x18));  // an ILLEGAL REQUEST is reported once, then the sense is clear
    const Step s = drive->begin(cdb6(kOpRequestSense, 0, 18));
    EXPECT_EQ(s.data[2], kNoSense);
    // The number of bytes that follow byte 7: 8 + 10 makes the 18 bytes of sense.
    EXPECT_EQ(s.data[7], 10);
}

TEST_F(TapeDriveTest, ModeSenseShowsTheBlockLengthAndModeSelectChangesIt) {
    Reply r = exec(*drive, {kOpModeSense6, 0, 0, 0, 12, 0});
    ASSERT_EQ(r.data.size(), 12u);
    // The length byte does not count itself: 12 bytes in all, so 11.
    EXPECT_EQ(r.data[0], 11);
    EXPECT_EQ(r.data[3], 8);
    // 0x000400 is 1,024, the power-on block length.
    EXPECT_EQ((Bytes{r.data[9], r.data[10], r.data[11]}), (Bytes{0x00, 0x04, 0x00}));
    select_512();
    r = exec(*drive, {kOpModeSense6, 0, 0, 0, 12, 0});
    EXPECT_EQ((Bytes{r.data[9], r.data[10], r.data[11]}), (Bytes{0x00, 0x02, 0x00}));
    EXPECT_EQ(r.data[2], 0x10);  // buffered mode 1 as selected

    const Bytes bad = {0, 0, 0x10, 4, 0, 0, 0, 0};  // a descriptor length other than 0 or 8
    r = exec(*drive, cdb6(kOpModeSelect6, 0, 8), bad);
    EXPECT_EQ(r.sense.key, kIllegalRequest);
    EXPECT_EQ(r.sense.asc, 0x26);
    // A refused list must change nothing; a half-applied one would show as another block length.
    EXPECT_EQ(drive->block_bytes(), 512u);

    ASSERT_EQ(exec(*drive, cdb6(kOpWrite6, 1, 1), block_of(1)).status, kStatusGood);
    // One block of 512 makes 520 bytes on the file. The power-on length would have made 1,032.
    EXPECT_EQ(file_size(), TapFile::record_size_bytes(512));  // the new length is what goes on tape
}

TEST_F(TapeDriveTest, ReadStopsAtAFilemarkAndAtTheEndOfData) {
    write_layout();
    Reply r = exec(*drive, cdb6(kOpRead6, 1, 10));
    ASSERT_EQ(r.data.size(), 3u * 512);
    EXPECT_EQ(r.data[0], 'A');
    EXPECT_EQ(r.data[1024], 'C');
    EXPECT_EQ(r.sense.key, kNoSense);
    EXPECT_TRUE(r.sense.filemark);
    EXPECT_TRUE(r.sense.valid);
    // 10 asked for, 3 delivered. The filemark ends the read but is not taken off the residue.
    EXPECT_EQ(r.sense.info, 7u);

    r = exec(*drive, cdb6(kOpRead6, 1, 2));  // positioned after the filemark
    ASSERT_EQ(r.status, kStatusGood);
    EXPECT_EQ(r.data[512], 'E');
    // This read meets the second filemark and passes it, which puts block F next.
    EXPECT_TRUE(exec(*drive, cdb6(kOpRead6, 1, 1)).sense.filemark);
    r = exec(*drive, cdb6(kOpRead6, 1, 5));
    EXPECT_EQ(r.data.size(), 512u);
    EXPECT_EQ(r.sense.key, kBlankCheck);
    // Block F was delivered before the data ended: 5 - 1 = 4.
    EXPECT_EQ(r.sense.info, 4u);
    EXPECT_EQ(exec(*drive, cdb6(kOpRead6, 1, 1)).sense.key, kBlankCheck);
}

TEST_F(TapeDriveTest, ReadOfAWholeBufferIn126Blocks) {
    select_512();
    Bytes data(126 * 512);
    // 512 * 7 is a multiple of 256, so i * 7 alone would make the blocks identical. Adding the
    // block number makes all 126 differ, and a swapped or repeated block is caught.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 512);
    ASSERT_EQ(exec(*drive, cdb6(kOpWrite6, 1, 126), data).status, kStatusGood);
    exec(*drive, cdb6(kOpRewind));
    const Reply r = exec(*drive, cdb6(kOpRead6, 1, 126));
    EXPECT_EQ(r.status, kStatusGood);
    EXPECT_EQ(r.data, data);
}

// Catches a WRITE that goes to the file block by block and a READ that
// reads it record by record: each command is one host write, or one host
// read at most (a WRITE longer than the drive's buffer one write for each
// buffer), and the blocks read back as written.
TEST_F(TapeDriveTest, EachCommandIsOneHostWriteOrOneHostReadAtMost) {
    select_512();
    uint8_t next = 0;  // block i is filled with i (mod 256)
    auto blocks = [&](uint32_t n) {
        Bytes b;
        for (uint32_t i = 0; i < n; ++i) {
            const Bytes one = block_of(next++);
            b.insert(b.end(), one.begin(), one.end());
        }
        return b;
    };
    const uint32_t per_buffer = uint32_t(TapeDrive::kBufferBytes / TapFile::record_size_bytes(512));
    const struct {
        const char* name;
        uint32_t blocks;  // 0: WRITE FILEMARKS 2
        uint64_t writes;
    } writes[] = {{"WRITE 1", 1, 1}, {"WRITE 126", 126, 1}, {"WRITE FILEMARKS 2", 0, 1},
                  {"WRITE longer than the buffer", per_buffer + 84, 2}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        const uint64_t before = drive->medium().host_writes();
        const Reply r = w.blocks ? exec(*drive, cdb6(kOpWrite6, 1, w.blocks), blocks(w.blocks))
                                 : exec(*drive, cdb6(kOpWriteFilemarks, 0, 2));
        EXPECT_EQ(r.status, kStatusGood);
        EXPECT_EQ(drive->medium().host_writes() - before, w.writes);
    }
    ASSERT_EQ(exec(*drive, cdb6(kOpRewind)).status, kStatusGood);
    next = 0;
    const struct {
        uint32_t blocks;
        uint8_t status;
    } reads[] = {{1, kStatusGood},  {126, kStatusGood}, {1, kStatusCheckCondition}, {1, kStatusCheckCondition},
                 {1, kStatusGood},  {126, kStatusGood}, {126, kStatusGood},         {1, kStatusGood}};
    for (const auto& rd : reads) {
        SCOPED_TRACE("READ " + std::to_string(rd.blocks) + " from block " + std::to_string(next));
        const uint64_t before = drive->medium().host_reads();
        const Reply r = exec(*drive, cdb6(kOpRead6, 1, rd.blocks));
        EXPECT_EQ(r.status, rd.status);
        EXPECT_LE(drive->medium().host_reads() - before, 1u);
        if (rd.status == kStatusCheckCondition) {
            EXPECT_TRUE(r.sense.filemark);
            continue;
        }
        EXPECT_EQ(r.data, blocks(rd.blocks));
    }
}

// Catches the blocks of a WRITE that never got its answer reaching the tape:
// a reset clears the command, and what it had buffered with it.
TEST_F(TapeDriveTest, AResetDropsTheBlocksOfAWriteNotYetAnswered) {
    select_512();
    ASSERT_EQ(exec(*drive, cdb6(kOpWrite6, 1, 1), block_of('A')).status, kStatusGood);
    Step s = drive->begin(cdb6(kOpWrite6, 1, 3));
    for (uint8_t fill : {'B', 'C'}) {
        ASSERT_EQ(s.kind, Step::Kind::DataOut);
        s = drive->data_out_received(block_of(fill));
    }
    ASSERT_EQ(s.kind, Step::Kind::DataOut) << "the third block is still to come";
    drive->bus_reset();
    EXPECT_EQ(file_size(), TapFile::record_size_bytes(512));
    EXPECT_EQ(exec(*drive, cdb6(kOpTestUnitReady)).sense.key, kUnitAttention);
    select_512();
    ASSERT_EQ(exec(*drive, cdb6(kOpWrite6, 1, 1), block_of('D')).status, kStatusGood);
    exec(*drive, cdb6(kOpRewind));
    const Reply r = exec(*drive, cdb6(kOpRead6, 1, 3));
    EXPECT_EQ(r.data, cat_blocks({'A', 'D'}));
    EXPECT_EQ(r.sense.key, kBlankCheck);
}

// Moves from known places and checks where the tape stops and what residue is reported. Code 0
// counts blocks, 1 filemarks, and 3 goes to the end of data. The residue is positive in both
// directions: from object 5, three blocks back passes D, meets fm3 and stops before it at object
// 3, with 2 left over.
TEST_F(TapeDriveTest, SpaceBothWays) {
    write_layout();
    // Objects from the beginning: A0 B1 C2 fm3 D4 E5 fm6 F7.
    struct Case {
        uint32_t start;  // objects to read forward first
        uint8_t code;
        int32_t count;
        uint8_t status;
        uint8_t key;
        bool filemark, eom;
        uint32_t info;
        uint32_t end;  // position in objects afterwards
    };
    const Case cases[] = {
        {0, 0, 2, kStatusGood, 0, false, false, 0, 2},
        {0, 0, 5, kStatusCheckCondition, kNoSense, true, false, 2, 4},   // stops past the filemark
        {5, 0, -3, kStatusCheckCondition, kNoSense, true, false, 2, 3},  // stops before it
        {2, 0, -4, kStatusCheckCondition, kNoSense, false, true, 2, 0},  // beginning of tape
        {0, 1, 2, kStatusGood, 0, false, false, 0, 7},
        {0, 1, 3, kStatusCheckCondition, kBlankCheck, false, false, 1, 8},
        {8, 1, -1, kStatusGood, 0, false, false, 0, 6},
        {8, 1, -3, kStatusCheckCondition, kNoSense, false, true, 1, 0},
        {4, 0, 0, kStatusGood, 0, false, false, 0, 4},
        {1, 3, 0, kStatusGood, 0, false, false, 0, 8},
    };
    for (const Case& c : cases) {
        const std::string name = "start " + std::to_string(c.start) + " code " + std::to_string(c.code) +
                                 " count " + std::to_string(c.count);
        // Positions through the medium itself, so that the SPACE under test is the one command the
        // drive sees. An empty buffer passes an object without copying its data.
        drive->medium().rewind();
        for (uint32_t i = 0; i < c.start; ++i) drive->medium().read_forward({});
        // The count is a signed 24-bit field, so the sign extension above it is cut off.
        const Reply r = exec(*drive, cdb6(kOpSpace, c.code, uint32_t(c.count) & 0xFFFFFF));
        EXPECT_EQ(r.status, c.status) << name;
        EXPECT_EQ(drive->medium().position_objects(), c.end) << name;
        if (c.status != kStatusCheckCondition) continue;
        EXPECT_EQ(r.sense.key, c.key) << name;
        EXPECT_EQ(r.sense.filemark, c.filemark) << name;
        EXPECT_EQ(r.sense.eom, c.eom) << name;
        EXPECT_EQ(r.sense.info, c.info) << name;
    }
}

// Runs of filemarks go by in bulk; counts and residues must be as one by one.
TEST_F(TapeDriveTest, SpaceOverRunsOfFilemarks) {
    select_512();
    // Objects: A0 fm1 fm2 fm3 fm4 fm5 B6, then the end of data.
    ASSERT_EQ(exec(*drive, cdb6(kOpWrite6, 1, 1), block_of('A')).status, kStatusGood);
    ASSERT_EQ(exec(*drive, cdb6(kOpWriteFilemarks, 0, 5)).status, kStatusGood);
    ASSERT_EQ(exec(*drive, cdb6(kOpWrite6, 1, 1), block_of('B')).status, kStatusGood);
    struct Case {
        uint32_t start;
        int32_t count;
        uint8_t key;  // 0xFF: GOOD
        uint32_t info, end;
    };
    // Blocks between the marks are passed without being counted: from 0 by 7 goes over A, five
    // marks and B, ends at object 7 and leaves 2. From 7 by -6 passes B, the five marks and A, and
    // leaves 1 at the beginning.
    const Case cases[] = {
        {0, 3, 0xFF, 0, 4},
        {2, 4, 0xFF, 0, 6},
        {0, 7, kBlankCheck, 2, 7},
        {7, -2, 0xFF, 0, 4},
        {7, -5, 0xFF, 0, 1},
        {7, -6, kNoSense, 1, 0},  // the beginning of tape
    };
    for (const Case& c : cases) {
        const std::string name = "from " + std::to_string(c.start) + " by " + std::to_string(c.count);
        drive->medium().rewind();
        for (uint32_t i = 0; i < c.start; ++i) drive->medium().read_forward({});
        const Reply r = exec(*drive, cdb6(kOpSpace, 1, uint32_t(c.count) & 0xFFFFFF));
        EXPECT_EQ(drive->medium().position_objects(), c.end) << name;
        if (c.key == 0xFF) {
            EXPECT_EQ(r.status, kStatusGood) << name;
            continue;
        }
        EXPECT_EQ(r.sense.key, c.key) << name;
        EXPECT_EQ(r.sense.info, c.info) << name;
    }
}

TEST_F(TapeDriveTest, WriteAfterReadCutsOffTheRestAndEraseBlanksIt) {
    write_layout();
    ASSERT_EQ(exec(*drive, cdb6(kOpSpace, 1, 1)).status, kStatusGood);
    // Written where D was, right behind the first filemark. D, E, the second filemark and F have
    // to go with it.
    ASSERT_EQ(exec(*drive, cdb6(kOpWrite6, 1, 1), block_of('X')).status, kStatusGood);
    exec(*drive, cdb6(kOpRewind));
    exec(*drive, cdb6(kOpSpace, 1, 1));
    Reply r = exec(*drive, cdb6(kOpRead6, 1, 3));
    EXPECT_EQ(r.data, block_of('X'));
    EXPECT_EQ(r.sense.key, kBlankCheck);
    // X was read, then the data ended, so 2 of 3 blocks are left. Old block D would show up here
    // if the write had not cut the tape.
    EXPECT_EQ(r.sense.info, 2u);

    exec(*drive, cdb6(kOpRewind));
    exec(*drive, cdb6(kOpSpace, 0, 1));
    ASSERT_EQ(exec(*drive, cdb6(kOpErase, 1)).status, kStatusGood);
    // The erase starts behind block A, so one framed block of 520 bytes is left.
    EXPECT_EQ(file_size(), TapFile::record_size_bytes(512));
    exec(*drive, cdb6(kOpRewind));
    r = exec(*drive, cdb6(kOpRead6, 1, 2));
    EXPECT_EQ(r.data, block_of('A'));
    EXPECT_EQ(r.sense.key, kBlankCheck);
}

// Writes that end in the early-warning zone are written and say so (NO SENSE,
// EOM, nothing left over); past the end nothing more fits: VOLUME OVERFLOW.
TEST_F(TapeDriveTest, EarlyWarningBeforeTheEndThenVolumeOverflow) {
    config.capacity_mb = 1;  // a zone of a tenth: the last 104,857 bytes
    open_drive();
    select_512();
    const uint64_t frame = TapFile::record_size_bytes(512);
    // Whole blocks that fit, with their framing: 1,048,576 / 520 gives 2,016 and leaves 256 bytes,
    // still enough for a 4-byte filemark.
    const uint32_t fit = uint32_t(TapeDrive::kBytesPerMb / frame);
    // The first block count whose end reaches the zone, rounded up: 943,719 / 520 gives 1,815.
    // Fourteen writes make 1,764 blocks and end GOOD; the fifteenth makes 1,890 and gets the
    // warning.
    const uint32_t before_zone = uint32_t((TapeDrive::kBytesPerMb - TapeDrive::kBytesPerMb / 10 + frame - 1) / frame);
    const Bytes data(126 * 512, 0x33);
    uint32_t written = 0;
    Reply r;
    // The overflow comes at the 17th write. The limit of 100 keeps a drive that reports no
    // overflow from looping forever.
    for (int i = 0; i < 100 && r.sense.key != kVolumeOverflow; ++i) {
        const uint64_t at = drive->medium().position_objects();
        r = exec(*drive, cdb6(kOpWrite6, 1, 126), data);
        const uint64_t moved = drive->medium().position_objects() - at;
        // Leaves before `written` is updated, because the residue check below needs the count from
        // before the failing write.
        if (r.sense.key == kVolumeOverflow) break;
        written += uint32_t(moved);
        ASSERT_EQ(moved, 126u) << "write " << i;
        if (written < before_zone) {
            ASSERT_EQ(r.status, kStatusGood) << "write " << i;
            continue;
        }
        ASSERT_EQ(r.status, kStatusCheckCondition) << "write " << i;
        EXPECT_EQ(r.sense.key, kNoSense) << "write " << i;
        EXPECT_TRUE(r.sense.eom) << "write " << i;
        EXPECT_EQ(r.sense.asc, 0x00) << "write " << i;
        EXPECT_TRUE(r.sense.valid && r.sense.info == 0) << "write " << i;
        // True once the next write can no longer fit whole, here at 2,016 blocks.
        if (written + 126 > fit) {  // room for a filemark still: it is written and warned about too
            const uint64_t fm_at = drive->medium().position_objects();
            const Reply m = exec(*drive, cdb6(kOpWriteFilemarks, 0, 1));
            EXPECT_EQ(m.sense.key, kNoSense);
            EXPECT_TRUE(m.sense.eom);
            EXPECT_EQ(drive->medium().position_objects(), fm_at + 1);
            exec(*drive, cdb6(kOpSpace, 1, -1));  // back before it: the next write replaces it
        }
    }
    ASSERT_EQ(r.sense.key, kVolumeOverflow);
    EXPECT_TRUE(r.sense.eom);
    // The part of the last write that did not fit. With 2,016 blocks already there it is all 126.
    EXPECT_EQ(r.sense.info, 126 - (fit - written));
    EXPECT_EQ(drive->medium().position_objects(), fit);
    EXPECT_LE(file_size(), TapeDrive::kBytesPerMb);
    // The long buffer is harmless: one block is asked for and the rest of `data` is not used.
    r = exec(*drive, cdb6(kOpWrite6, 1, 1), data);
    EXPECT_EQ(r.sense.key, kVolumeOverflow);
    EXPECT_EQ(r.sense.info, 1u);
}

// Sparse records (their data holes) filling a .tap file up to `bytes`.
void write_sparse_prefix(const std::string& path, uint64_t bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    auto word = [&](uint64_t at, uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        ASSERT_EQ(std::fseek(f, long(at), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(b, 1, 4, f), 4u);
    };
    uint64_t at = 0;
    while (at < bytes) {
        const uint64_t left = bytes - at;
        // 0xFFFFFE is the largest even 24-bit length. Even lengths need no pad byte, which keeps
        // the size sum simple.
        uint32_t len = uint32_t(std::min<uint64_t>(0xFFFFFE, left - 8));
        // A rest of 1 to 9 bytes could not hold a record. With 4 bytes over, the length is cut by
        // 10 and the rest becomes 14: a last record of 6 bytes.
        if (left - 8 - len > 0 && left - 8 - len < 10) len -= 10;  // leave room for a last whole record
        len &= ~1u;
        word(at, len);
        word(at + 4 + len, len);
        at += 8 + len;
    }
    ASSERT_EQ(at, bytes);
    // Closing writes out what is still buffered, before the caller opens the file as a tape.
    std::fclose(f);
}

// Where the zone starts: 2 MB before the end, a tenth of a small cartridge,
// or as configured. Two writes of one block from just before it: the first
// ends outside, the second inside.
TEST_F(TapeDriveTest, EarlyWarningZoneSize) {
    struct Case {
        uint32_t capacity_mb;
        std::optional<uint32_t> kb;
        uint64_t zone;
    };
    const Case cases[] = {
        {150, std::nullopt, 2 << 20},
        {10, std::nullopt, (10 << 20) / 10},
        {150, 64u, 64 << 10},
    };
    const uint64_t frame = TapFile::record_size_bytes(512);
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.capacity_mb) + " MB, zone " + std::to_string(c.zone);
        config.capacity_mb = c.capacity_mb;
        config.early_warning_kb = c.kb;
        open_drive();
        // open_drive() has just made an empty tape. The drive is closed first, so that it does not
        // hold the file while the prefix is written into it.
        drive.reset();
        // Leaves two framed blocks before the zone. The first write ends 520 bytes short of it;
        // the second ends exactly where it starts, which already counts as inside.
        write_sparse_prefix(config.tap_path, (uint64_t{c.capacity_mb} << 20) - c.zone - 2 * frame);
        std::string error;
        // Opened directly, since open_drive() would delete the prepared tape. The new drive is
        // back at its power-on state, so the unit attention and the block length are dealt with
        // again below.
        drive = TapeDrive::open(config, error);
        ASSERT_TRUE(drive) << error;
        exec(*drive, cdb6(kOpTestUnitReady));
        select_512();
        // Code 3 goes behind the prepared records. A write from the beginning would cut them off
        // and end far from the zone.
        ASSERT_EQ(exec(*drive, cdb6(kOpSpace, 3)).status, kStatusGood) << name;
        EXPECT_EQ(exec(*drive, cdb6(kOpWrite6, 1, 1), block_of(1)).status, kStatusGood) << name;
        const Reply r = exec(*drive, cdb6(kOpWrite6, 1, 1), block_of(2));
        EXPECT_EQ(r.sense.key, kNoSense) << name;
        EXPECT_TRUE(r.sense.eom) << name;
    }
    // 2 MB of zone on a 1 MB cartridge: the open itself has to fail.
    config.early_warning_kb = 2 * 1024;
    config.capacity_mb = 1;
    std::string error;
    EXPECT_FALSE(TapeDrive::open(config, error)) << "a zone larger than the cartridge";
}

TEST_F(TapeDriveTest, WriteProtectedCartridgeRefusesEveryChange) {
    write_layout();
    config.read_only = true;
    const std::string path = config.tap_path;
    std::string error;
    // Reopens the tape written above as read-only. open_drive() would delete it.
    drive = TapeDrive::open(config, error);
    ASSERT_TRUE(drive) << error;
    exec(*drive, cdb6(kOpTestUnitReady));
    select_512();  // MODE SELECT changes no data: allowed
    const uint64_t size = file_size();
    for (const Bytes& cdb : {cdb6(kOpWrite6, 1, 1), cdb6(kOpWriteFilemarks, 0, 1), cdb6(kOpErase, 1)}) {
        const Reply r = exec(*drive, cdb, block_of(0));
        EXPECT_EQ(r.sense.key, kDataProtect) << "opcode " << int{cdb[0]};
        EXPECT_EQ(r.sense.asc, 0x27) << "opcode " << int{cdb[0]};
    }
    // The refusals have to come before anything is cut off: all 3,128 bytes are still there.
    EXPECT_EQ(file_size(), size);
    // The top bit of the third mode byte tells the initiator that the medium is write-protected.
    EXPECT_EQ(exec(*drive, {kOpModeSense6, 0, 0, 0, 12, 0}).data[2] & 0x80, 0x80);
    EXPECT_EQ(exec(*drive, cdb6(kOpRead6, 1, 1)).status, kStatusGood);
}

TEST_F(TapeDriveTest, VariableModeReportsIncorrectLengthBothWays) {
    const Bytes list = {0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(exec(*drive, cdb6(kOpModeSelect6, 0, 12), list).status, kStatusGood);
    EXPECT_EQ(exec(*drive, cdb6(kOpWrite6, 1, 1)).sense.asc, 0x24);  // fixed bit without a block length
    ASSERT_EQ(exec(*drive, cdb6(kOpWrite6, 0, 100), Bytes(100, 5)).status, kStatusGood);
    ASSERT_EQ(exec(*drive, cdb6(kOpWrite6, 0, 100), Bytes(100, 6)).status, kStatusGood);
    ASSERT_EQ(exec(*drive, cdb6(kOpWrite6, 0, 100), Bytes(100, 7)).status, kStatusGood);
    exec(*drive, cdb6(kOpRewind));
    Reply r = exec(*drive, cdb6(kOpRead6, 0, 200));
    EXPECT_EQ(r.data, Bytes(100, 5));
    EXPECT_TRUE(r.sense.ili);
    // Requested minus actual length: 200 - 100.
    EXPECT_EQ(r.sense.info, 100u);
    r = exec(*drive, cdb6(kOpRead6, 0, 50));
    EXPECT_EQ(r.data, Bytes(50, 6));
    EXPECT_TRUE(r.sense.ili);
    // The record is longer than the request, so the difference is negative, 50 - 100, stored in
    // two's complement. The rest of the record is passed over: the next read returns the third
    // record.
    EXPECT_EQ(int32_t(r.sense.info), -50);
    r = exec(*drive, cdb6(kOpRead6, 2, 200));  // SILI: a shorter record is no error
    EXPECT_EQ(r.status, kStatusGood);
    EXPECT_EQ(r.data, Bytes(100, 7));
}

// SILI spares a long record only while no fixed block length is set.
TEST_F(TapeDriveTest, SiliInAVariableReadHidesWhatTheBlockLengthAllows) {
    select_block_length(0);
    for (uint8_t fill = 1; fill <= 4; ++fill)
        ASSERT_EQ(exec(*drive, cdb6(kOpWrite6, 0, 100), Bytes(100, fill)).status, kStatusGood);
    exec(*drive, cdb6(kOpRewind));
    struct Case {
        uint32_t block_length, request;
        uint8_t status;
        int32_t info;
    };
    const Case cases[] = {
        {0, 200, kStatusGood, 0},
        {0, 50, kStatusGood, 0},
        {512, 50, kStatusCheckCondition, -50},
        {512, 200, kStatusGood, 0},
    };
    // Each case reads the next record, whose bytes hold its own number. Changing the block length
    // between reads must not move the tape, or the data would not match.
    uint8_t fill = 1;
    for (const Case& c : cases) {
        const std::string name = "block length " + std::to_string(c.block_length) + " request " +
                                 std::to_string(c.request);
        select_block_length(c.block_length);
        const Reply r = exec(*drive, cdb6(kOpRead6, 2, c.request));
        EXPECT_EQ(r.status, c.status) << name;
        // Delivers the shorter of the request and the 100-byte record, whether or not the length
        // is reported.
        EXPECT_EQ(r.data, Bytes(std::min<uint32_t>(c.request, 100), fill++)) << name;
        if (c.status != kStatusCheckCondition) continue;
        EXPECT_TRUE(r.sense.ili) << name;
        EXPECT_EQ(int32_t(r.sense.info), c.info) << name;
    }
}

// A variable-mode WRITE that fails reports the bytes it was given, not a block count.
TEST_F(TapeDriveTest, FailedVariableWriteReportsTheLengthAsResidue) {
    struct Case {
        const char* name;
        uint32_t capacity_mb;
        bool scripted;
        uint32_t length;
        uint8_t key;
    };
    const Case cases[] = {
        {"scripted fault", 150, true, 300, kHardwareError},
        {"past the capacity", 1, false, uint32_t(TapeDrive::kBytesPerMb), kVolumeOverflow},
    };
    for (const Case& c : cases) {
        config.capacity_mb = c.capacity_mb;
        open_drive();
        select_block_length(0);
        // Clears the script of the round before, so the capacity case fails by itself and not
        // through a leftover fault.
        faults.check = {};
        if (c.scripted) faults.check = {1, std::nullopt, 0u, c.key, 0x4400};
        const Reply r = exec(*drive, cdb6(kOpWrite6, 0, c.length), Bytes(c.length, 9));
        EXPECT_EQ(r.sense.key, c.key) << c.name;
        EXPECT_TRUE(r.sense.valid) << c.name;
        EXPECT_EQ(r.sense.info, c.length) << c.name;
        // A record that fails leaves nothing behind, not even its first length word.
        EXPECT_EQ(file_size(), 0u) << c.name;
    }
}

TEST_F(TapeDriveTest, ScriptedFaultOnABlockStopsTheTransferThere) {
    write_layout();
    // One fault, for READ, at block index 2 counted from 0, so two blocks come through before it.
    faults.check = {1, uint8_t{kOpRead6}, 2u, kMediumError, 0x1100};
    Reply r = exec(*drive, cdb6(kOpRead6, 1, 3));
    EXPECT_EQ(r.data.size(), 2u * 512);
    EXPECT_EQ(r.sense.key, kMediumError);
    // 3 asked for less 2 delivered.
    EXPECT_EQ(r.sense.info, 1u);
    EXPECT_EQ(faults.check.count, 0);

    // No opcode is named, but the fault is tied to block 1. The rewind in between does not use it
    // up, and it strikes in the write.
    faults.check = {1, std::nullopt, 1u, kHardwareError, 0x4400};
    exec(*drive, cdb6(kOpRewind));
    r = exec(*drive, cdb6(kOpWrite6, 1, 3), Bytes(3 * 512, 'W'));
    EXPECT_EQ(r.sense.key, kHardwareError);
    EXPECT_EQ(r.sense.info, 2u);
    EXPECT_EQ(file_size(), TapFile::record_size_bytes(512));  // only the block before it was written
}

// ---- Faults as an initiator meets them: the target engine's scripted faults
// and the drive's own, the sense they leave and the tape after them ----

// A tape of 512-byte records on the bus, each record written as the one
// character it is filled with, '|' a filemark; with the drive's runs of bytes
// and without.
class TapeFaultTest : public ::testing::TestWithParam<bool> {
protected:
    static constexpr int kId = 2;

    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        config.tap_path = ::testing::TempDir() + "tape_fault_" + name + ".tap";
    }

    // The drive on a medium holding `records`, past its power-on UNIT
    // ATTENTION, in 512-byte blocks.
    void load(const std::string& records) {
        std::remove(config.tap_path.c_str());
        std::string error;
        auto medium = TapFile::open(config.tap_path, false, error);
        ASSERT_TRUE(medium) << error;
        for (char c : records) {
            ASSERT_TRUE(c == '|' ? medium->write_filemark() : medium->write_record(block_of(uint8_t(c))));
        }
        medium.reset();
        attach();
    }

    void attach() {
        std::string error;
        bus = std::make_unique<Bus>();
        bus->attach(kId, make_tape_drive_target(config, GetParam(), error));
        ASSERT_TRUE(bus->target(kId)) << error;
        target = scsi_target_of(bus->target(kId));
        ini = std::make_unique<testing::TestInitiator>(*bus, GetParam());
        ASSERT_EQ(run(cdb6(kOpTestUnitReady)).status, kStatusCheckCondition);
        ASSERT_EQ(request_sense().key, kUnitAttention);
        const Bytes list = {0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0x00, 0x02, 0x00};
        ASSERT_EQ(run(cdb6(kOpModeSelect6, 0, 12), list).status, kStatusGood);
    }

    testing::Exchange run(const Bytes& cdb, const Bytes& out = {}) { return ini->run(kId, cdb, out); }
    DecodedSense request_sense() { return decode_sense(run(cdb6(kOpRequestSense, 0, 18)).data_in); }

    // What the medium holds from its beginning, as `load` takes it.
    std::string records() const {
        std::string error;
        auto medium = TapFile::open(config.tap_path, true, error);
        EXPECT_TRUE(medium) << error;
        std::string text;
        Bytes block(512);
        for (;;) {
            const TapFile::Found f = medium->read_forward(block);
            if (f.object == TapFile::Object::Filemark) {
                text += '|';
            } else if (f.object == TapFile::Object::Record) {
                text += f.length == 512 ? char(block[0]) : '?';
            } else {
                if (f.object != TapFile::Object::EndOfData) text += '!';
                return text;
            }
        }
    }

    TapeDriveConfig config;
    std::unique_ptr<Bus> bus;
    ScsiTarget* target = nullptr;
    std::unique_ptr<testing::TestInitiator> ini;
};

// Catches sense without the residue: a READ, VERIFY, WRITE, WRITE FILEMARKS
// or SPACE that fails with MEDIUM ERROR or HARDWARE ERROR says how much of it
// was not done (blocks in fixed mode, bytes in variable mode, filemarks,
// the SPACE count), the whole of it when the fault struck before the command
// began. Catches too a WRITE failing on its first block that left the old
// tape behind it readable as if it followed: the blocks written before the
// failure are whole and the recorded data ends behind them. A UNIT ATTENTION
// comes before any data moves, the tape as it was.
TEST_P(TapeFaultTest, FailedCommandsTellTheirResidueAndLeaveWholeBlocks) {
    const std::string old_tape = "OOOOOO";
    const Bytes three(3 * 512, 'N');
    struct Case {
        const char* name;
        uint32_t start;                       // blocks spaced over first
        Bytes cdb;
        Bytes out;
        std::optional<CommandFault> command;  // struck by the command's number (--tape-fault)
        std::optional<uint32_t> block;        // or a fault on this block (MEDIUM ERROR)
        uint8_t key;
        bool valid;
        uint32_t info;
        std::string after;
    };
    const Case cases[] = {
        {"medium on WRITE", 0, cdb6(kOpWrite6, 1, 3), three, CommandFault::Medium, {}, kMediumError, true, 3, old_tape},
        {"hardware on WRITE", 2, cdb6(kOpWrite6, 1, 3), three, CommandFault::Hardware, {}, kHardwareError, true, 3,
         old_tape},
        {"medium on a variable WRITE", 0, cdb6(kOpWrite6, 0, 100), Bytes(100, 'N'), CommandFault::Medium, {},
         kMediumError, true, 100, old_tape},
        {"medium on READ", 0, cdb6(kOpRead6, 1, 4), {}, CommandFault::Medium, {}, kMediumError, true, 4, old_tape},
        {"hardware on a variable READ", 1, cdb6(kOpRead6, 0, 512), {}, CommandFault::Hardware, {}, kHardwareError,
         true, 512, old_tape},
        {"medium on VERIFY", 0, cdb6(kOpVerify6, 1, 2), {}, CommandFault::Medium, {}, kMediumError, true, 2, old_tape},
        {"medium on WRITE FILEMARKS", 6, cdb6(kOpWriteFilemarks, 0, 2), {}, CommandFault::Medium, {}, kMediumError,
         true, 2, old_tape},
        {"hardware on SPACE back", 4, cdb6(kOpSpace, 0, 0xFFFFFD), {}, CommandFault::Hardware, {}, kHardwareError,
         true, 3, old_tape},
        {"medium on REWIND", 3, cdb6(kOpRewind), {}, CommandFault::Medium, {}, kMediumError, false, 0, old_tape},
        {"attention on WRITE", 0, cdb6(kOpWrite6, 1, 3), three, CommandFault::Attention, {}, kUnitAttention, false, 0,
         old_tape},
        {"WRITE taken in part", 0, cdb6(kOpWrite6, 1, 3), three, {}, 1u, kMediumError, true, 2, "N"},
        {"WRITE failing on its last block", 0, cdb6(kOpWrite6, 1, 3), three, {}, 2u, kMediumError, true, 1, "NN"},
        {"WRITE failing on its first block", 2, cdb6(kOpWrite6, 1, 3), three, {}, 2u, kMediumError, true, 3, "OO"},
        {"READ failing on a block", 1, cdb6(kOpRead6, 1, 4), {}, {}, 3u, kMediumError, true, 2, old_tape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(old_tape);
        if (c.start) {
            ASSERT_EQ(run(cdb6(kOpSpace, 0, c.start)).status, kStatusGood);
        }
        if (c.command) target->faults.at_command[target->commands() + 1] = *c.command;
        if (c.block) target->faults.check = {1, c.cdb[0], *c.block, kMediumError, kAscWriteError};
        const testing::Exchange x = run(c.cdb, c.out);
        EXPECT_EQ(x.status, kStatusCheckCondition);
        const DecodedSense s = request_sense();
        EXPECT_EQ(s.response, 0x70);
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.valid, c.valid);
        EXPECT_EQ(s.info, c.info);
        EXPECT_FALSE(s.eom);
        EXPECT_EQ(records(), c.after);
    }
}

// Catches a host write that fails or comes out short passing for written
// blocks, or a residue that does not match the file. The file may not grow
// past a limit that falls inside the command's data: the WRITE (or WRITE
// FILEMARKS) ends in MEDIUM ERROR, WRITE ERROR, telling how much did not
// reach the file (blocks, the variable record's bytes, filemarks), and the
// file ends behind the last whole block that did.
TEST_P(TapeFaultTest, AHostWriteCutShortTellsWhatDidNotReachTheFile) {
    const uint64_t frame = TapFile::record_size_bytes(512);
    const uint32_t long_write = uint32_t(TapeDrive::kBufferBytes / frame) + 84;  // two buffers
    const struct {
        const char* name;
        uint32_t start;  // blocks spaced over first
        Bytes cdb;
        Bytes out;
        uint64_t limit;  // bytes the file may hold
        uint32_t info;
        std::string after;
    } cases[] = {
        {"nothing fits", 2, cdb6(kOpWrite6, 1, 3), Bytes(3 * 512, 'N'), 2 * frame, 3, "OO"},
        {"cut inside the second block", 2, cdb6(kOpWrite6, 1, 3), Bytes(3 * 512, 'N'), 3 * frame + 100, 2, "OON"},
        {"over older blocks", 0, cdb6(kOpWrite6, 1, 3), Bytes(3 * 512, 'N'), frame, 2, "N"},
        {"a variable WRITE", 2, cdb6(kOpWrite6, 0, 100), Bytes(100, 'N'), 2 * frame + 50, 100, "OO"},
        {"WRITE FILEMARKS", 6, cdb6(kOpWriteFilemarks, 0, 3), {}, 6 * frame + 4 + 2, 2, "OOOOOO|"},
        {"in the second buffer of a long WRITE", 2, cdb6(kOpWrite6, 1, long_write), Bytes(long_write * 512, 'N'),
         (2 + long_write - 50) * frame + 7, 50, "OO" + std::string(long_write - 50, 'N')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load("OOOOOO");
        if (c.start) {
            ASSERT_EQ(run(cdb6(kOpSpace, 0, c.start)).status, kStatusGood);
        }
        {
            FileSizeLimit limit(c.limit);
            EXPECT_EQ(run(c.cdb, c.out).status, kStatusCheckCondition);
        }
        const DecodedSense s = request_sense();
        EXPECT_EQ(s.key, kMediumError);
        EXPECT_EQ(s.asc, 0x0C);
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.info, c.info);
        EXPECT_FALSE(s.eom);
        EXPECT_EQ(records(), c.after);
    }
}

// A tape recorded past this cartridge's end (on a longer one): where its data
// ends the drive stands past the physical end, and a WRITE or WRITE FILEMARKS
// there writes nothing and says VOLUME OVERFLOW with EOM and the whole request
// as residue, as at the end of a tape it wrote itself.
TEST_P(TapeFaultTest, NothingIsWrittenOnATapeRecordedPastTheEnd) {
    config.capacity_mb = 1;
    struct Case {
        const char* name;
        Bytes cdb;
        Bytes out;
        uint32_t info;
    };
    const Case cases[] = {
        {"WRITE", cdb6(kOpWrite6, 1, 3), Bytes(3 * 512, 'N'), 3},
        {"variable WRITE", cdb6(kOpWrite6, 0, 100), Bytes(100, 'N'), 100},
        {"WRITE FILEMARKS", cdb6(kOpWriteFilemarks, 0, 2), {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_sparse_prefix(config.tap_path, TapeDrive::kBytesPerMb + 64 * 1024);
        attach();
        ASSERT_EQ(run(cdb6(kOpSpace, 3)).status, kStatusGood);
        EXPECT_EQ(run(c.cdb, c.out).status, kStatusCheckCondition);
        const DecodedSense s = request_sense();
        EXPECT_EQ(s.response, 0x70);
        EXPECT_EQ(s.key, kVolumeOverflow);
        EXPECT_TRUE(s.eom);
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.info, c.info);
        EXPECT_EQ(std::ifstream(config.tap_path, std::ios::binary | std::ios::ate).tellg(),
                  std::streamoff(TapeDrive::kBytesPerMb + 64 * 1024));
    }
}

TEST_F(TapeDriveTest, LoadUnloadAndNotReady) {
    write_layout();
    exec(*drive, cdb6(kOpSpace, 1, 1));
    ASSERT_EQ(exec(*drive, cdb6(kOpLoadUnload, 0, 0)).status, kStatusGood);  // unload
    // Unloading rewinds, so the later load starts at block A.
    EXPECT_EQ(drive->medium().position_objects(), 0u);
    const Reply r = exec(*drive, cdb6(kOpRead6, 1, 1));
    EXPECT_EQ(r.sense.key, kNotReady);
    // 5 is the load bit plus the end-of-tape bit. The refused command leaves the drive unloaded,
    // and the plain load after it is still needed.
    EXPECT_EQ(exec(*drive, cdb6(kOpLoadUnload, 0, 5)).sense.key, kIllegalRequest);  // load with EOT
    ASSERT_EQ(exec(*drive, cdb6(kOpLoadUnload, 0, 1)).status, kStatusGood);
    // The block length of 512 survives the unload and load, and no unit attention stands in the
    // way of this read.
    EXPECT_EQ(exec(*drive, cdb6(kOpRead6, 1, 1)).data, block_of('A'));
}

// What each command spends working before it answers, on a 150 MB cartridge:
// winding at 8 MB/s and erasing at 2 MB/s, 0.2 s to start and stop, 5 s to
// thread, 3 s to find the format at the beginning. Data commands take none.
TEST_F(TapeDriveTest, CommandsTakeTheWorkingTimeOfTheirTapeMotion) {
    write_layout();  // rewound: 8 objects, 3,128 bytes
    exec(*drive, cdb6(kOpRead6, 1, 1));  // the first read after that rewind
    // Rewinding the medium directly hides the motion from the drive, so it costs no time and the
    // format does not have to be found again.
    drive->medium().rewind();
    struct Case {
        const char* name;
        uint32_t start;  // objects read forward first
        Bytes cdb;
        int64_t busy_us;
    };
    // 3,128 bytes at 8 MB/s take 372 microseconds, rounded down, so a wind over the data costs
    // 200,372.
    const int64_t end_wind = 200'000 + 3128 * 1'000'000LL / (8 << 20);
    // The whole 150 MB once: 18.75 s of winding and 0.2 s to start and stop.
    const int64_t full_wind = 200'000 + 150 * 1'000'000LL / 8;
    const int64_t rest = (150LL << 20) - 3128;  // what a long erase from the end of the data goes over
    // Motion that covers nothing is free, even the start and stop time. The long erase pays twice,
    // for erasing to the end of the tape at 2 MB/s and for winding back at 8 MB/s, about 94 s
    // together. Retension adds two full winds to the threading time.
    const Case cases[] = {
        {"test unit ready", 0, cdb6(kOpTestUnitReady), 0},
        {"rewind at the beginning", 0, cdb6(kOpRewind), 0},
        {"rewind from the end", 8, cdb6(kOpRewind), end_wind},
        {"space to the end of data", 0, cdb6(kOpSpace, 3), end_wind},
        {"space 0 blocks", 2, cdb6(kOpSpace, 0, 0), 0},
        {"read, not after a rewind", 2, cdb6(kOpRead6, 1, 1), 0},
        {"short erase", 8, cdb6(kOpErase, 0), 1'000'000},
        {"long erase from the end of the data", 8, cdb6(kOpErase, 1),
         200'000 + rest * 1'000'000 / (2 << 20) + 200'000 + rest * 1'000'000 / (8 << 20)},
        {"unload from the beginning", 0, cdb6(kOpLoadUnload, 0, 0), 5'000'000},
        {"load with retension", 0, cdb6(kOpLoadUnload, 0, 3), 5'000'000 + 2 * full_wind},
    };
    for (const Case& c : cases) {
        drive->medium().rewind();
        for (uint32_t i = 0; i < c.start; ++i) drive->medium().read_forward({});
        // Looks at the first step alone, which carries the working time. exec() would run on to
        // the status and drop it.
        const Step s = drive->begin(c.cdb);
        EXPECT_NE(s.status, kStatusCheckCondition) << c.name;
        EXPECT_EQ(s.busy_us, c.busy_us) << c.name;
    }
    // After a rewind the first read finds the format; the next one does not.
    exec(*drive, cdb6(kOpRewind));
    EXPECT_EQ(drive->begin(cdb6(kOpRead6, 1, 1)).busy_us, 3'000'000);
    // Finishes the first one-block read, so the second is a plain continuation from the next
    // block.
    drive->data_in_sent();
    EXPECT_EQ(drive->begin(cdb6(kOpRead6, 1, 1)).busy_us, 0);
}

INSTANTIATE_TEST_SUITE_P(, TapeFaultTest, ::testing::Bool(), testing::fast_paths_name);

// The whole path: bus, target engine and drive, as an initiator meets them,
// with the drive's runs of bytes and without.
class TapeDriveOnTheBus : public ::testing::TestWithParam<bool> {};

TEST_P(TapeDriveOnTheBus, WritesAndReadsBlocksThroughTheHandshake) {
    const bool fast_paths = GetParam();
    TapeDriveConfig config;
    config.tap_path = ::testing::TempDir() + (fast_paths ? "tape_on_bus_fast.tap" : "tape_on_bus_lines.tap");
    std::remove(config.tap_path.c_str());
    std::string error;
    Bus bus;
    bus.attach(2, make_tape_drive_target(config, fast_paths, error));
    ASSERT_TRUE(bus.target(2)) << error;
    ASSERT_TRUE(tape_drive_of(bus.target(2)));
    ASSERT_TRUE(scsi_target_of(bus.target(2)));
    EXPECT_FALSE(tape_drive_of(nullptr));
    testing::TestInitiator ini(bus, fast_paths);

    EXPECT_EQ(ini.run(2, cdb6(kOpTestUnitReady)).status, kStatusCheckCondition);
    const auto sense = ini.run(2, cdb6(kOpRequestSense, 0, 23));
    ASSERT_GE(sense.data_in.size(), 18u);
    EXPECT_EQ(sense.data_in[2] & 0x0F, kUnitAttention);

    Bytes data(2 * 1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ (i >> 8));
    auto x = ini.run(2, cdb6(kOpWrite6, 1, 2), data);
    EXPECT_EQ(x.status, kStatusGood);
    EXPECT_EQ(x.data_out_sent, data.size());
    EXPECT_EQ(ini.run(2, cdb6(kOpRewind)).status, kStatusGood);
    x = ini.run(2, cdb6(kOpRead6, 1, 2));
    EXPECT_EQ(x.data_in, data);
    EXPECT_EQ(x.status, kStatusGood);
    EXPECT_EQ(x.message, kMsgCommandComplete);
    EXPECT_TRUE(x.bus_free);
    EXPECT_EQ(ini.run_bytes() > 0, fast_paths);
}

INSTANTIATE_TEST_SUITE_P(, TapeDriveOnTheBus, ::testing::Bool(), testing::fast_paths_name);

}  // namespace
}  // namespace pc::scsi
