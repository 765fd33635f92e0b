// Start-up against a drive that fails the INQUIRY of the id scan, or the
// REQUEST SENSE that follows it, in each way a drive can: the drive is found
// or "No tape drive attached." is shown, and the menu is reached within the
// bounded waits.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pc/devices/scsi_target.h"
#include "pc/devices/scsi_targets.h"
#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/scsi_phases.h"
#include "tests/tapeutil/shell/shell_fixture.h"

namespace {

using pc::scsi::CommandFault;
using shelltest::Folder;
using shelltest::Rig;

bool screen_holds(const Rig& r, const std::string& text) {
    for (int row = 0; row < 25; ++row)
        if (r.row(row).find(text) != std::string::npos) return true;
    return false;
}

TEST(StartUpFaults, TheDriveIsFoundOrReportedMissingAndNothingHangs) {
    const std::map<CommandFault, const char*> names = {{CommandFault::Medium, "medium"},
                                                       {CommandFault::Hardware, "hardware"},
                                                       {CommandFault::Attention, "attention"},
                                                       {CommandFault::Busy, "busy"},
                                                       {CommandFault::Hang, "hang"}};
    struct Case {
        std::map<uint64_t, CommandFault> faults;  // command 1 is the INQUIRY of the drive's id
        bool found;
    };
    const Case cases[] = {
        {{{1, CommandFault::Medium}}, false},
        {{{1, CommandFault::Hardware}}, false},
        {{{1, CommandFault::Attention}}, true},  // INQUIRY is not told a UNIT ATTENTION
        {{{1, CommandFault::Busy}}, true},       // asked again
        {{{1, CommandFault::Hang}}, false},
        // Command 2: the REQUEST SENSE after an INQUIRY that ended in CHECK CONDITION.
        {{{1, CommandFault::Medium}, {2, CommandFault::Medium}}, false},
        {{{1, CommandFault::Medium}, {2, CommandFault::Hardware}}, false},
        {{{1, CommandFault::Medium}, {2, CommandFault::Attention}}, true},  // its sense: UNIT ATTENTION, asked again
        {{{1, CommandFault::Medium}, {2, CommandFault::Busy}}, false},
        {{{1, CommandFault::Medium}, {2, CommandFault::Hang}}, false},
    };
    Folder f;
    for (const Case& c : cases) {
        std::string name;
        for (const auto& [n, kind] : c.faults) name += std::to_string(n) + ":" + names.at(kind) + " ";
        SCOPED_TRACE(name);
        Rig r(f);
        auto& engine = *pc::scsi_target_of(r.hw_->tape);
        engine.faults.at_command = c.faults;
        const bool hangs = c.faults.rbegin()->second == CommandFault::Hang;
        r.type("o w");  // reWIND: acts on a drive that was found, refused otherwise
        const int64_t t0 = r.m_.clock().now_us();
        EXPECT_EQ(r.run(), shelltest::kStillWaiting) << "the menu was reached";
        const int64_t seconds = (r.m_.clock().now_us() - t0) / 1000000;
        EXPECT_EQ(no_tape_drive, c.found ? 0 : 1);
        EXPECT_EQ(screen_holds(r, "No tape drive attached."), !c.found);
        EXPECT_EQ(screen_holds(r, "Tape rewinding..."), c.found);
        EXPECT_TRUE(engine.faults.at_command.empty()) << "every fault point was reached";
        // The bound on the wait for the first REQ, once for a hung drive; a
        // retension pass of the default cartridge besides for a found one.
        const int64_t bound = hangs ? FIRST_REQUEST_WAIT_TICKS * 86400LL / 1573040 : 0;
        EXPECT_LT(seconds, bound + 120);
        EXPECT_GE(seconds, bound);
    }
}

}  // namespace
