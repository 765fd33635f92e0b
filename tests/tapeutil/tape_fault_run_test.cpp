// The built tapeutil with the launcher's tape fault options: the power-off
// ends the run with status 4 and its line, fault points the run never reached
// are told after it, and a hung drive is given up within the bounded wait.
#include <string>

#include "tests/tapeutil/launcher_run_fixture.h"

namespace {

using namespace tapeutil_run;
using TapeFaultRun = TapeutilRun;

TEST_F(TapeFaultRun, PowerOffAfterTheNthCommandEndsTheRunWithStatus4) {
    // Start-up's INQUIRY is command 1; reWIND's LOAD UNLOAD meets the UNIT
    // ATTENTION of the start-up's bus reset (2), REQUEST SENSE (3), again (4).
    const Outcome r = run("o w", "--tape-power-off 4");
    const std::string& out = r.output;
    EXPECT_EQ(r.status, 4) << out;
    EXPECT_NE(out.find("tapeutil: the machine lost its power: power cut after tape command 4\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
}

TEST_F(TapeFaultRun, FaultPointsNotReachedAreToldAfterTheRun) {
    const Outcome r = run("", "--tape-fault 9:busy --tape-fault 7:medium --tape-power-off 12");
    const std::string& out = r.output;
    EXPECT_EQ(r.status, 124) << out;
    EXPECT_NE(out.find("tapeutil: fault at tape command 7 not reached: 1 command\n"
                       "tapeutil: fault at tape command 9 not reached: 1 command\n"
                       "tapeutil: power-off at tape command 12 not reached: 1 command\n"),
              std::string::npos)
        << out;
}

TEST_F(TapeFaultRun, AHungDriveAtStartUpIsReportedMissing) {
    const Outcome r = run("", "--tape-fault 1:hang");
    const std::string& out = r.output;
    const std::string& screen = r.screen;
    EXPECT_EQ(r.status, 124) << out;
    EXPECT_NE(screen.find("║ No tape drive attached."), std::string::npos) << screen;
    EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
}

}  // namespace
