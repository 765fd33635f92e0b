// Macro files: recording with delays, replay in virtual time, the hand-over
// to the keyboard, breaks while recording, and macros named on the command line.
#include <cstring>

#include "tapeutil/shell/screen.h"
#include "tapeutil/shell/shell.h"
#include "tests/tapeutil/shell/shell_fixture.h"

using namespace shelltest;

namespace {

// Microseconds, the unit of now_us() and advance_us() on the machine clock, which the waits below
// are measured in.
constexpr int64_t kSecond = 1000000;

// A key and the delay that comes before it, five bytes in the file. An arrow or other extended key
// takes two of these records: a key of 0, then one with its scan code.
struct Record {
    uint32_t delay;
    uint8_t key;
};

// The bytes are put together one by one because copying the struct would bring its padding into
// the file. The delay goes low byte first, so {3, 0x1B} becomes 03 00 00 00 1B.
std::vector<uint8_t> macro_bytes(std::initializer_list<Record> records) {
    std::vector<uint8_t> out;
    for (const Record& r : records) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(r.delay >> (8 * i)));
        out.push_back(r.key);
    }
    return out;
}

// Eight cells and not trimmed, so that the rest of a longer name left behind in the field would
// fail a comparison.
std::string mac_field(const Rig& r) { return r.cells(9, 29, 36); }

TEST(MacroRecording, DelaysInWholeSecondsPlusOneExtendedKeysAsTwoRecordsEndedByCtrlZ) {
    Folder f;
    Rig r(f);
    // before_key counts keys, and wait:N is not one of them. Here m and c are 1 and 2, the name is
    // 3 to 5, Enter is 6 and the first recorded key, Esc, is 7.
    r.type("m c \"rec\" Enter wait:2 Esc wait:2 Right \"o\" Ctrl-Z Esc");
    r.before_key(7, [&r] {
        EXPECT_EQ(mac_field(r), "REC     ");
        EXPECT_EQ(rtrim(r.cells(4, 2, 78)), "") << "prompt and hint are gone";
    });
    r.before_key(3, [&r] {
        EXPECT_EQ(r.cells(4, 40, 77), "(Press ^Z to terminate macro creation)");
    });
    EXPECT_EQ(r.run(), kStillWaiting);
    // Two seconds of waiting are stored as 3, and a key typed at once as 1. Right carries its
    // delay of 3 on the 0 record, and its 4Dh follows with 1. The Ctrl-Z is stored as the last
    // record, while the Esc typed after it is not.
    EXPECT_EQ(f.read("REC.MAC"), macro_bytes({{3, 0x1B}, {3, 0}, {1, 0x4D}, {1, 'o'}, {1, 0x1A}}));
    EXPECT_EQ(macro_mode, MACRO_NONE);
    EXPECT_EQ(mac_field(r), "        ");
    EXPECT_EQ(bar(r), "BACKUP RESTORE VERIFY LIST MACRO OPTIONS QUIT") << "Esc after Ctrl-Z still works";
}

TEST(MacroRecording, BreakStopsItWithTheKeysSoFar) {
    Folder f;
    Rig r(f);
    r.type("m c \"brk\" Enter Esc \"o\" Ctrl-C \"x\"");
    EXPECT_EQ(r.run(), kStillWaiting);
    // Neither the Ctrl-C nor a closing Ctrl-Z is in the file, so a recording ended by a break is
    // one that hands over to the keyboard when it is replayed.
    EXPECT_EQ(f.read("BRK.MAC"), macro_bytes({{1, 0x1B}, {1, 'o'}}));
    EXPECT_EQ(macro_mode, MACRO_NONE);
    EXPECT_EQ(mac_field(r), "        ");
    EXPECT_EQ(bar(r), "reWIND ERASE RESET") << "the loop resumed on the node of the break";
    EXPECT_EQ(status(r), "READY");
}

// The drive takes a minute over a rewind or an erase here; the key after it
// must not be replayed a minute late.
TEST(MacroRecording, TimeTheTapeTookIsLeftOutOfTheNextDelay) {
    Folder f;
    Rig r(f);
    r.type("m c \"tape\" Enter Esc o wait:2 w e \"y\" Enter Right Ctrl-Z");
    bool busy = false;
    // This runs after every write to the screen. The busy flag lets the minute pass only at the
    // write that completes the text; without it the clock would jump again at each write made
    // while the text stands there.
    r.fe_.on_screen_change = [&busy, &r](pc::Machine& m) {
        const bool now_busy = r.cells(21, 2, 18) == "Tape rewinding...";
        if (now_busy && !busy) m.clock().advance_us(60 * kSecond);
        busy = now_busy;
    };
    r.before_key(10, [&busy] { busy = false; });  // the erase's rewind says it again
    EXPECT_EQ(r.run(), kStillWaiting);
    // The 3 before w is the scripted wait of two seconds plus one, so idle time still counts. The
    // e after the rewind has a delay of 1; had the minute been counted, it would be about 61.
    EXPECT_EQ(f.read("TAPE.MAC"), macro_bytes({{1, 0x1B}, {1, 'o'}, {3, 'w'}, {1, 'e'}, {1, 'y'}, {1, 0x0D},
                                               {1, 0}, {1, 0x4D}, {1, 0x1A}}));
}

