// The message table: every text the disk utility shows, by number, in code
// page 437. Numbers without a text are never shown.
#include <array>
#include <cstddef>

#include "diskutil/utilc.h"

namespace {

// A box line: a left end, `N - 2` fill characters and a right end.
template <size_t N>
constexpr std::array<char, N + 1> line(char left, char fill, char right) {
    // The braces zero the array; before C++20 a constexpr function may not hold an uninitialised
    // variable.
    std::array<char, N + 1> t{};
    t[0] = left;
    // Writing the test as i + 1 < N leaves the last place to the right end. For N = 77, i runs
    // from 1 to 75 and gives 75 fill characters between the two ends.
    for (size_t i = 1; i + 1 < N; ++i) t[i] = fill;
    t[N - 1] = right;
    // The terminator sits at index N, which is why the array has N + 1 places; it lets data()
    // serve as a C string in MsgPtr.
    t[N] = '\0';
    return t;
}

template <size_t N>
constexpr std::array<char, N + 1> run(char fill) {
    // With the same character at both ends, the whole line is N equal characters.
    return line<N>(fill, fill, fill);
}

// Code page 437 line-drawing characters.
constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9';
// Single lines frame the drive box.
constexpr char kHoriz = '\xC4';
constexpr char kDTopLeft = '\xC9', kDTopRight = '\xBB', kDBottomLeft = '\xC8', kDBottomRight = '\xBC';
// Double lines frame the reboot and defect boxes, and kDHoriz also makes the title rule.
constexpr char kDHoriz = '\xCD', kDVert = '\xBA';

// The width of 77 must match message 28, the box's middle line, or the right corners no longer
// meet its border. Drawn from column 1, the box ends at column 77.
constexpr auto kDriveBoxTop = line<77>(kTopLeft, kHoriz, kTopRight);
constexpr auto kDriveBoxBottom = line<77>(kBottomLeft, kHoriz, kBottomRight);
// Shown from column 6, the rule reaches column 71.
constexpr auto kTitleRule = run<66>(kDHoriz);
// DOS_A() draws this box from column 5, so it covers columns 5 to 72. Message 51, 46 characters
// from column 17, ends at column 62 and stays inside.
constexpr auto kRebootTop = line<68>(kDTopLeft, kDHoriz, kDTopRight);
// The blanks between the borders are drawn too, so they overwrite whatever the screen showed
// there.
constexpr auto kRebootMiddle = line<68>(kDVert, ' ', kDVert);
constexpr auto kRebootBottom = line<68>(kDBottomLeft, kDHoriz, kDBottomRight);
constexpr auto kHyphens = run<77>('-');
// The three defect box lines share one width, 36, so that their borders line up: 34 characters lie
// between the ends.
constexpr auto kDefectTop = line<36>(kDTopLeft, kDHoriz, kDTopRight);
constexpr auto kDefectMiddle = line<36>(kDVert, ' ', kDVert);
constexpr auto kDefectBottom = line<36>(kDBottomLeft, kDHoriz, kDBottomRight);

}  // namespace

