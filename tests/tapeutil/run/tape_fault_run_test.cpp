// The built tapeutil with the launcher's tape fault options: the power-off
// ends the run with status 4 and its line, fault points the run never reached
// are told after it, and a hung drive is given up within the bounded wait.
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/immutable_file.h"
#include "tests/support/tap_reader.h"
#include "tests/tapeutil/run/launcher_run_fixture.h"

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

// The power goes right after a WRITE of 126 blocks: every block of every
// command the drive answered is on the tape, as the backup without a fault
// wrote it, and nothing of what came after. Three files of 100,000 bytes:
// the ninth tape command is the first data WRITE (blocks 1 to 126), the
// tenth the second (127 to 252).
TEST_F(TapeFaultRun, PowerOffAfterAMultiBlockWriteLeavesEveryBlockItWasGiven) {
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 509);
    for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) std::ofstream(dir / "c" / name, std::ios::binary) << bytes;
    Outcome r = run("b f g Y Enter\n", "");
    ASSERT_TRUE(r.pane().ends_with("3 File(s) backuped.\n")) << r.pane();
    const std::vector<taptest::TapObject> whole = taptest::read_tap((dir / "tape.tap").string());
    ASSERT_EQ(whole.size(), 1 + 3 * (1 + 196) + 1u);  // the header, each record and its data, the filemark
    for (const auto& [command, objects] : {std::pair{9, 127u}, std::pair{10, 253u}}) {
        SCOPED_TRACE("power-off after command " + std::to_string(command));
        fs::remove(dir / "tape.tap");
        r = run("b f g Y Enter\n", "--tape-power-off " + std::to_string(command));
        EXPECT_EQ(r.status, 4) << r.output;
        const std::vector<taptest::TapObject> t = taptest::read_tap((dir / "tape.tap").string());
        ASSERT_EQ(t.size(), objects);
        EXPECT_EQ(fs::file_size(dir / "tape.tap"), objects * (512 + 8u)) << "nothing but whole blocks";
        for (size_t i = 0; i < objects; ++i) {
            ASSERT_FALSE(t[i].filemark) << "object " << i;
            ASSERT_EQ(t[i].data, whole[i].data) << "block " << i;
        }
    }
}

// A tape whose flags forbid writing it (chattr +i, which refuses even root)
// is a write-protected cartridge: a backup meets DATA PROTECT and leaves it
// as it was, and it lists as before.
TEST_F(TapeFaultRun, AnImmutableTapeIsAWriteProtectedCartridge) {
    std::ofstream(dir / "c" / "A.BIN") << "hello";
    ASSERT_TRUE(run("b f g Y Enter\n", "").pane().ends_with("1 File(s) backuped.\n"));
    const fs::path tape = dir / "tape.tap";
    const std::string before = slurp(tape);
    const ImmutableFile immutable(tape.string());
    if (!immutable.set()) GTEST_SKIP() << "chattr +i does not work on this file system";
    Outcome r = run("b f g Y Enter\n", "");
    EXPECT_EQ(r.status, 124) << r.output;
    EXPECT_TRUE(r.pane().ends_with("Tape rewinding...\nData protect.\n")) << r.pane();
    EXPECT_EQ(slurp(tape), before);
    r = run("l t c g\n", "");
    EXPECT_TRUE(r.pane().ends_with(" \\A.BIN\n1 File(s) listed.\n")) << r.pane();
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

// A WRITE that fails once, as a user meets it: three files of 100,000
// bytes (197 blocks each with its record), and the tenth tape command, the
// second data WRITE (blocks 127 to 252), fails with a medium error that
// writes none of its blocks. Those blocks go out once more: A, whose last
// block was among them, is on the tape whole and counted; B, the file in
// hand, stays cut where the buffer ended; C is never begun. Every reader of
// the tape says so.
TEST_F(TapeFaultRun, AWriteFailedOnceLeavesTheFilesItHeldWholeAndTheFileInHandCut) {
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 509);
    for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) std::ofstream(dir / "c" / name, std::ios::binary) << bytes;
    fs::create_directories(dir / "d");

    Outcome r = run("b f g Y Enter\n", "--tape-fault 10:medium");
    EXPECT_TRUE(r.pane().ends_with("C:\\A.BIN\nC:\\B.BIN\nMedium error.\n***** INTERRUPT *****\n1 File(s) backuped.\n"))
        << r.pane();
    r = run("l t c g\n", "");
    EXPECT_TRUE(r.pane().ends_with(" \\B.BIN\nFile incomplete on tape.\n2 File(s) listed.\n")) << r.pane();
    r = run("v f g\n", "");
    EXPECT_TRUE(r.pane().ends_with("C:\\A.BIN\nOk.\nC:\\B.BIN\nFail.\n1 File(s) ok.\n1 File(s) fail.\n")) << r.pane();
    r = run("r f d \"D\" Enter g Y Enter\n", "--drive D=" + (dir / "d").string());
    EXPECT_TRUE(r.pane().ends_with("\\A.BIN\n\\B.BIN\nFile incomplete on tape.\n1 File(s) restored.\n")) << r.pane();
    EXPECT_EQ(slurp(dir / "d" / "A.BIN"), bytes);
    EXPECT_FALSE(fs::exists(dir / "d" / "B.BIN"));
    EXPECT_FALSE(fs::exists(dir / "d" / "C.BIN"));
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