TEST(MacroRecording, NameIsCutToSevenAndANameDosRefusesIsSaid) {
    Folder f;
    {
        Rig r(f);
        // Eight letters are typed and seven are kept: the h is dropped both from the field and
        // from the name of the file.
        r.type("m c \"abcdefgh\" Enter");
        r.run();
        EXPECT_EQ(mac_field(r), "ABCDEFG ");
        EXPECT_EQ(macro_mode, MACRO_RECORDING);
    }
    EXPECT_TRUE(fs::exists(f.file("ABCDEFG.MAC")));
    Rig r(f);
    // An asterisk is a wildcard and cannot be part of the name of a file to create. The attempt
    // must leave no recording running, only the message and one bell.
    r.type("m c \"a*\" Enter");
    r.run();
    EXPECT_EQ(rtrim(r.cells(21, 2, 78)), "A*.MAC file cannot be created.");
    EXPECT_EQ(r.bells(), 1u);
    EXPECT_EQ(macro_mode, MACRO_NONE);
}

// The Mac field shows the name as given, without the ".MAC" put after it: a
// dot in a name's path is part of it.
TEST(MacroName, FieldShowsAllButTheExtensionAdded) {
    Folder f;
    {
        Rig r(f);
        r.type("m c \".\\rec\" Enter");
        EXPECT_EQ(r.run(), kStillWaiting);
        EXPECT_EQ(macro_mode, MACRO_RECORDING);
        EXPECT_EQ(mac_field(r), ".\\REC   ");
    }
    f.write("PLAY.MAC", macro_bytes({{1, 'o'}}));
    Rig r(f);
    // Playback is started here without run(), so the test itself builds the menu tables and sets
    // up the keyboard first.
    build_menu_tables();
    init_keyboard();
    ASSERT_EQ(macro_start_playback(".\\play"), 0);
    EXPECT_EQ(mac_field(r), ".\\PLAY  ");
    // A repaint writes the field anew, so the name has to come from what the program keeps and not
    // just from the cells written when playback began.
    paint_screen();
    EXPECT_EQ(mac_field(r), ".\\PLAY  ") << "the whole screen painted again";
}

// Replays `records` as a macro named `name` with get_key, as the menus do.
class Replay : public ::testing::Test {
protected:
    // Leaves the macro playing with no key read yet. No menu loop runs, so a test decides itself
    // when get_key or key_pressed is called.
    void start(std::initializer_list<Record> records, std::vector<uint8_t> tail = {}) {
        std::vector<uint8_t> bytes = macro_bytes(records);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        f.write("PLAY.MAC", bytes);
        build_menu_tables();
        init_keyboard();
        ASSERT_EQ(macro_start_playback("play"), 0);
    }
    // The key and the machine time get_key took.
    std::pair<uint8_t, int64_t> timed_key() {
        // The clock is virtual, so the difference is machine time and does not depend on how fast
        // the test itself runs.
        const int64_t t0 = r.m_.clock().now_us();
        const uint8_t k = get_key();
        return {k, r.m_.clock().now_us() - t0};
    }
    // Declared before the rig, which needs the folder when it is built. Members are destroyed in
    // reverse order, so the rig is gone before the folder is deleted.
    Folder f;
    Rig r{f};
};

TEST_F(Replay, KeysComeAfterTheirDelaysArrowsAsArrowsOtherExtendedKeysAsZero) {
    // Ten records give seven keys. The pairs 0, 4Dh and 0, 4Bh become one arrow key each, and 0,
    // 48h becomes a single 0. C1h comes back as 'A' (41h), without its top bit.
    start({{3, 'a'}, {3, 'b'}, {1, 0}, {1, 0x4D}, {1, 0}, {1, 0x4B}, {1, 0}, {1, 0x48}, {1, 0xC1}, {1, 0x1A}});
    EXPECT_EQ(mac_field(r), "PLAY    ");
    EXPECT_EQ(menu_nodes[0].selected, MACRO_ITEM);
    struct Expect {
        uint8_t key;
        // The wait depends on where in a second it starts. With a delay of 3, a start at 0.9 s
        // ends at the third tick after 2.1 s, and a start just after a tick takes almost 3 s. An
        // arrow waits for two records of 1, hence up to 2 s. The extra tenth is slack.
        int64_t min_us, max_us;
    };
    // A delay of n is waited until the clock's second has moved on n times.
    const Expect expect[] = {{'a', 2 * kSecond, 3 * kSecond + kSecond / 10},
                             {'b', 2 * kSecond, 3 * kSecond + kSecond / 10},
                             {KEY_RIGHT, 0, 2 * kSecond + kSecond / 10},
                             {KEY_LEFT, 0, 2 * kSecond + kSecond / 10},
                             {0, 0, 2 * kSecond + kSecond / 10},
                             {'A', 0, kSecond + kSecond / 10},
                             {KEY_CTRL_Z, 0, kSecond + kSecond / 10}};
    for (const Expect& e : expect) {
        const auto [key, took] = timed_key();
        EXPECT_EQ(key, e.key);
        EXPECT_GE(took, e.min_us) << "key " << int(e.key);
        EXPECT_LE(took, e.max_us) << "key " << int(e.key);
    }
    EXPECT_TRUE(r.fe_.waits.empty()) << "the keyboard was not asked";
    EXPECT_EQ(macro_mode, MACRO_PLAYING) << "a replayed Ctrl-Z is only a key";
}

