// A bare initiator for tests: drives the bus lines itself, one signal change
// at a time, and checks the target's side of every handshake as it goes.
//
// The device tests run both ways (a test parameter, `fast_paths_name` naming
// it): with the fast paths a machine is built with, where a target publishes
// its DATA phases as runs of bytes (scsi_bus.h), this initiator moves each
// DATA byte it can through the bus's run step, and the adapter answers its
// port's registers itself; and without, every byte by the handshake.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/devices/scsi_bus.h"

namespace pc::scsi::testing {

inline std::string fast_paths_name(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "FastPaths" : "LineByLine";
}

struct Exchange {
    bool selected = false;
    std::vector<Phase> phases;        // each phase as the target entered it
    std::vector<uint8_t> data_in;
    size_t data_out_sent = 0;
    std::optional<uint8_t> status;
    std::optional<uint8_t> message;
    bool bus_free = false;            // BSY released at the end
    bool parity_error = false;        // a byte came with bad parity
    bool stuck = false;               // the target stopped asking (no REQ)
    size_t run_bytes = 0;             // bytes moved through the target's run
};

class TestInitiator {
public:
    // `runs`: DATA bytes go through the target's run where the bus allows.
    explicit TestInitiator(Bus& bus, bool runs = false) : bus_(bus), runs_(runs) {}

    void drive(uint16_t lines, std::optional<uint8_t> data = std::nullopt) {
        lines_ = lines;
        data_ = data;
        bus_.initiator_drive(lines, data.has_value(), data.value_or(0));
    }

    // Selection of `id` (ATN raised first when `atn`). True when BSY came back.
    bool select(int id, bool atn = false) {
        const auto ids = static_cast<uint8_t>(1u << kInitiatorId | 1u << id);
        const uint16_t a = atn ? kAtn : 0;
        drive(kBsy | kSel | a, ids);
        drive(kSel | a, ids);
        if (!(bus_.signals() & kBsy)) {
            drive(0);
            return false;
        }
        drive(a, ids);
        return true;
    }

    bool req() const { return (bus_.signals() & kReq) != 0; }
    Phase phase() const { return static_cast<Phase>(bus_.signals() & kPhaseMask); }

    // One byte to the target; the target must drop REQ on ACK and keep its
    // phase lines while ACK is up, or, for a byte of its run, be left asking
    // for the next in the same phase.
    void send(uint8_t b, bool last_with_atn_dropped = false) {
        ASSERT_TRUE(req());
        const Phase p = phase();
        if (runs_ && p == Phase::DataOut) {
            drive(lines_, b);  // the byte on the lines, as the run wants it
            if (bus_.stream_out(bus_.signals(), b)) {
                ran(p);
                return;
            }
        }
        const uint16_t a = (lines_ & kAtn) && !last_with_atn_dropped ? kAtn : 0;
        drive(kAck | a, b);
        EXPECT_FALSE(req()) << "REQ still up after ACK";
        EXPECT_EQ(phase(), p) << "phase changed while ACK was up";
        drive(a);  // data released with ACK: the next phase may be an input one
    }

    uint8_t receive(bool* parity_ok = nullptr) {
        EXPECT_TRUE(req());
        const uint8_t b = bus_.data();
        if (parity_ok) *parity_ok = bus_.parity_ok();
        const Phase p = phase();
        if (runs_ && p == Phase::DataIn && bus_.stream_in(bus_.signals()) >= 0) {
            ran(p);
            return b;
        }
        drive(kAck);
        EXPECT_FALSE(req()) << "REQ still up after ACK";
        EXPECT_EQ(phase(), p) << "phase changed while ACK was up";
        drive(0);
        return b;
    }

    size_t run_bytes() const { return run_bytes_; }

    // A whole command: selection, CDB, data either way, status, message.
    Exchange run(int id, const std::vector<uint8_t>& cdb, const std::vector<uint8_t>& out = {},
                 std::optional<uint8_t> identify = std::nullopt) {
        const size_t run_bytes_before = run_bytes_;
        Exchange x;
        x.selected = select(id, identify.has_value());
        if (!x.selected) return x;
        size_t cdb_at = 0;
        std::optional<Phase> last;
        for (int guard = 0; guard < 1 << 22; ++guard) {
            x.run_bytes = run_bytes_ - run_bytes_before;
            if (!(bus_.signals() & kBsy)) {
                x.bus_free = true;
                return x;
            }
            if (!req()) {
                x.stuck = true;
                return x;
            }
            const Phase p = phase();
            if (!last || *last != p) x.phases.push_back(p);
            last = p;
            switch (p) {
                case Phase::MessageOut: send(*identify, true); break;
                case Phase::Command: send(cdb_at < cdb.size() ? cdb[cdb_at++] : 0); break;
                case Phase::DataOut: send(x.data_out_sent < out.size() ? out[x.data_out_sent] : 0); ++x.data_out_sent; break;
                case Phase::DataIn: {
                    bool ok = true;
                    x.data_in.push_back(receive(&ok));
                    x.parity_error |= !ok;
                    break;
                }
                case Phase::Status: x.status = receive(); break;
                case Phase::MessageIn: x.message = receive(); break;
            }
        }
        ADD_FAILURE() << "the exchange never ended";
        return x;
    }

private:
    void ran(Phase p) {
        ++run_bytes_;
        EXPECT_TRUE(req()) << "REQ down after a byte of the run";
        EXPECT_EQ(phase(), p) << "phase changed after a byte of the run";
    }

    Bus& bus_;
    bool runs_;
    uint16_t lines_ = 0;
    std::optional<uint8_t> data_;
    size_t run_bytes_ = 0;
};

}  // namespace pc::scsi::testing
