/*
 * Drives a simulated SCSI bus from the initiator's side and checks what comes back, from bare bus
 * lines up to whole commands. Small hand-written targets test how the bus combines lines and
 * settles reactions; after that a scripted device sits behind the real target engine, and last
 * comes the disk target. The bus lets targets react before a drive call returns, so tests read
 * lines and counters straight after it. Ownership runs from bus to target to device, and the raw
 * pointers tests keep last as long as the bus. Faults are armed on the target before the command
 * meant to meet them.
 */
#include <gtest/gtest.h>

#include <map>

#include "pc/devices/scsi_bus.h"
#include "pc/devices/scsi_target.h"
#include "pc/devices/scsi_targets.h"
#include "tests/pc/devices/scsi_test_initiator.h"

namespace pc::scsi {
namespace {

using testing::Exchange;
using testing::TestInitiator;

// ---- the bus itself ----

// A target that raises `then` while it sees `when`, and records what it saw.
class Reflex : public BusTarget {
public:
    Reflex(uint16_t when, uint16_t then, std::optional<uint8_t> data = {}, bool parity_ok = true)
        : when_(when), then_(then) {
        // The data byte and its parity are fixed here and stay on the lines whatever the signals
        // do; bus_changed alters the signals alone.
        lines_.drives_data = data.has_value();
        lines_.data = data.value_or(0);
        lines_.parity_ok = parity_ok;
    }
    void bus_changed(uint16_t signals, uint8_t) override {
        seen = signals;
        // A `when` of 0 answers unconditionally; otherwise all lines in `when` must be up
        // together. The answer is recomputed on each call, so it falls again once the trigger
        // goes.
        lines_.signals = (when_ == 0 || (signals & when_) == when_) ? then_ : 0;
    }
    uint16_t seen = 0;

private:
    uint16_t when_, then_;
};

TEST(ScsiBus, SignalsAndDataAreTheWiredOrOfAllDrivers) {
    Bus bus;
    bus.attach(0, std::make_unique<Reflex>(0, kBsy | kIo, uint8_t{0x21}));
    bus.attach(3, std::make_unique<Reflex>(0, kReq, uint8_t{0x06}));
    bus.initiator_drive(kAtn, true, 0x80);
    EXPECT_EQ(bus.signals(), kBsy | kIo | kReq | kAtn);
    // 0x21 | 0x06 | 0x80 = 0xA7. Once the initiator stops driving data, its 0xFF is ignored and
    // 0x21 | 0x06 = 0x27 remains.
    EXPECT_EQ(bus.data(), 0xA7);
    EXPECT_TRUE(bus.parity_ok());
    bus.initiator_drive(kAtn, false, 0xFF);  // not driven: its byte does not count
    EXPECT_EQ(bus.data(), 0x27);
}

TEST(ScsiBus, EmptyBusCarriesNothingAndBadParitySpoilsTheLines) {
    Bus bus;
    EXPECT_EQ(bus.signals(), 0);
    EXPECT_EQ(bus.data(), 0);
    bus.attach(1, std::make_unique<Reflex>(0, 0, uint8_t{0x55}, false));
    EXPECT_FALSE(bus.parity_ok());
}

TEST(ScsiBus, TargetSeesOthersLinesButNotItsOwn) {
    Bus bus;
    auto* a = new Reflex(0, kBsy);
    bus.attach(1, std::unique_ptr<BusTarget>(a));
    bus.initiator_drive(kSel, false, 0);
    // The target itself raises BSY, so an exact match with SEL shows its own line was left out of
    // what it was told.
    EXPECT_EQ(a->seen, kSel);
}

TEST(ScsiBus, SettlesChainedReactionsBeforeReturning) {
    Bus bus;
    // 2 reacts to 1's answer, which reacts to the initiator: one drive settles both.
    bus.attach(2, std::make_unique<Reflex>(kReq, kMsg));
    bus.attach(1, std::make_unique<Reflex>(kSel, kReq));
    bus.initiator_drive(kSel, false, 0);
    EXPECT_EQ(bus.signals(), kSel | kReq | kMsg);
    // Release has to travel the same chain: without SEL target 1 drops REQ, and without REQ target
    // 2 drops MSG.
    bus.initiator_drive(0, false, 0);
    EXPECT_EQ(bus.signals(), 0);
}

// Two targets that toggle against each other never agree; the bus must
// still come back (bounded settling).
class Contrary : public BusTarget {
public:
    explicit Contrary(uint16_t line) : line_(line) {}
    // Flipping on each call means any notification makes a new change for the other target to
    // react to.
    void bus_changed(uint16_t, uint8_t) override { lines_.signals ^= line_; }

private:
    uint16_t line_;
};

TEST(ScsiBus, OscillatingTargetsDoNotHangTheBus) {
    Bus bus;
    bus.attach(0, std::make_unique<Contrary>(kReq));
    bus.attach(1, std::make_unique<Contrary>(kMsg));
    bus.initiator_drive(kAtn, false, 0);
    // Just ATN is checked, because where REQ and MSG end up depends on the round in which settling
    // stops.
    EXPECT_TRUE(bus.signals() & kAtn);
}

// ---- the target engine ----

// A device whose answers a test sets: data in, data out in steps, a status.
class FakeDevice : public ScsiDevice {
public:
    Step begin(std::span<const uint8_t> cdb) override {
        // Logged before anything else, so the size of this list tells a test whether the target
        // passed a command on or answered it alone.
        cdbs.emplace_back(cdb.begin(), cdb.end());
        // Comes before the `in` check so that sense can be fetched while data is loaded. Byte 4 of
        // the CDB is the allocation length.
        if (cdb[0] == kOpRequestSense) return Step::data_in(scsi_sense_bytes(posted, cdb[4]));
        // Loaded input wins over out_steps, whatever the opcode, so a test must clear `in` before
        // it expects a write or a bare status.
        if (!in.empty()) return Step::data_in(in, block);
        steps_left = out_steps;
        if (steps_left > 0) return Step::data_out(out_step_bytes, block);
        return Step::with_status(status);
    }
    Step data_out_received(std::span<const uint8_t> data) override {
        received.insert(received.end(), data.begin(), data.end());
        // With out_steps = 3, begin asks for the first step, the first two calls here ask for
        // another (3 to 2, 2 to 1), and the third reaches 0 and ends with the status.
        if (--steps_left > 0) return Step::data_out(out_step_bytes, block);
        return Step::with_status(status);
    }
    void bus_reset() override { ++resets; }
    void post_sense(const Sense& s, std::span<const uint8_t>) override { posted = s; }

