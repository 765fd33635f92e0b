/*
 * Builds SCSI targets by putting a command-level device behind a `ScsiTarget`, and finds that
 * device again from a bus pointer. The disk answers each command within `begin`, from the command
 * block and one stored `Sense`. A refused command or `post_sense` fills that sense, and REQUEST
 * SENSE hands it over and clears it.
 */
#include "pc/devices/scsi_targets.h"

#include <algorithm>

#include "pc/devices/scsi_target.h"
#include "pc/devices/tape_drive.h"

namespace pc {

namespace {

using scsi::Sense;
using scsi::Step;

class DiskDevice : public scsi::ScsiDevice {
public:
    Step begin(std::span<const uint8_t> cdb) override {
        switch (cdb[0]) {
            case scsi::kOpTestUnitReady: sense_ = {}; return Step::good();
            case scsi::kOpRequestSense: {
                const uint32_t allocation = cdb[4] == 0 ? 4 : cdb[4];  // SCSI-2: zero asks for four bytes
                // The bytes are built before `sense_` is cleared, so a condition is told once: a
                // second REQUEST SENSE finds no sense.
                auto bytes = scsi::scsi_sense_bytes(sense_, allocation);
                sense_ = {};
                return Step::data_in(std::move(bytes));
            }
            case scsi::kOpInquiry: sense_ = {}; return inquiry(cdb[4]);
            default:
                sense_ = Sense::of(scsi::kIllegalRequest, scsi::kAscInvalidOpcode);
                return Step::with_status(scsi::kStatusCheckCondition);
        }
    }
    void bus_reset() override { sense_ = {}; }
    void post_sense(const Sense& sense, std::span<const uint8_t>) override { sense_ = sense; }

private:
    static Step inquiry(uint8_t allocation) {
        constexpr char kIdent[] = "VIRTUAL DISK            1.00";  // vendor 8, product 16, revision 4
        std::vector<uint8_t> b(36, 0);
        b[0] = 0x00;  // direct-access device, not removable
        b[2] = 0x02;  // SCSI-2
        b[3] = 0x02;
        b[4] = 36 - 5;
        // The 28 characters fill bytes 8 to 35 exactly; the terminating zero is left out.
        std::copy(kIdent, kIdent + 28, b.begin() + 8);
        // An allocation of 5 sends five bytes, yet byte 4 still says 31, so the initiator learns
        // the full length.
        b.resize(std::min<size_t>(b.size(), allocation));
        return Step::data_in(std::move(b));
    }
    Sense sense_;
};

}  // namespace

std::unique_ptr<scsi::BusTarget> make_tape_drive_target(const TapeDriveConfig& config, bool fast_paths,
                                                        std::string& error) {
    auto drive = scsi::TapeDrive::open(config, error);
    if (!drive) return nullptr;
    return std::make_unique<scsi::ScsiTarget>(std::move(drive), fast_paths);
}

std::unique_ptr<scsi::BusTarget> make_disk_target(bool fast_paths) {
    return std::make_unique<scsi::ScsiTarget>(std::make_unique<DiskDevice>(), fast_paths);
}

scsi::ScsiTarget* scsi_target_of(scsi::BusTarget* target) { return dynamic_cast<scsi::ScsiTarget*>(target); }

scsi::TapeDrive* tape_drive_of(scsi::BusTarget* target) {
    scsi::ScsiTarget* t = scsi_target_of(target);
    // A null or foreign target stops at `t`; a disk target passes it but fails this cast.
    return t ? dynamic_cast<scsi::TapeDrive*>(&t->device()) : nullptr;
}

}  // namespace pc