// A text's number is its position alone; the numbers in the comments are not checked, so an entry
// inserted in the middle shifts all later ones away from their callers. Unused numbers hold empty
// strings to keep the places. Gaps inside texts are filled in by separate calls at fixed columns:
// in message 28, drawn from column 1, the H stands at column 11 and the drive number is placed at
// column 10. Moving words in a text therefore means changing those columns too. The built lines
// can be stored as pointers because their arrays last as long as the program.
const char* const MsgPtr[MSG_COUNT] = {
    /* 0 */ "No Dravlin Portable SCSI Adapter, or ",
    /* 1 */ "initialization of SCSI Disk Devices failed.",
    /* 2 */ "No SCSI drive found.",
    /* 3 */ "Active SCSI drive can not work normally, please check you SCSI device again.",
    /* 4 */ "[ *** Create Partition *** ]",
    /* 5 */ "[F9]..Return to Main Menu",
    /* 6 */ "Available :      M",
    /* 7 */ "Setting Capacity :      M",
    /* 8 */ "All capacity allocated.",
    /* 9 */ "Fail to get data from disk, please check your SCSI system !",
    /* 10 */ "*** Warning ***",
    /* 11 */ "Drive    will be destroyed (data will lost).",
    /* 12 */ "[Enter]..Confirm Delete",
    /* 13 */ "Please strike any key to continue.",
    /* 14 */ "All partitions deleted, Strike any key to return menu.",
    /* 15 */ "Please delete other partitions before delete primary partition",
    /* 16 */ "  Deleted      ",
    /* 17 */ "[ *** Delete Partition *** ]",
    /* 18 */ "Delete drive",
    /* 19 */ "[F1]..Delete all partitions",
    /* 20 */ "",
    /* 21 */ "[ *** View *** ]",
    /* 22 */ " Strike any key to continue. ",
    /* 23 */ "No Partition Exists. Strike any key to continue.",
    /* 24 */ "Part. Start  End  Drive  Cap. Boot",
    /* 25 */ "Yes",
    /* 26 */ "No",
    /* 27 */ kDriveBoxTop.data(),
    /* 28 */ "\xB3 Drive   H :     Head      Cylinder      Sector/Trk.     Byte/Sct.       M \xB3",
    /* 29 */ kDriveBoxBottom.data(),
    /* 30 */ "Dravlin Portable SCSI System                        ",
    /* 31 */ "DOS Disk Utility                           Version 2.40",
    /* 32 */ "Prepares, partitions and checks SCSI hard disks.",
    /* 33 */ "Back up your data before you change a disk.",
    /* 34 */ kTitleRule.data(),
    /* 35 */ " **** Main Menu **** ",
    /* 36 */ " [  ]....................Preformat",
    /* 37 */ "",
    /* 38 */ " [  ].............Create Partition",
    /* 39 */ " [  ].............Delete Partition",
    /* 40 */ " [  ]...............View Partition",
    /* 41 */ " [  ].........................Quit",
    /* 42 */ "Select : _",
    /* 43 */ " [  ].................Change Drive",
    /* 44 */ "*** Warning ***",
    /* 45 */ "All data (partitions) in active drive will be destroyed.",
    /* 46 */ "Press [Y] to confirm or other key to return main menu.",
    /* 47 */ kRebootTop.data(),
    /* 48 */ kRebootMiddle.data(),
    /* 49 */ kRebootBottom.data(),
    /* 50 */ "",
    /* 51 */ " System will reset. Strike any key to reboot. ",
    /* 52 */ "",
    /* 53 */ "[ *** Preformat *** ]",
    /* 54 */ "Index",
    /* 55 */ "Sector",
    /* 56 */ "[ Defect List ]",
    /* 57 */ kHyphens.data(),
    /* 58 */ "[ Drive :   H  Interleave :   ]",
    /* 59 */ "Interleave :       ( default : 1 )",
    /* 60 */ "[Esc]:Return main menu",
    /* 61 */ "No.  Cylinder   Head",
    /* 62 */ kDefectTop.data(),
    /* 63 */ kDefectMiddle.data(),
    /* 64 */ kDefectBottom.data(),
    /* 65 */ "  :Add    :Modify    :Delete    :Preformat    :Return",
    /* 66 */ "[   ]",
    /* 67 */ "\x18",
    /* 68 */ "\x19",
    /* 69 */ "Add Defect List",
    /* 70 */ " [Esc]:Finish ",
    /* 71 */ "Modify Defect List",
    /* 72 */ "Entry No :",
    /* 73 */ " [Esc]:Finish ",
    /* 74 */ "Required entry does not exist",
    /* 75 */ "Delete Defect List",
    /* 76 */ "Entry No :",
    /* 77 */ " [Esc]:Finish ",
    /* 78 */ "Required entry does not exist",
    /* 79 */ "*** Preformatting ***",
    /* 80 */ "Preformat Fail. Please check you SCSI system again.",
    /* 81 */ "Preformat completed. Strike any key to continue.",
    /* 82 */ "  :Add    :Modify    :Delete    :Preformat    :Return",
    /* 83 */ "       Defect List Type",
    /* 84 */ "[F1] : Bytes From Index Format",
    /* 85 */ "[F2] : .Physical Sector Format",
    /* 86 */ "[F9] : .......Return main menu",
    /* 87 */ "          Select : _",
    /* 88 */ "Cylinder :",
    /* 89 */ "Head :",
    /* 90 */ "This partition table was made by another program and can only be viewed.",
    /* 91 */ "Part of the partition table could not be read.",
    /* 92 */ "Not enough memory for this operation.",
    /* 93 */ "Fail to write data to disk, please check your SCSI system !",
    /* 94 to 113: not in use */
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "",
};
