// Start-up, the main screen and its keys, Change Drive and Quit.
#include <cstdio>
#include <set>

#include "pc/core/bios_data_area.h"
#include "tests/diskutil/diskutil_fixture.h"

using namespace dtest;

namespace {

// The leading blank stands for column 0, since rows are compared from the left edge and these
// messages begin in column 1.
std::string at1(const char* text) { return std::string(" ") + text; }

// Row 22 of the drive box as it should read.
std::string box_numbers(const std::string& no, int cylinders, int capacity) {
    // The numbers are laid over the blank box line so that each ends in the given column, however
    // many digits it has. The capacity is passed in, not worked out: the tests expect 41 for 40
    // cylinders and 21 for 20.
    std::string line = at1(MsgPtr[28]);
    overlay_right(line, 10, no);
    overlay_right(line, 17, "64");
    overlay_right(line, 27, std::to_string(cylinders));
    overlay_right(line, 40, "32");
    overlay_right(line, 57, "512");
    overlay_right(line, 73, std::to_string(capacity));
    return line;
}

struct StartFailure {
    const char* name;
    // Applied to the driver's configuration while the rig is installed, so the fault is in place
    // before the program starts.
    std::function<void(pc::ScsiDiskDriverConfig&)> tweak;
    // An empty row 23 means that the failure has a message on row 24 only and that row 23 must
    // stay blank.
    std::string row23, row24;
};

TEST(StartUp, FailuresShowTheirMessageBeepOnceAndExitWith255) {
    const std::vector<StartFailure> cases = {
        {"no adapter", [](pc::ScsiDiskDriverConfig& c) { c.present = false; }, at1(MsgPtr[0]), at1(MsgPtr[1])},
        {"initialisation failed", [](pc::ScsiDiskDriverConfig& c) { c.init_fails = true; }, at1(MsgPtr[0]),
         at1(MsgPtr[1])},
        {"no drive", [](pc::ScsiDiskDriverConfig& c) { c.disks.clear(); }, "", MsgPtr[2]},
        {"drive query fails", [](pc::ScsiDiskDriverConfig& c) { c.info_fails.insert(0); }, "", at1(MsgPtr[3])},
    };
    for (const StartFailure& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps the screen and the bell count of one failed start out of
        // the next.
        Rig rig;
        rig.install(rig.blank_disks({10}), {}, c.tweak);
        EXPECT_EQ(rig.run(), 255);
        // The expected text is trimmed because the rows read back carry no trailing blanks, while
        // a message may end in some.
        EXPECT_EQ(rig.row(23), rtrim(c.row23));
        EXPECT_EQ(rig.row(24), rtrim(c.row24));
        EXPECT_EQ(rig.attr(24, c.row24.empty() ? 0 : 5), c.row24.empty() ? 0x07 : 0x0F);
        EXPECT_EQ(rig.bells(), 1u);
        EXPECT_TRUE(rig.fe_.waits.empty()) << "no key is asked for";
    }
}

class ShellTest : public DiskutilTest {};

TEST_F(ShellTest, MainScreenWithOneDrive) {
    install(blank_disks({40}));
    keys({KEY_F9});
    // The function runs when the program waits for this key. The cursor has to be checked then,
    // because Quit clears the screen before run() returns. keys() must come first, or the script
    // would have no front entry.
    fe_.script.front().before = [this] {
        EXPECT_EQ(m_.screen().cursor_row, 19);
        EXPECT_EQ(m_.screen().cursor_col, 43) << "on the _ of Select";
    };
    EXPECT_EQ(run(), 0);
    // Each wait for a key records the screen as it stood, so one entry means that the menu asked
    // once and F9 ended the run.
    ASSERT_EQ(fe_.waits.size(), 1u);
    const std::vector<std::string>& s = fe_.waits[0];
    // Rows not filled in below must be blank. Row 14 is one of them, as Change Drive is not listed
    // with a single drive.
    std::vector<std::string> expect(25);
    expect[0] = std::string(11, ' ') + "Dravlin Portable SCSI System";
    expect[1] = std::string(11, ' ') + MsgPtr[31];
    expect[2] = std::string(11, ' ') + MsgPtr[32];
    expect[3] = std::string(11, ' ') + MsgPtr[33];
    expect[5] = std::string(6, ' ') + std::string(66, '\xCD');
    expect[7] = std::string(27, ' ') + " **** Main Menu ****";
    expect[9] = std::string(22, ' ') + " [F1]....................Preformat";
    expect[11] = std::string(22, ' ') + " [F3].............Create Partition";
    expect[12] = std::string(22, ' ') + " [F4].............Delete Partition";
    expect[13] = std::string(22, ' ') + " [F5]...............View Partition";
    expect[17] = std::string(22, ' ') + " [F9].........................Quit";
    expect[19] = std::string(34, ' ') + "Select : _";
    expect[21] = at1(("\xDA" + std::string(75, '\xC4') + "\xBF").c_str());
    expect[22] = box_numbers("80", 40, 41);
    expect[23] = at1(("\xC0" + std::string(75, '\xC4') + "\xD9").c_str());
    for (int r = 0; r < 25; ++r) EXPECT_EQ(s[static_cast<size_t>(r)], expect[static_cast<size_t>(r)]) << "row " << r;
    EXPECT_EQ(bells(), 0u);
    EXPECT_EQ(row(0), "") << "Quit clears the screen";
}

TEST_F(ShellTest, MainScreenAttributes) {
    install(blank_disks({40}));
    keys({KEY_F9});
    fe_.script.front().before = [this] {
        EXPECT_EQ(attr(0, 11), 0x0F);
        EXPECT_EQ(attr(9, 22), 0x07);
        // The menu text starts in column 22 with a blank and column 23 holds the bracket, so F1 is
        // in columns 24 and 25 and the closing bracket in 26.
        EXPECT_EQ(attr(9, 24), 0x0F) << "key name";
        EXPECT_EQ(attr(9, 26), 0x07);
        EXPECT_EQ(attr(22, 10), 0x0F) << "drive number";
        EXPECT_EQ(attr(22, 11), 0x07) << "label";
        EXPECT_EQ(attr(22, 73), 0x0F) << "capacity";
    };
    EXPECT_EQ(run(), 0);
}

TEST_F(ShellTest, UnlistedKeysAndF6WithOneDriveBeep) {
    install(blank_disks({40}));
    // Six keys come before F9 and each must beep once. F6 is among them because there is no second
    // drive to change to.
    keys({KEY_F2, KEY_F6, 0x1E61 /* a */, KEY_ENTER, 0x4400 /* F10 */, 0x0031 /* key word with scan 0 */, KEY_F9});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(bells(), 6u);
}

TEST_F(ShellTest, OnlyWholeKeyWordsSelect) {
    // F5's scan code with a character, or F5's low byte alone, is not F5.
    install(blank_disks({40}));
    // A key word has the scan code in its high byte and the character in its low byte. F5 is
    // 3F00h, so a menu that compared just one of the bytes would take one of these for it.
    keys({0x3F35, 0x0000, KEY_F9});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(bells(), 2u);
}

TEST_F(ShellTest, KeysTypedAheadAreDiscarded) {
    install(blank_disks({40}));
    // This goes straight into the machine's key buffer, while the keys of the script are handed
    // over when the program waits. Had the menu taken it, the run would end without a beep.
    m_.keys().push(KEY_F9);  // typed before the menu asks
    keys({KEY_F2, KEY_F9});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(bells(), 1u) << "F9 typed ahead must not quit; F2 beeps";
    EXPECT_EQ(fe_.waits.size(), 2u);
}

TEST_F(ShellTest, TwoDrivesShowChangeDriveAndF6CyclesInARing) {
    install(blank_disks({40, 20}));
    keys({KEY_F6, KEY_F6, KEY_F9});
    EXPECT_EQ(run(), 0);
    // The screen at index n shows the state after n keys: the first drive, the second after one
    // F6, and the first again after the next.
    ASSERT_EQ(fe_.waits.size(), 3u);
    EXPECT_EQ(fe_.waits[0][14], std::string(22, ' ') + " [F6].................Change Drive");
    EXPECT_EQ(fe_.waits[0][22], box_numbers("80", 40, 41));
    EXPECT_EQ(fe_.waits[1][22], box_numbers("81", 20, 21));
    EXPECT_EQ(fe_.waits[2][22], box_numbers("80", 40, 41));
    EXPECT_EQ(fe_.waits[1][14], fe_.waits[0][14]) << "Change Drive does not redraw the menu";
    EXPECT_EQ(bells(), 0u);
}

// A drive whose query fails is passed over, after message 3, for the next one
// in the ring that answers; with none, the active drive stays as it was.
TEST(ChangeDrive, PassesOverDrivesThatDoNotAnswer) {
    const struct {
        const char* name;
        std::initializer_list<int> cylinders;
        // Counted from 0 in the order of the disks, so 1 is drive 81h and 2 is drive 82h.
        std::set<int> fails;
        uint8_t active;
        // The number of drives that fail on the way round the ring. Each shows message 3 and waits
        // for a key, so the script needs one Enter for each.
        int cylinder, messages;
    } cases[] = {
        {"the only other drive fails: 80h stays", {40, 20}, {1}, 0x80, 40, 1},
        {"81h fails, 82h answers", {40, 20, 30}, {1}, 0x82, 30, 1},
        {"81h and 82h fail: back to 80h", {40, 20, 30}, {1, 2}, 0x80, 40, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const std::vector<DiskSpec> disks = rig.blank_disks(c.cylinders);
        // The drive the change ends on has a primary partition, so the
        // table in memory shows which drive was read last.
        for (size_t i = 0; i < disks.size(); ++i)
            write_sector(disks[i].path, 0, table_sector({{0x06, 0, 1, 1, static_cast<int>(i), 63, 32}}));
        rig.install(disks, {}, [&](pc::ScsiDiskDriverConfig& dc) { dc.info_fails = c.fails; });
        rig.keys({KEY_F6});
        for (int i = 0; i < c.messages; ++i) rig.keys({KEY_ENTER});
        rig.keys({KEY_F9});
        EXPECT_EQ(rig.run(), 0);
        // The menu is seen before F6 and again before F9, with one wait per message between them.
        // With two failing drives that makes four, and the messages are at index 1 and 2.
        ASSERT_EQ(rig.fe_.waits.size(), 2u + c.messages);
        for (int i = 0; i < c.messages; ++i) EXPECT_EQ(rig.fe_.waits[1 + i][24], at1(MsgPtr[3]));
        const auto& last = rig.fe_.waits.back();
        // The message must be gone from row 24 once the menu has the keys again.
        EXPECT_EQ(last[24], "");
        // Room for two hex digits, such as 82, and the terminating zero.
        char no[3];
        std::snprintf(no, sizeof no, "%x", c.active);
        EXPECT_EQ(last[22], box_numbers(no, c.cylinder, c.cylinder + 1));
        EXPECT_EQ(active_drive, c.active);
        EXPECT_EQ(drive.no, c.active);
        EXPECT_EQ(drive.cylinder, c.cylinder) << "the geometry is the active drive's";
        // Each disk's partition starts at the cylinder equal to its index, so drive 82h must give
        // 2. This catches a table left over from a drive that was passed over.
        EXPECT_EQ(cyn_of(part_tbl[0].e_cynsect), c.active - 0x80) << "the tables are the active drive's";
    }
}

TEST_F(ShellTest, ScsiDrivesAfterBiosDrivesAreNumberedOn) {
    const std::vector<DiskSpec> bios = blank_disks({10}, "bios");
    // The two disks differ in size, so the 40 cylinders in the box show that 81h is the SCSI disk
    // and not the BIOS disk of 10.
    install(blank_disks({40}), bios);
    keys({KEY_F9});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fe_.waits[0][22], box_numbers("81", 40, 41));
}

// A partition change during the run: what Create or Delete leave behind.
void mark_changed() { reboot = 1; }

TEST_F(ShellTest, QuitAfterAChangeShowsTheRebootBoxAndAltF10ReturnsToDos) {
    install(blank_disks({40}));
    // The flag is set while the menu waits for F9, so Quit finds it set although no partition was
    // touched.
    fe_.script.push_back({KEY_F9, mark_changed});
    keys({KEY_ALT_F10});
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(fe_.waits.size(), 2u);
    const std::vector<std::string>& s = fe_.waits[1];
    EXPECT_EQ(s[12], std::string(5, ' ') + "\xC9" + std::string(66, '\xCD') + "\xBB");
    std::string middle = std::string(5, ' ') + "\xBA" + std::string(66, ' ') + "\xBA";
    // Message 51 is 46 characters long and fills columns 17 to 62, inside the box borders in
    // columns 5 and 72.
    overlay(middle, 17, MsgPtr[51]);
    EXPECT_EQ(s[13], middle);
    EXPECT_EQ(s[14], std::string(5, ' ') + "\xC8" + std::string(66, '\xCD') + "\xBC");
    EXPECT_EQ(row(13), "") << "the screen is cleared on the way out";
    // 1234h in this word asks the BIOS for a warm boot, so it must not be left behind when the
    // program goes back to DOS.
    EXPECT_NE(m_.bda().read16(pc::bda::kWarmBootFlag), 0x1234);
}

TEST_F(ShellTest, AnyOtherKeyAtTheRebootBoxRestartsWithTheWarmBootFlag) {
    install(blank_disks({40}));
    fe_.script.push_back({KEY_F9, mark_changed});
    keys({KEY_ENTER});
    // The restart leaves run() as an exception. Reaching the line after the call therefore means
    // that the program returned to DOS instead.
    try {
        run();
        FAIL() << "the machine was not restarted";
    } catch (const pc::MachineReset& r) {
        EXPECT_EQ(r.warm_boot_flag, 0x1234);
    }
}

TEST_F(ShellTest, MonochromeDisplaySelectsMode7) {
    // Bits 4 and 5 of the equipment word give the display, and only both set mean monochrome.
    // 0031h shows that bit 0 has no say in it.
    const struct {
        uint16_t equipment;
        uint8_t mode;
    } cases[] = {{0x0030, 7}, {0x0020, 3}, {0x0010, 3}, {0x0000, 3}, {0x0031, 7}};
    install(blank_disks({10}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.equipment);
        m_.bda().write16(pc::bda::kEquipment, c.equipment);
        // The mode is first set to the wrong one of the two, so a clr_scrn that left the mode
        // alone would fail in each case.
        m_.screen().mode = c.mode == 7 ? 3 : 7;
        clr_scrn();
        EXPECT_EQ(m_.screen().mode, c.mode);
    }
}

}  // namespace