TEST_F(Replay, FileWithoutCtrlZHandsOverToTheKeyboardWithinTheSameRead) {
    start({{1, 'a'}});
    r.type("\"z\"");
    EXPECT_EQ(get_key(), 'a');
    EXPECT_EQ(get_key(), 'z');
    // The first get_key is served from the file. The second finds the end of the file, ends the
    // macro and goes on to ask the keyboard, which makes the one wait.
    EXPECT_EQ(r.fe_.waits.size(), 1u);
    EXPECT_EQ(macro_mode, MACRO_NONE);
    EXPECT_EQ(mac_field(r), "        ");
}

TEST_F(Replay, KeyPressedCountsTheDelayDownAcrossCalls) {
    start({{3, 'k'}});
    EXPECT_EQ(key_pressed(), 0);
    for (int s = 1; s < 3; ++s) {
        r.m_.clock().advance_us(kSecond);
        EXPECT_EQ(key_pressed(), 0) << s << " s";
    }
    r.m_.clock().advance_us(kSecond);
    // key_pressed only reports that the key is due and does not take it: the get_key below still
    // returns the k.
    EXPECT_NE(key_pressed(), 0);
    const auto [key, took] = timed_key();
    EXPECT_EQ(key, 'k');
    EXPECT_LT(took, kSecond / 10) << "the delay was spent already";
    EXPECT_EQ(key_pressed(), 0) << "end of file: the keyboard answers, and has nothing";
    EXPECT_EQ(macro_mode, MACRO_NONE);
}

// A long operation polling for Esc while a macro plays: a Ctrl-C typed then
// stops the macro and marks the work interrupted.
TEST_F(Replay, BreakWhileAnOperationPollsStopsTheMacro) {
    // The delay is so long that no replayed key can be due, so what key_pressed does here comes
    // from the break alone.
    start({{1000, 'k'}});
    install_break_handler();
    interrupted = 0;
    // Pushed straight into the key buffer, because the scripted front end hands out keys only at a
    // blocking wait and key_pressed does not block.
    r.m_.keys().push(pc::key::kCtrlC);
    EXPECT_EQ(key_pressed(), 0);
    EXPECT_EQ(interrupted, 1);
    EXPECT_EQ(macro_mode, MACRO_NONE);
    EXPECT_EQ(mac_field(r), "        ");
}

TEST(ReplayBroken, FileWhoseSizeIsNotAMultipleOfFiveEndsAtItsBrokenRecord) {
    for (size_t extra = 1; extra <= 4; ++extra) {
        SCOPED_TRACE(extra);
        Folder f;
        Rig r(f);
        std::vector<uint8_t> bytes = macro_bytes({{1, 'a'}});
        // The start of a record with a delay of 2. With extra at 4 the delay is complete and only
        // the key is missing; even then nothing of it may be replayed, and the next key has to be
        // the typed z.
        const uint8_t broken[] = {2, 0, 0, 0};
        bytes.insert(bytes.end(), broken, broken + extra);
        f.write("PLAY.MAC", bytes);
        build_menu_tables();
        init_keyboard();
        ASSERT_EQ(macro_start_playback("PLAY"), 0);
        r.type("\"z\"");
        EXPECT_EQ(get_key(), 'a');
        EXPECT_EQ(get_key(), 'z');
        EXPECT_EQ(macro_mode, MACRO_NONE);
    }
}

// ---- From one run to the next ----