    std::vector<std::vector<uint8_t>> cdbs;
    std::vector<uint8_t> in, received;
    int out_steps = 0, steps_left = 0, resets = 0;
    uint32_t out_step_bytes = 0;
    bool block = false;
    uint8_t status = kStatusGood;
    Sense posted;
};

// Every case runs both ways: with the target's runs of bytes, which the
// initiator takes where it can, and without.
class TargetEngine : public ::testing::TestWithParam<bool> {
protected:
    static constexpr int kId = 4;
    TargetEngine() {
        auto d = std::make_unique<FakeDevice>();
        // Both raw pointers are taken before the move that gives the object away; afterwards the
        // unique_ptr is empty.
        dev = d.get();
        auto t = std::make_unique<ScsiTarget>(std::move(d), fast_paths());
        target = t.get();
        bus.attach(kId, std::move(t));
    }
    bool fast_paths() const { return GetParam(); }
    Bus bus;
    // Holds a reference to the bus, so it must stay declared after it. It gets the same flag as
    // the target, so both sides agree on using runs.
    TestInitiator ini{bus, fast_paths()};
    FakeDevice* dev;
    ScsiTarget* target;
};

TEST_P(TargetEngine, CommandWithoutDataRunsCommandStatusMessageThenBusFree) {
    const Exchange x = ini.run(kId, {0x00, 0, 0, 0, 0, 0});
    EXPECT_TRUE(x.selected);
    EXPECT_EQ(x.phases, (std::vector<Phase>{Phase::Command, Phase::Status, Phase::MessageIn}));
    EXPECT_EQ(x.status, kStatusGood);
    EXPECT_EQ(x.message, kMsgCommandComplete);
    EXPECT_TRUE(x.bus_free);
    EXPECT_EQ(bus.signals(), 0);
    ASSERT_EQ(dev->cdbs.size(), 1u);
}

TEST_P(TargetEngine, TakesAsManyCommandBytesAsTheGroupCodeSays) {
    // The group is the top three bits of the opcode: 0x08 is group 0 (6 bytes), 0x28 and 0x55 are
    // groups 1 and 2 (10), 0xA8 is group 5 (12). 0xC0 is group 6, vendor specific, which this
    // target takes as 6.
    const std::map<uint8_t, size_t> cases = {{0x08, 6}, {0x28, 10}, {0x55, 10}, {0xA8, 12}, {0xC0, 6}};
    for (const auto& [opcode, length] : cases) {
        dev->cdbs.clear();
        // Twelve bytes are on offer each time and the initiator sends one per request, so the
        // recorded length is the target's choice.
        std::vector<uint8_t> cdb(12, 0x11);
        cdb[0] = opcode;
        const Exchange x = ini.run(kId, cdb);
        ASSERT_EQ(dev->cdbs.size(), 1u) << "opcode " << int{opcode};
        EXPECT_EQ(dev->cdbs[0], std::vector<uint8_t>(cdb.begin(), cdb.begin() + static_cast<long>(length)))
            << "opcode " << int{opcode};
        EXPECT_TRUE(x.bus_free) << "opcode " << int{opcode};
    }
}

// With its run, the target leaves to the handshake the bytes that end a DATA
// phase (the last one taken, the last two sent: the handshake puts the last
// on the lines) and every byte of the other phases.
TEST_P(TargetEngine, DataInAndDataOutMoveEveryByte) {
    dev->in = {1, 2, 3, 0xFE};
    Exchange x = ini.run(kId, {0x12, 0, 0, 0, 4, 0});
    EXPECT_EQ(x.data_in, dev->in);
    EXPECT_EQ(x.phases, (std::vector<Phase>{Phase::Command, Phase::DataIn, Phase::Status, Phase::MessageIn}));
    EXPECT_FALSE(x.parity_error);
    // Four bytes less the two left to the handshake gives 2.
    EXPECT_EQ(x.run_bytes, fast_paths() ? 2u : 0u);

    dev->in.clear();
    dev->out_steps = 3;
    dev->out_step_bytes = 2;
    // Seven bytes are offered but three steps of two take six, so the final 3 is never requested.
    x = ini.run(kId, {0x0A, 1, 0, 0, 3, 0}, {9, 8, 7, 6, 5, 4, 3});
    EXPECT_EQ(dev->received, (std::vector<uint8_t>{9, 8, 7, 6, 5, 4}));
    EXPECT_EQ(x.status, kStatusGood);
    EXPECT_TRUE(x.bus_free);
    // Each two-byte step ends with a handshake byte, so one byte per step goes through the run: 3
    // in all.
    EXPECT_EQ(x.run_bytes, fast_paths() ? 3u : 0u);
}

TEST_P(TargetEngine, AtnAtSelectionGivesMessageOutBeforeTheCommand) {
    // The initiator drops ATN along with its single message byte, which lets the target move on to
    // COMMAND.
    const Exchange x = ini.run(kId, {0x00, 0, 0, 0, 0, 0}, {}, kMsgIdentify);
    EXPECT_EQ(x.phases,
              (std::vector<Phase>{Phase::MessageOut, Phase::Command, Phase::Status, Phase::MessageIn}));
    ASSERT_EQ(dev->cdbs.size(), 1u);
    EXPECT_EQ(dev->cdbs[0][0], 0x00);
}

TEST_P(TargetEngine, OtherIdsAreNotAnswered) {
    EXPECT_FALSE(ini.select(kId - 1));
    EXPECT_EQ(bus.signals(), 0);
}

TEST_P(TargetEngine, ResetInTheMiddleReleasesTheBusAndIsPassedOn) {
    dev->in = std::vector<uint8_t>(10, 0x5A);
    ASSERT_TRUE(ini.select(kId));
    for (uint8_t b : {0x08, 0, 0, 0, 10, 0}) ini.send(b);
    // Takes one of the ten bytes, so the reset lands with nine still to send.
    ini.receive();
    ASSERT_EQ(ini.phase(), Phase::DataIn);
    ini.drive(kRst);
    // Exact equality: RST is the initiator's own line, so the target has let go of BSY, REQ and
    // the phase lines.
    EXPECT_EQ(bus.signals(), kRst);
    EXPECT_FALSE(bus.target(kId)->lines().drives_data);
    ini.drive(0);
    // Checked after RST has risen and fallen, so one pulse must count as one reset, not one per
    // edge.
    EXPECT_EQ(dev->resets, 1);
    EXPECT_EQ(target->state(), ScsiTarget::State::Free);
    dev->in.clear();
    EXPECT_EQ(ini.run(kId, {0x00, 0, 0, 0, 0, 0}).status, kStatusGood);  // the next command works
}

// Each scripted fault, as the initiator meets it.
TEST_P(TargetEngine, StatusAndMessageFaults) {
    struct Case {
        const char* name;
        void (*arm)(Faults&);
        uint8_t status;
        uint8_t message;
    };
    const Case cases[] = {
        {"busy", [](Faults& f) { f.busy = 1; }, kStatusBusy, kMsgCommandComplete},
        {"reservation", [](Faults& f) { f.reservation_conflict = 1; }, kStatusReservationConflict, kMsgCommandComplete},
        {"message", [](Faults& f) { f.wrong_message = 1; }, kStatusGood, kMsgDisconnect},
        {"unit attention", [](Faults& f) { f.unit_attention = 1; }, kStatusCheckCondition, kMsgCommandComplete},
        {"check on opcode", [](Faults& f) { f.check = {1, uint8_t{0x00}, std::nullopt, kHardwareError, 0x4400}; },
         kStatusCheckCondition, kMsgCommandComplete},
    };
    for (const Case& c : cases) {
        c.arm(target->faults);
        const size_t before = dev->cdbs.size();
        Exchange x = ini.run(kId, {0x00, 0, 0, 0, 0, 0});
        EXPECT_EQ(x.status, c.status) << c.name;
        EXPECT_EQ(x.message, c.message) << c.name;
        EXPECT_TRUE(x.bus_free) << c.name;
        // The wrong-message case ends in GOOD status and may reach the device, so it is exempt
        // from this check.
        if (c.status != kStatusGood) {
            EXPECT_EQ(dev->cdbs.size(), before) << c.name << ": device must not run it";
        }
        x = ini.run(kId, {0x00, 0, 0, 0, 0, 0});  // used up: the next one is normal
        EXPECT_EQ(x.status, kStatusGood) << c.name;
        EXPECT_EQ(x.message, kMsgCommandComplete) << c.name;
    }
}

TEST_P(TargetEngine, ScriptedCheckConditionPostsItsSenseAndSparesOtherCommands) {
    target->faults.check = {1, uint8_t{0x08}, std::nullopt, kMediumError, 0x1100};
    // A command that doesn't match must not use up the count of 1, or the 0x08 after it would
    // succeed.
    EXPECT_EQ(ini.run(kId, {0x00, 0, 0, 0, 0, 0}).status, kStatusGood);  // another opcode
    EXPECT_EQ(ini.run(kId, {0x08, 1, 0, 0, 1, 0}).status, kStatusCheckCondition);
    const Exchange s = ini.run(kId, {0x03, 0, 0, 0, 18, 0});
    ASSERT_EQ(s.data_in.size(), 18u);
    // In fixed-format sense the key is the low four bits of byte 2 and the additional code is byte
    // 12, here the high byte of 0x1100.
    EXPECT_EQ(s.data_in[2] & 0x0F, kMediumError);
    EXPECT_EQ(s.data_in[12], 0x11);

    target->faults.unit_attention = 1;  // INQUIRY and REQUEST SENSE pass a UNIT ATTENTION
    EXPECT_EQ(ini.run(kId, {0x12, 0, 0, 0, 36, 0}).status, kStatusGood);
    // Still 1: INQUIRY neither reported the condition nor consumed it.
    EXPECT_EQ(target->faults.unit_attention, 1);
}

TEST_P(TargetEngine, IgnoredSelectionLeavesTheBusAlone) {
    target->faults.ignore_selection = true;
    EXPECT_FALSE(ini.run(kId, {0x00, 0, 0, 0, 0, 0}).selected);
    EXPECT_EQ(bus.signals(), 0);
}

TEST_P(TargetEngine, NoReqAfterSelectionHoldsBsyUntilReset) {
    target->faults.no_req_after_selection = true;
    const Exchange x = ini.run(kId, {0x00, 0, 0, 0, 0, 0});
    EXPECT_TRUE(x.selected);
    // BSY up without REQ is what the initiator reports as stuck; it gives up at once instead of
    // waiting.
    EXPECT_TRUE(x.stuck);
    EXPECT_EQ(bus.signals(), kBsy);
    ini.drive(kRst);
    ini.drive(0);
    EXPECT_EQ(bus.signals(), 0);
}

TEST_P(TargetEngine, StalledWriteTakesKBlocksThenNeverAsksAgain) {
    dev->out_steps = 10;
    dev->out_step_bytes = 4;
    dev->block = true;
    target->faults.stall_write_after_blocks = 2;
    const Exchange x = ini.run(kId, {0x0A, 1, 0, 0, 10, 0}, std::vector<uint8_t>(40, 7));
    EXPECT_TRUE(x.stuck);
    // Two blocks of 4 bytes are taken out of the 40 offered, and the device gets both before the
    // stall.
    EXPECT_EQ(x.data_out_sent, 8u);
    EXPECT_EQ(dev->received.size(), 8u);
    EXPECT_EQ(bus.signals(), kBsy);  // still in DATA OUT (all phase lines clear), holding the bus
}

TEST_P(TargetEngine, BadParityComesOnTheLastByteOfABlockOnly) {
    dev->in = {1, 2, 3, 4};
    dev->block = true;
    target->faults.bad_parity = 1;
    ASSERT_TRUE(ini.select(kId));
    for (uint8_t b : {0x08, 1, 0, 0, 1, 0}) ini.send(b);
    std::vector<bool> ok;
    // Stepped by hand because run() folds parity into one flag for the whole exchange, which
    // couldn't show which byte was bad. The loop ends when the phase lines change to STATUS.
    while (ini.phase() == Phase::DataIn) {
        bool p = true;
        ini.receive(&p);
        ok.push_back(p);
    }
    EXPECT_EQ(ok, (std::vector<bool>{true, true, true, false}));
    EXPECT_TRUE(bus.parity_ok());  // the status byte is clean again
}

// Bool() supplies false and true, so each case is reported once as LineByLine and once as
// FastPaths.
INSTANTIATE_TEST_SUITE_P(, TargetEngine, ::testing::Bool(), testing::fast_paths_name);

// ---- the disk target of the id scan ----

class DiskTarget : public ::testing::TestWithParam<bool> {};

TEST_P(DiskTarget, AnswersInquiryAsADirectAccessDeviceAndRefusesTheRest) {
    Bus bus;
    bus.attach(0, make_disk_target(GetParam()));
    TestInitiator ini(bus, GetParam());
    Exchange x = ini.run(0, {0x12, 0, 0, 0, 36, 0});
    ASSERT_EQ(x.data_in.size(), 36u);
    EXPECT_EQ(x.data_in[0], 0x00);
    // Bit 7 of byte 1 marks a removable medium; byte 0 being 0x00 is the direct-access type.
    EXPECT_EQ(x.data_in[1] & 0x80, 0);
    EXPECT_EQ(ini.run(0, {0x00, 0, 0, 0, 0, 0}).status, kStatusGood);
    EXPECT_EQ(ini.run(0, {0x08, 1, 0, 0, 1, 0}).status, kStatusCheckCondition);
    // Fetches the sense left by the refused read just before it, so the order of these commands
    // matters. Additional code 0x20 is an invalid operation code.
    x = ini.run(0, {0x03, 0, 0, 0, 18, 0});
    ASSERT_EQ(x.data_in.size(), 18u);
    EXPECT_EQ(x.data_in[2] & 0x0F, kIllegalRequest);
    EXPECT_EQ(x.data_in[12], 0x20);
}

INSTANTIATE_TEST_SUITE_P(, DiskTarget, ::testing::Bool(), testing::fast_paths_name);

}  // namespace
}  // namespace pc::scsi