TEST(MacroRoundTrip, RecordedInOneRunReplayedInTheNextFromTheCommandLineAndByRun) {
    Folder f;
    {
        Rig r(f);
        // The first recorded Esc leads from the MACRO node back to the main bar. When the macro is
        // started from the command line, the program is at the main bar already and Esc does
        // nothing there, so the same file works from both starting points. The last Esc Esc "q"
        // comes after the Ctrl-Z and only ends this run.
        r.type("m c \"nightly\" Enter wait:2 Esc b f v \"daily\" Enter wait:2 Right Ctrl-Z Esc Esc \"q\"");
        EXPECT_EQ(r.run(), 0);
    }
    for (const char* how : {"command line", "MACRO RUN"}) {
        SCOPED_TRACE(how);
        // A new rig begins with the default settings, so DAILY can only come from the replayed
        // keys.
        Rig r(f);
        std::vector<std::string> args;
        if (how[0] == 'c') args.push_back("nightly");
        else r.type("m r \"nightly\" Enter");
        // Taken before the run, which empties the script as it goes. Each scripted key costs one
        // wait, and one more wait finds the script empty; a further one would mean that the macro
        // had asked the keyboard.
        const size_t typed = r.fe_.script.size();
        EXPECT_EQ(r.run(std::move(args)), kStillWaiting);
        EXPECT_EQ(r.fe_.waits.size(), typed + 1) << "the macro typed the rest";
        EXPECT_STREQ(settings.volume_name, "DAILY");
        EXPECT_EQ(bar(r), "DISK PATH SUB-DIR FILE VOL-NAME APPEND GO");
        EXPECT_EQ(highlighted(r), "APPEND");
        EXPECT_EQ(mac_field(r), "        ");
        EXPECT_EQ(macro_mode, MACRO_NONE);
    }
}

TEST(CommandLineMacro, NamesThatCannotBeOpenedAreSaidOnTheStartScreen) {
    struct Case {
        const char* arg;
        const char* message;
    };
    // The message shows no more than twelve characters of the name, so the arguments of 13 and 46
    // letters read the same in it.
    const Case cases[] = {
        {"nosuch", "NOSUCH.MAC file cannot be opened."},
        {"abcdefghijklm", "ABCDEFGHIJKL.MAC file cannot be opened."},
        {"abcdefghijklmnopqrstuvwxyz0123456789abcdefghij", "ABCDEFGHIJKL.MAC file cannot be opened."},
    };
    Folder f;
    // If one of the long names were cut to eight letters and opened, the q in this file would quit
    // the program and run() would return 0.
    f.write("ABCDEFGH.MAC", macro_bytes({{1, 'q'}}));  // what a cut name would find
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        Rig r(f);
        EXPECT_EQ(r.run({c.arg}), kStillWaiting);
        EXPECT_EQ(rtrim(r.cells(21, 2, 78)), c.message);
        EXPECT_EQ(rtrim(r.cells(15, 2, 78)), "For Intel 80286 or Above Class PC") << "after the title";
        EXPECT_EQ(r.bells(), 1u);
        EXPECT_EQ(mac_field(r), "        ");
        EXPECT_EQ(highlighted(r), "BACKUP");
    }
}

TEST(CommandLineMacro, TwelveCharactersGoToDosWhichCutsTheNameShort) {
    Folder f;
    f.write("ABCDEFGH.MAC", macro_bytes({{1, 'q'}}));
    Rig r(f);
    // DOS uses the first eight characters of a name, so ABCDEFGHIJKL.MAC opens ABCDEFGH.MAC.
    EXPECT_EQ(r.run({"abcdefghijkl"}), 0) << "the macro's q quit";
    EXPECT_TRUE(r.fe_.waits.empty());
}

// A Ctrl-C typed while a replayed key is waited for, however short its delay
// (a file that runs itself without delays would loop for good): the macro
// stops there and the keyboard has the menu. Had the o been replayed, the r
// would be RESET.
TEST(CommandLineMacro, BreakWhileAKeyIsReplayedGivesTheMenuBack) {
    for (const uint32_t delay : {1000u, 0u}) {
        SCOPED_TRACE(delay);
        Folder f;
        f.write("SLOW.MAC", macro_bytes({{delay, 'o'}, {1, 'q'}}));
        Rig r(f);
        // Pushed before the program starts, so the break is already in the buffer when the first
        // record is replayed, even with a delay of 0.
        r.m_.keys().push(pc::key::kCtrlC);
        r.type("r");
        EXPECT_EQ(r.run({"slow"}), kStillWaiting);
        EXPECT_EQ(bar(r), "FILE IMAGE");
        EXPECT_EQ(macro_mode, MACRO_NONE);
        EXPECT_EQ(mac_field(r), "        ");
    }
}

TEST(CommandLineMacro, EmptyArgumentIsNoMacro) {
    Folder f;
    Rig r(f);
    // The program does get an argument here, but an empty one, and it must not try to open a file
    // for it.
    EXPECT_EQ(r.run({""}), kStillWaiting);
    EXPECT_EQ(r.bells(), 0u);
    EXPECT_EQ(rtrim(r.cells(21, 2, 78)), "");
}

}  // namespace
