#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "dospc_version.h"
#include "host/launcher/launcher.h"
#include "pc/dos_api.h"
#include "tests/support/immutable_file.h"
#include "tests/support/test_dir.h"

namespace {

// What the stand-in programs below saw.
std::vector<std::string> g_argv;
// AX from each INT 16h read: the scan code in the high byte and the character in the low one.
std::vector<uint16_t> g_keys;
// Tells whether the program was entered at all. SetUp clears it once for each test and not for
// each launch, so in a table of refused runs one entry would fail the rows after it too.
bool g_called = false;

// INT 10h function 0Eh writes one character and moves the cursor on, so the text lands on the
// screen that --screen dumps.
void teletype(const char* s) {
    for (; *s; ++s) {
        Regs r;
        r.h.ah = 0x0E;
        r.h.al = static_cast<uint8_t>(*s);
        int86(0x10, r);
    }
}

int records_args(int argc, char** argv) {
    g_called = true;
    g_argv.assign(argv, argv + argc);
    // The status tells how many arguments arrived: 41 means the program's name alone.
    return 40 + argc;
}

int exits_through_dos(int, char**) {
    g_called = true;
    // Leaves through DOS instead of returning, so the status has to reach the launcher from inside
    // a call.
    dos_exit(5);
}

int writes_and_reads_keys(int, char**) {
    g_called = true;
    teletype("HI");
    // The loop has no way out of its own. INT 16h function 00h waits for a key, and when the
    // script has none left the run ends inside that call.
    for (;;) {
        Regs r;
        r.h.ah = 0x00;
        int86(0x16, r);
        g_keys.push_back(r.x.ax);
    }
}

int restarts(int, char**) {
    g_called = true;
    teletype("BYE");
    // 1234h at 0040:0072 is the BIOS flag for a warm boot, and FEh sent to port 64h makes the
    // keyboard controller reset the machine. The flag has to come first, since nothing after the
    // reset runs.
    poke(0x40, 0x72, 0x1234);
    outportb(0x64, 0xFE);
    // Would show as the exit status if the reset let the program go on; the test expects 0.
    return 99;
}

// A device's fault point that the run passes (the power goes) or never reaches
// (its note says so after the run).
int loses_power(int, char**) {
    g_called = true;
    pc::Machine& m = pc::current_machine();
    m.add_run_end_note([] { return std::string("fault at test point 9 not reached: 3 points"); });
    // An empty note must print no line: the test compares the output whole and finds only the
    // first note in it.
    m.add_run_end_note([] { return std::string(); });
    teletype("ON");
    // The program ends here, with ON already on the screen.
    m.power_off("test point 2 struck");
}

// Eight one-sector writes to the first SCSI disk (80h), keeping each AH.
std::vector<uint8_t> g_write_status;
int writes_eight_sectors(int, char**) {
    g_called = true;
    uint8_t sector[512] = {0xEE};
    for (uint8_t s = 1; s <= 8; ++s) {
        Regs r;
        r.h.ah = 0x03;
        r.h.al = 1;
        // INT 13h counts sectors from 1, and CH, the cylinder, stays 0. An s of 6 is therefore
        // sector 5 when counted from 0.
        r.x.cx = s;
        r.h.dl = 0x80;
        r.es_bx = sector;
        int86(0x13, r);
        // Not reached for a write during which the power goes, so that write leaves no status
        // behind.
        g_write_status.push_back(r.h.ah);
    }
    return 0;
}

namespace fs = std::filesystem;

// The newline that ends /proc/self/comm is cut off, so the text can stand inside a message.
std::string this_process() {
    std::string comm = read_file("/proc/self/comm");
    return "process " + std::to_string(getpid()) + " (" + comm.substr(0, comm.find('\n')) + ")";
}

// Whether another holder would be kept off the folder or file now (held
// shared or exclusive).
bool locked_against_others(const std::string& path) {
    // The open is a new one, so its lock conflicts even with locks held by this same process. A
    // path that cannot be opened counts as not held.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // An exclusive request is refused by a shared lock as well as by an exclusive one, and LOCK_NB
    // makes it answer at once instead of waiting. Only EWOULDBLOCK counts as held; another error
    // does not. If the lock is granted, the close gives it up again.
    const bool refused = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return refused;
}

// The folders a stand-in program finds held while it runs.
std::vector<std::string> g_probe;
// Filled in the order of g_probe, so the two lists are equal when every folder is held.
std::vector<std::string> g_found_locked;
int probes_locks(int, char**) {
    g_called = true;
    // Cleared here because SetUp does not do it.
    g_found_locked.clear();
    for (const std::string& p : g_probe)
        if (locked_against_others(p)) g_found_locked.push_back(p);
    return 0;
}

// INT 13h on floppy 00h: sector 1 read, then written back; each AH.
std::vector<uint8_t> g_floppy_status;
int reads_and_writes_the_floppy(int, char**) {
    g_called = true;
    uint8_t sector[512];
    // The read (02h) comes before the write (03h), so the write puts back the bytes just read.
    for (const uint8_t function : {0x02, 0x03}) {
        Regs r;
        r.h.ah = function;
        r.h.al = 1;
        r.x.cx = 1;
        r.h.dl = 0x00;
        r.es_bx = sector;
        int86(0x13, r);
        g_floppy_status.push_back(r.h.ah);
    }
    return 0;
}

struct Outcome {
    int status;
    std::string out, err;
};

// t has to come before keys_file, which is written into it. The empty script is used up at the
// first key a program asks for, so no test waits for someone to type.
struct Launcher : ::testing::Test {
    TempDir t;
    std::string keys_file = t.write("keys.txt", "");

    void SetUp() override {
        // Has to come before make_default_machine(), which would otherwise make its files in the
        // home of whoever runs the tests.
        setenv("DOSPC_HOME", (t / "home").c_str(), 1);
        make_default_machine();
        g_argv.clear();
        g_keys.clear();
        g_called = false;
    }

    // So that runs have no "made" lines to tell, unless a test asks for them.
    void make_default_machine() {
        // setup ends with this function and its locks with it; the launches that follow need the
        // same disk, tape and drive folder.
        host::MachineSetup setup;
        std::string error;
        int hidden = 0;
        ASSERT_TRUE(setup.check({}, error)) << error;
        ASSERT_TRUE(setup.build(error, hidden)) << error;
    }

    Outcome launch(host::Program p, std::vector<std::string> args, host::ProgramEntry entry) {
        // Everything is inserted before the pointers are taken, because argv points into these
        // strings and a vector that grows would move them. The program's name stands first, as in
        // a real argv.
        args.insert(args.begin(), host::program_name(p));
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        // Ends the array as C expects; it is not counted in the argc passed below, which is
        // args.size().
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = host::launcher_main(p, static_cast<int>(args.size()), argv.data(), entry);
        // Both captures have to be ended before the next launch, since gtest allows only one at a
        // time for each stream.
        std::string out = ::testing::internal::GetCapturedStdout();
        return {status, out, ::testing::internal::GetCapturedStderr()};
    }
};

TEST_F(Launcher, PassesTheArgumentsAndTheExitStatusOn) {
    Outcome r = launch(host::Program::Tapeutil, {"--keys", keys_file, "NIGHTLY", "--", "--x"}, records_args);
    // 40 plus the three arguments that arrive: the name, NIGHTLY and --x. The launcher keeps
    // --keys and its file for itself, and the -- too, which lets --x through as the program's own.
    EXPECT_EQ(r.status, 43);
    EXPECT_EQ(g_argv, (std::vector<std::string>{"TAPEUTIL", "NIGHTLY", "--x"}));
    r = launch(host::Program::Diskutil, {"--keys", keys_file}, exits_through_dos);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "");
}

TEST_F(Launcher, AUsedUpScriptStopsTheRunWith124AndTheScreenIsWritten) {
    const std::string keys = t.write("k.txt", "F1 \"ab\" Enter");
    Outcome r = launch(host::Program::Diskutil,
                   {"--keys", keys, "--screen", t / "s.txt", "--screen-attrs", t / "a.txt"}, writes_and_reads_keys);
    EXPECT_EQ(r.status, 124);
    // F1 has no character, so its low byte is 0. The quoted "ab" is typed as two keys, 1E61h and
    // 3062h, and Enter gives 0Dh with scan code 1Ch.
    EXPECT_EQ(g_keys, (std::vector<uint16_t>{0x3B00, 0x1E61, 0x3062, 0x1C0D}));
    // The dump has 25 rows, each ended by a newline and without its trailing blanks: HI and then
    // 24 empty rows.
    EXPECT_EQ(read_file(t / "s.txt"), "HI\n" + std::string(24, '\n'));
    // One hex byte for each cell; 07 is the usual light grey on black.
    EXPECT_EQ(read_file(t / "a.txt").substr(0, 6), "07 07 ");
    EXPECT_EQ(r.err, "diskutil: the key script is used up and the program waits for a key\n");
}

TEST_F(Launcher, ARestartEndsTheRunWithItsOwnLine) {
    Outcome r = launch(host::Program::Diskutil, {"--keys", keys_file, "--screen", t / "s.txt"}, restarts);
    // A restart is a regular end of the run, so the status is neither the program's 99 nor an
    // error.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "diskutil: the machine was restarted (warm boot flag 1234h)\n");
    EXPECT_EQ(read_file(t / "s.txt").substr(0, 4), "BYE\n");
}

TEST_F(Launcher, APowerLossEndsTheRunWithStatus4AndTheNotesFollow) {
    Outcome r = launch(host::Program::Diskutil, {"--keys", keys_file, "--screen", t / "s.txt"}, loses_power);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out,
              "diskutil: the machine lost its power: test point 2 struck\n"
              "diskutil: fault at test point 9 not reached: 3 points\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(t / "s.txt").substr(0, 3), "ON\n");
}

TEST_F(Launcher, DiskWriteFaultAndPowerOffStrikeTheirSector) {
    // 4 cylinders of 2 heads and 8 sectors make 64 sectors of 512 bytes, the 32 KB of the notice.
    const std::string disk = t / "d.img:4,2,8";
    g_write_status.clear();
    Outcome r = launch(host::Program::Diskutil,
                       {"--keys", keys_file, "--scsi-disk", disk, "--disk-write-fault", "3", "--disk-power-off", "6"},
                       writes_eight_sectors);
    EXPECT_EQ(r.status, 4);
    // The third write fails with CCh, a write fault, and the program carries on. Writes 4 and 5
    // succeed and the sixth takes the power with it, so there are five statuses and not eight.
    // Write 6 went to CL 6, which the message counts from 0 as sector 5.
    EXPECT_EQ(g_write_status, (std::vector<uint8_t>{0, 0, 0xCC, 0, 0}));
    EXPECT_EQ(r.out,
              "diskutil: the machine lost its power: power cut after disk write 6 (SCSI disk 0, sector 5)\n"
              "diskutil: made " + (t / "d.img") + ": 32 KB, blank\n");

    // SetUp does not clear this list, and it still holds the first run's statuses.
    g_write_status.clear();
    r = launch(host::Program::Diskutil, {"--keys", keys_file, "--scsi-disk", disk, "--disk-write-fault", "100"},
               writes_eight_sectors);
    // A fault number beyond the last write changes nothing in the run: it is only told afterwards,
    // 100 against the 8 sectors written. No "made" line appears this time, as the image is there
    // from the first run.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(g_write_status, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(r.out, "diskutil: fault at disk write 100 not reached: 8 sectors written\n");
}

TEST_F(Launcher, BadFilesAreOneLineNamingTheFileAndNothingRuns) {
    // 1 MB, while the geometry 100,64,32 given with it below needs 100 MB.
    const std::string short_disk = t.write("short.img", std::string(1024 * 1024, '\0'));
    const std::string odd_floppy = t.write("odd.img", std::string(1000, '\0'));
    const std::string bad_script = t.write("bad.txt", "F1\nEnter Frob\n");
    t.write("plain", "x");
    // A missing image would be made, but a link that leads nowhere is refused instead of having
    // its target made.
    std::filesystem::create_symlink(t / "gone.img", t / "dangling.img");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The rows about SCSI disks say "1 given" although they name none: the one counted is the
    // default machine's.
    const Case cases[] = {
        {{"--scsi-disk", t / "no/such/x.img"}, t / "no/such/x.img" + ": No such file or directory"},
        {{"--scsi-disk", t / "dangling.img"}, t / "dangling.img" + ": a link to a file that does not exist"},
        {{"--scsi-disk", short_disk + ":100,64,32"}, short_disk + ": image is shorter than its geometry"},
        {{"--bios-disk", "00=" + odd_floppy},
         odd_floppy + ": 1000 bytes is not the size of a floppy disk (give its geometry as FILE:C,H,S)"},
        {{"--bios-disk", "81=" + (t / "h.img")}, "--bios-disk 81: hard drives are numbered from 80 without gaps"},
        {{"--drive", "D=" + (t / "missing")}, t / "missing" + ": No such file or directory"},
        {{"--drive", "D=" + (t / "plain")}, t / "plain" + ": not a folder"},
        {{"--keys", bad_script}, bad_script + ": line 2: unknown key 'Frob'"},
        {{"--keys", t / "nokeys.txt"}, t / "nokeys.txt" + ": No such file or directory"},
        {{"--keys", t.path.string()}, t.path.string() + ": Is a directory"},
        {{"--screen", t / "no/dir/s.txt"}, t / "no/dir/s.txt" + ": No such file or directory"},
        {{"--bad-sector", "1:5"}, "--bad-sector 1:5: no SCSI disk 1 (1 given, numbered from 0)"},
        {{"--scsi-query-fail", "3"}, "--scsi-query-fail 3: no SCSI disk 3 (1 given, numbered from 0)"},
        {{"--unwritable-sector", "1:5"}, "--unwritable-sector 1:5: no SCSI disk 1 (1 given, numbered from 0)"},
        {{"--format-report", t / "no/dir/r.txt"}, t / "no/dir/r.txt" + ": No such file or directory"},
        {{"--dos-memory", "900"}, "--dos-memory 900: expected 1 to 640 (KB of free conventional memory)"},
        {{"--tape", t.path.string()}, t.path.string() + ": Is a directory"},
        {{"--keys", "/dev/null"}, "/dev/null: a device; a key script is a file, a FIFO or a pipe"},
        // Control characters in a name or a value stay on the line, in C form.
        {{"--drive", "D=" + (t / "no\nsuch\x1b[2J")}, t / "no\\nsuch\\x1b[2J" + ": No such file or directory"},
        {{"--dos-memory", "9\t"}, "--dos-memory 9\\t: expected 1 to 640 (KB of free conventional memory)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Rows that test --keys bring their own script; the others get the empty one, so that the
        // script is not what fails.
        if (c.args[0] != "--keys") args.insert(args.end(), {"--keys", keys_file});
        const Outcome r = launch(host::Program::Diskutil, args, records_args);
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1];
        // Compared whole, so a second line, or a control character that got through from a name,
        // fails here.
        EXPECT_EQ(r.err, "diskutil: " + c.message + "\n") << c.args[0] << " " << c.args[1];
        EXPECT_FALSE(g_called) << c.args[0];
    }
}

TEST_F(Launcher, AMissingImageWithAGeometryIsMadeAtItsSize) {
    const std::string scsi = t / "s.img", hard = t / "h.img", floppy = t / "f.img";
    const Outcome r = launch(host::Program::Diskutil,
                             {"--keys", keys_file, "--scsi-disk", scsi + ":30,16,63", "--bios-disk",
                              "80=" + hard + ":40,4,17", "--bios-disk", "00=" + floppy + ":40,2,9"},
                             records_args);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(g_called);
    // The image is its sectors and nothing more: 30 x 16 x 63 sectors of 512 bytes are 15,482,880
    // bytes.
    EXPECT_EQ(std::filesystem::file_size(scsi), 30u * 16 * 63 * 512);
    EXPECT_EQ(std::filesystem::file_size(hard), 40u * 4 * 17 * 512);
    EXPECT_EQ(std::filesystem::file_size(floppy), 40u * 2 * 9 * 512);
}

TEST_F(Launcher, HiddenHostEntriesAreCounted) {
    std::filesystem::create_directory(t / "c");
    t.write("c/GOOD.TXT", "x");
    t.write("c/a name that is too long.text", "x");
    const Outcome r = launch(host::Program::Diskutil, {"--keys", keys_file, "--drive", "C=" + (t / "c")}, records_args);
    // Only the long name is counted, as GOOD.TXT fits the 8.3 form. With a count of 1 the message
    // is in the singular.
    EXPECT_EQ(r.err, "diskutil: 1 host entry is hidden from DOS (names that are not DOS 8.3 names)\n");
}

// The driver options reach the machine: INT 13h 80h (drives), 83h (query), 02h (read).
TEST_F(Launcher, DiskDriverOptionsShapeTheDriver) {
    struct Case {
        std::vector<std::string> args;
        // Carry from function 80h, set when the driver does not answer; drives is then not
        // compared.
        bool query_carry;
        int drives;
        // Both are asked of drive 81h, the second SCSI disk. The last two rows have no driver to
        // answer, so both fail there whatever the disks are.
        bool disk1_query_carry, disk1_lba5_carry;
    };
    const std::string a = t / "a.img", b = t / "b.img";
    const Case cases[] = {
        {{"--scsi-disk", a, "--scsi-disk", b}, false, 2, false, false},
        {{"--scsi-disk", a, "--scsi-disk", b, "--scsi-query-fail", "1", "--bad-sector", "1:5"}, false, 2, true, true},
        {{"--scsi-disk", a, "--no-scsi-adapter"}, true, 0, true, true},
        {{"--scsi-disk", a, "--scsi-init-fail"}, true, 0, true, true},
    };
    for (const Case& c : cases) {
        // Goes around launcher_main: the options are parsed and the machine is built here, so that
        // the test itself can call INT 13h on it.
        host::LaunchOptions o;
        std::string error;
        ASSERT_TRUE(host::launcher_parse_options(c.args, o, error)) << error;
        int hidden = 0;
        host::MachineSetup setup;
        ASSERT_TRUE(setup.check(o, error)) << error;
        auto m = setup.build(error, hidden);
        ASSERT_TRUE(m) << error;
        // Makes this machine the one that int86() works on. Declared after m, it ends before the
        // machine does.
        pc::MachineScope scope(*m);
        Regs q;
        q.h.ah = 0x80;
        int86(0x13, q);
        EXPECT_EQ(q.x.cflag != 0, c.query_carry) << c.args.back();
        if (!c.query_carry) {
            EXPECT_EQ(q.h.dl, c.drives) << c.args.back();
        }
        Regs info;
        info.h.ah = 0x83;
        info.h.dl = 0x81;
        int86(0x13, info);
        EXPECT_EQ(info.x.cflag != 0, c.disk1_query_carry) << c.args.back();
        uint8_t sector[512];
        Regs rd;
        rd.h.ah = 0x02;
        rd.h.al = 1;
        // Cylinder 0 and head 0 with sectors counted from 1: CL 6 is the sector that --bad-sector
        // 1:5 names.
        rd.h.ch = 0;
        rd.h.cl = 6;  // LBA 5
        rd.h.dh = 0;
        rd.h.dl = 0x81;
        rd.es_bx = sector;
        int86(0x13, rd);
        EXPECT_EQ(rd.x.cflag != 0, c.disk1_lba5_carry) << c.args.back();
    }
}

// Everything is checked before anything is made: a refused run leaves the
// folder as it was and makes no default machine.
TEST_F(Launcher, ARefusedRunLeavesNoFileBehind) {
    // A folder apart from t, where SetUp has already made a default machine that would show in the
    // listing.
    TempDir w;
    // This home does not exist and lies inside w, so a default machine made by a refused run would
    // show up as an extra entry.
    setenv("DOSPC_HOME", (w / "home").c_str(), 1);
    const std::string keys = w.write("keys.txt", "");
    const std::string bad_keys = w.write("bad.txt", "Frob");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<std::string> nine_disks;
    for (int i = 0; i < 9; ++i) nine_disks.insert(nine_disks.end(), {"--scsi-disk", w / ("d" + std::to_string(i) + ".img")});
    // The rows with several options name a file the run could make before the option at fault, so
    // anything made too early stays behind and is seen. BIOS drives are taken before SCSI disks
    // whatever the order of the options: the a.img row blames BIOS drive 80 although --scsi-disk
    // stands first.
    const Case cases[] = {
        {{"--scsi-disk", w / "new.img:2000,255,63"}, w / "new.img" + ": more than 127 heads"},
        {nine_disks, "--scsi-disk: 9 SCSI disks given; the bus has room for 7 (the adapter takes the eighth id)"},
        {{"--scsi-disk", w / "d.img:-1,64,32"}, "--scsi-disk " + (w / "d.img:-1,64,32") + ": the geometry -1,64,32 is not C,H,S"},
        {{"--scsi-disk", w / "a.img", "--tape", "--mono"}, "--tape needs a FILE"},
        {{"--scsi-disk", w / "a.img", "--bad-sector", "1:5"}, "--bad-sector 1:5: no SCSI disk 1 (1 given, numbered from 0)"},
        {{"--bios-disk", "80=" + (w / "b.img"), "--drive", "D=" + (w / "missing")}, w / "missing" + ": No such file or directory"},
        {{"--bios-disk", "80=" + (w / "b.img"), "--screen", w / "no/s.txt"}, w / "no/s.txt" + ": No such file or directory"},
        {{"--format-report", w / "r.txt", "--drive", "D=" + (w / "missing")}, w / "missing" + ": No such file or directory"},
        {{"--scsi-disk", w / "a.img", "--bios-disk", "80=" + (w / "a.img")}, w / "a.img" + ": the same file as BIOS drive 80"},
        {{"--tape", w / "t.tap", "--bios-disk", "00=" + (w / "f.img"), "--keys", bad_keys}, bad_keys + ": line 1: unknown key 'Frob'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), "--keys") == args.end()) args.insert(args.end(), {"--keys", keys});
        const Outcome r = launch(host::Program::Diskutil, args, records_args);
        EXPECT_EQ(r.status, 2) << c.message;
        // Only the start is compared here; 10 is the length of "diskutil: ".
        EXPECT_EQ(r.err.substr(0, 10 + c.message.size()), "diskutil: " + c.message) << r.err;
        EXPECT_FALSE(g_called) << c.message;
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(w.path)) left.push_back(e.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"bad.txt", "keys.txt"})) << c.message;
    }
}

// The same file twice in one machine, whatever its names.
TEST_F(Launcher, TheSameFileTwiceIsRefused) {
    const std::string e = t.write("e.img", std::string(1 << 20, '\0'));
    std::filesystem::create_symlink(e, t / "link.img");
    // Gives e.img a second path through a linked folder, beside the direct link above.
    std::filesystem::create_directory_symlink(t.path, t / "here");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The file is blamed under the name it has in the later option, and the earlier one is shown
    // in brackets, so both spellings can be found on the command line.
    const Case cases[] = {
        {{"--scsi-disk", e, "--scsi-disk", e}, e + ": the same file as SCSI disk 0 (" + e + "), given twice"},
        {{"--scsi-disk", e, "--scsi-disk", t / "link.img"}, t / "link.img" + ": the same file as SCSI disk 0 (" + e + "), given twice"},
        {{"--bios-disk", "80=" + (t / "here/e.img"), "--scsi-disk", e},
         e + ": the same file as BIOS drive 80 (" + (t / "here/e.img") + "), given twice"},
        {{"--scsi-disk", e, "--tape", t / "link.img"}, t / "link.img" + ": the same file as SCSI disk 0 (" + e + "), given twice"},
        {{"--scsi-disk", e, "--screen", e}, e + ": the same file as SCSI disk 0 (" + e + "), given twice"},
        {{"--scsi-disk", t / "n.img", "--scsi-disk", t.path.string() + "/./n.img"},
         t.path.string() + "/./n.img: the same file as SCSI disk 0 (" + (t / "n.img") + "), given twice"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--keys", keys_file});
        const Outcome r = launch(host::Program::Diskutil, args, records_args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, "diskutil: " + c.message + "\n");
    }
    // Neither spelling of n.img existed in the last row, so the two could not be matched by inode,
    // and the refusal came before the file was made.
    EXPECT_FALSE(std::filesystem::exists(t / "n.img"));
}

// An image or tape another launcher holds is refused with the holder's
// process; here the test itself holds the lock.
TEST_F(Launcher, AFileInUseIsRefusedWithTheProcessThatHoldsIt) {
    std::string comm = read_file("/proc/self/comm");
    comm = comm.substr(0, comm.find('\n'));
    const std::string who = "process " + std::to_string(getpid()) + " (" + comm + ")";
    // The size of a 1440 KB floppy, which the launcher knows without being given a geometry.
    const std::string floppy = t.write("f.img", std::string(1474560, '\0'));
    // The command names no SCSI disk and no tape, so the default machine's two files are in use
    // beside the floppy. Each run thus needs all three, and one at a time is locked.
    for (const std::string& file : {t / "home/scsi0.img", t / "home/tape.tap", floppy}) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0) << file;
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        const Outcome r = launch(host::Program::Diskutil, {"--keys", keys_file, "--bios-disk", "00=" + floppy}, records_args);
        ::close(fd);
        EXPECT_EQ(r.status, 2) << file;
        EXPECT_EQ(r.err, "diskutil: " + file + ": in use by " + who + ", which holds it locked\n");
        EXPECT_FALSE(g_called);
    }
    // With the lock gone, the run goes ahead.
    EXPECT_EQ(launch(host::Program::Diskutil, {"--keys", keys_file, "--bios-disk", "00=" + floppy}, records_args).status, 41);
}

// A file the launcher makes is told in one line after the run, so a typing
// error in a name does not pass unseen; an image of 0 bytes is grown only so.
TEST_F(Launcher, EveryFileMadeIsToldAfterTheRun) {
    const std::string empty = t.write("empty.img", "");
    const std::string made = t / "nwe.img";
    const Outcome r = launch(host::Program::Diskutil,
                             {"--keys", keys_file, "--scsi-disk", empty, "--scsi-disk", made + ":30,16,63", "--tape",
                              t / "t.tap", "--bios-disk", "00=" + (t / "a.img")},
                             records_args);
    EXPECT_EQ(r.status, 43 - 2);
    // The notices follow the kind of device and not the command line: the BIOS image first, then
    // the SCSI disks, then the tape. 15120 KB is 30 x 16 x 63 sectors of half a KB; the floppy
    // without a geometry gets 1440 KB and the empty SCSI image 100 MB.
    EXPECT_EQ(r.out,
              "diskutil: made " + (t / "a.img") + ": 1440 KB, blank\n"
              "diskutil: made " + empty + ": 100 MB, blank (it held 0 bytes)\n"
              "diskutil: made " + made + ": 15120 KB, blank\n"
              "diskutil: made " + (t / "t.tap") + ": a blank tape\n");
    EXPECT_EQ(std::filesystem::file_size(empty), 100u << 20);
    // The files are all there now, so there is nothing to tell, and the image made with a geometry
    // is accepted without one.
    const Outcome again = launch(host::Program::Diskutil,
                                 {"--keys", keys_file, "--scsi-disk", empty, "--scsi-disk", made, "--tape", t / "t.tap"},
                                 records_args);
    EXPECT_EQ(again.out, "");
}

// "-" puts a screen dump on standard output; the launcher's own lines then go
// to standard error, so the dump stays clean.
TEST_F(Launcher, ScreenDumpsToStandardOutput) {
    const Outcome r = launch(host::Program::Diskutil,
                             {"--keys", keys_file, "--screen", "-", "--screen-attrs", "-", "--tape", t / "new.tap"},
                             writes_and_reads_keys);
    EXPECT_EQ(r.status, 124);
    ASSERT_GE(r.out.size(), 30u);
    // The text comes first and the attributes follow in the same stream: after HI and its 25
    // newlines the first cell's 07 begins.
    EXPECT_EQ(r.out.substr(0, 30), "HI\n" + std::string(24, '\n') + "07 ");
    // 25 rows of text and 25 of attributes. A launcher line that strayed into this stream would
    // make it more.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 50);
    EXPECT_NE(r.err.find("diskutil: made " + (t / "new.tap") + ": a blank tape\n"), std::string::npos) << r.err;
}

TEST_F(Launcher, AKeyScriptIsReadUpTo16MB) {
    // One byte over the limit; the script further down has exactly 16 MB and passes. Blanks hold
    // no keys, so only the size can be at fault.
    const std::string too_big = t.write("too_big.txt", std::string((16u << 20) + 1, ' '));
    const Outcome r = launch(host::Program::Diskutil, {"--keys", too_big}, records_args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "diskutil: " + too_big + ": more than 16 MB, too long for a key script\n");
    const std::string big = t.write("big.txt", std::string(16u << 20, ' '));
    EXPECT_EQ(launch(host::Program::Diskutil, {"--keys", big}, records_args).status, 41);
}

// A FIFO without a writer would hold the run up before the checks behind it:
// the script is opened last, so a bad option is told without waiting.
TEST_F(Launcher, AKeyScriptIsOpenedAfterEveryOtherCheck) {
    const std::string fifo = t / "keys.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> stop{false}, opened{false};
    std::thread writer([&] {  // lets a reader that opened the FIFO go on, and says it did
        while (!stop) {
            // With O_NONBLOCK, opening a FIFO for writing fails as long as nobody has it open for
            // reading. An open that succeeds therefore proves that the launcher had opened the
            // script.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const Outcome r = launch(host::Program::Diskutil, {"--keys", fifo, "--screen", t / "no/dir/s.txt"}, records_args);
    stop = true;
    // Joined before opened is read, so that the thread's last attempt is counted.
    writer.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "diskutil: " + (t / "no/dir/s.txt") + ": No such file or directory\n");
    EXPECT_FALSE(opened);
}

// A pipe (what a shell's <(...) gives) and a FIFO are read as scripts.
TEST_F(Launcher, KeyScriptsComeFromPipesAndFifos) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Two bytes fit in the pipe's buffer, so this does not wait for a reader. Closing the writing
    // end afterwards is what gives the launcher its end of file.
    ASSERT_EQ(::write(p[1], "F1", 2), 2);
    ::close(p[1]);
    Outcome r = launch(host::Program::Diskutil, {"--keys", "/dev/fd/" + std::to_string(p[0])}, writes_and_reads_keys);
    ::close(p[0]);
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_EQ(g_keys, (std::vector<uint16_t>{0x3B00}));

    const std::string fifo = t / "keys.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO waits until the other end is opened too, so the writer needs a thread of its
    // own while the launcher reads in this one.
    std::thread writer([&] { std::ofstream(fifo) << "Enter"; });
    // The keys from the pipe are still in the list, as SetUp clears it only once for each test.
    g_keys.clear();
    r = launch(host::Program::Diskutil, {"--keys", fifo}, writes_and_reads_keys);
    writer.join();
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_EQ(g_keys, (std::vector<uint16_t>{0x1C0D}));
}

// Another run's DOS drive folder, under any name, or one inside the other,
// is refused before anything is made; here another setup in this process
// holds the first run's locks.
TEST_F(Launcher, ADriveFolderAnotherRunHoldsIsRefused) {
    const std::string x = t / "x", sub = t / "x/sub", drive_c = t / "home/drive_c";
    fs::create_directories(sub);
    fs::create_directory_symlink(x, t / "link");
    const std::string in_use = "in use by " + this_process() + ", which holds it locked";
    const auto real = [](const std::string& p) { return fs::canonical(p).string(); };
    // A machine of its own files but for the folders named.
    const auto machine = [&](const std::string& name, std::vector<std::string> drives) {
        // Each side gets a disk and a tape of its own, so that only a folder can be in conflict.
        // Without them both sides would use the default machine's files and be refused for those.
        drives.insert(drives.end(), {"--scsi-disk", t / (name + ".img"), "--tape", t / (name + ".tap")});
        // Where a row gives no C: itself, C: gets a folder of its own too, which keeps the default
        // machine's drive C: out of the case. The only C: that the rows name is x, so looking for
        // that one text is enough.
        if (std::find(drives.begin(), drives.end(), "C=" + x) == drives.end())
            drives.insert(drives.end(), {"--drive", "C=" + (t / name)});
        return drives;
    };
    const auto holds = [&](std::vector<std::string> drives) { return machine("first", drives); };
    const auto own = [&](std::vector<std::string> drives) { return machine("own", drives); };
    // Folders for drives must exist before a run; the images need not.
    fs::create_directories(t / "first");
    fs::create_directories(t / "own");
    struct Case {
        const char* what;
        std::vector<std::string> held, asked;
        std::string refusal;
    };
    // An empty held list stands for the default machine, whose drive C: is then the folder held.
    // The last row turns this round: its asking side names no drive and so falls back on that same
    // folder.
    const Case cases[] = {
        {"the same folder", holds({"--drive", "D=" + x}), own({"--drive", "D=" + x}), x + ": " + in_use},
        {"as another letter", holds({"--drive", "D=" + x}), own({"--drive", "E=" + x}), x + ": " + in_use},
        {"through a link", holds({"--drive", "D=" + x}), own({"--drive", "E=" + (t / "link")}), t / "link" + ": " + in_use},
        {"inside the other's", holds({"--drive", "C=" + x}), own({"--drive", "D=" + sub}),
         sub + ": inside " + real(x) + ", " + in_use},
        {"around the other's", holds({"--drive", "D=" + sub}), own({"--drive", "C=" + x}),
         x + ": " + real(sub) + " inside it is " + in_use},
        {"the default machine's drive C:", {}, own({"--drive", "D=" + drive_c}), drive_c + ": " + in_use},
        {"around the default machine's drive C:", {}, own({"--drive", "D=" + (t / "home")}),
         t / "home" + ": " + real(drive_c) + " inside it is " + in_use},
        {"drive C: of the default machine held", holds({"--drive", "D=" + drive_c}),
         {"--scsi-disk", t / "own.img", "--tape", t / "own.tap"}, drive_c + ": " + in_use},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        host::LaunchOptions held;
        std::string error;
        ASSERT_TRUE(host::launcher_parse_options(k.held, held, error)) << error;
        host::MachineSetup first;
        // check() already takes the locks, without build(), and they last as long as first, which
        // ends with each row.
        ASSERT_TRUE(first.check(held, error)) << error;
        std::vector<std::string> args = k.asked;
        args.insert(args.end(), {"--keys", keys_file});
        const Outcome r = launch(host::Program::Tapeutil, args, records_args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tapeutil: " + k.refusal + "\n");
        EXPECT_FALSE(g_called);
        // A refusal after the images were made would leave these behind.
        EXPECT_FALSE(fs::exists(t / "own.img"));
        EXPECT_FALSE(fs::exists(t / "own.tap"));
    }
}

// A bind mount shows the same folder under another path: found by its inode.
TEST_F(Launcher, ADriveFolderSeenThroughABindMountIsTheSameFolder) {
    const std::string x = t / "x", bound = t / "bound";
    fs::create_directories(x);
    fs::create_directories(bound);
    // Mounting needs rights that an ordinary user lacks, so the test is skipped where it fails.
    if (::mount(x.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    // Unmounts when the test body ends, also after a failed ASSERT, and so before the fixture's
    // temporary folder is removed.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{bound};
    host::LaunchOptions held;
    std::string error;
    ASSERT_TRUE(host::launcher_parse_options({"--drive", "D=" + x}, held, error)) << error;
    host::MachineSetup first;
    ASSERT_TRUE(first.check(held, error)) << error;
    // Resolving links does not help here, as the canonical path of a bind mount is its own path
    // and not that of x.
    const Outcome r = launch(host::Program::Tapeutil,
                             {"--keys", keys_file, "--scsi-disk", t / "own.img", "--tape", t / "own.tap", "--drive",
                              "C=" + bound},
                             records_args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tapeutil: " + bound + ": in use by " + this_process() + ", which holds it locked\n");
}

// Within one machine, one folder may serve several letters or sit inside
// another: one DOS serves them all. Every folder is held while the program
// runs, the default machine's drive C: too, from a first run that makes it.
TEST_F(Launcher, OneMachinesFoldersAreHeldForTheWholeRun) {
    const std::string x = t / "x", sub = t / "x/sub";
    fs::create_directories(sub);
    g_probe = {x, sub};
    // x serves both C: and D:, and the folder inside it serves E: and, spelled with a /./, F:.
    // None of this may count as a conflict, since one run holds them all.
    Outcome r = launch(host::Program::Tapeutil,
                       {"--keys", keys_file, "--drive", "C=" + x, "--drive", "D=" + x, "--drive", "E=" + sub, "--drive",
                        "F=" + (t / "x/./sub"), "--scsi-disk", t / "own.img"},
                       probes_locks);
    EXPECT_EQ(r.status, 0) << r.err;
    // Each folder is found held by a separate open, so the locks are still there while the program
    // runs and not just during the checks.
    EXPECT_EQ(g_found_locked, g_probe);

    // A home that does not exist yet, so the run has to make drive_c before it can hold it.
    setenv("DOSPC_HOME", (t / "fresh").c_str(), 1);
    // The home itself is found held as well: the folders above a drive folder are locked shared,
    // which is enough to refuse the probe's exclusive lock.
    g_probe = {t / "fresh/drive_c", t / "fresh"};
    r = launch(host::Program::Tapeutil, {"--keys", keys_file}, probes_locks);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(g_found_locked, g_probe);
    EXPECT_FALSE(locked_against_others(t / "fresh/drive_c"));  // the run is over
}

// A disk image or a tape with a second name is written in place, so a run
// would change it under that name too (a snapshot made with cp -al, say).
TEST_F(Launcher, AnImageOrTapeWithMoreThanOneLinkIsRefused) {
    const std::string disk = t.write("d.img", std::string(1 << 20, '\0'));
    const std::string tape = t.write("t.tap", "");
    fs::create_hard_link(disk, t / "snapshot.img");
    fs::create_hard_link(tape, t / "snapshot.tap");
    // The expected command has no quotes, so this only suits paths made of characters a shell
    // leaves alone.
    const auto refusal = [](const std::string& f) {
        return f + ": has 2 hard links, and writing it would change it under its other names too; give it a file "
                   "of its own: cp " + f + " " + f + ".own && mv " + f + ".own " + f;
    };
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--scsi-disk", disk}, refusal(disk)},
        {{"--bios-disk", "80=" + disk}, refusal(disk)},
        {{"--tape", tape}, refusal(tape)},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--keys", keys_file});
        const Outcome r = launch(host::Program::Tapeutil, a, records_args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tapeutil: " + message + "\n");
        EXPECT_FALSE(g_called);
    }
    // A write-protected cartridge is never written.
    EXPECT_EQ(launch(host::Program::Tapeutil, {"--keys", keys_file, "--tape", tape, "--tape-readonly"}, records_args).status,
              41);
}

// An immutable image (chattr +i) refuses even root a write: it is used read-only.
TEST_F(Launcher, AnImageThatMayNotBeWrittenIsUsedReadOnly) {
    const std::string floppy = t.write("f.img", std::string(1474560, '\0'));
    // Comes after the write above: once the file is immutable, it can no longer be filled.
    const ImmutableFile immutable(floppy);
    if (!immutable.set()) GTEST_SKIP() << "chattr +i does not work on this file system";
    g_floppy_status.clear();
    const Outcome r = launch(host::Program::Tapeutil, {"--keys", keys_file, "--bios-disk", "00=" + floppy},
                             reads_and_writes_the_floppy);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(g_floppy_status, (std::vector<uint8_t>{0x00, 0x03}));  // read done; write protected
}

// A BIOS image's tail beyond its last whole cylinder is never read or
// written: one line after the run's other notices says so.
TEST_F(Launcher, AnImagesTailPastTheLastCylinderIsTold) {
    // 80 cylinders of 2 heads and 18 sectors are 1,474,560 bytes; the 100 bytes beyond are the
    // tail.
    const std::string floppy = t.write("f.img", std::string(1474560 + 100, '\0'));
    // The tail of 51,323 bytes is longer than a cylinder of 4 x 17 x 512 = 34,816 bytes. As the
    // geometry is given as 40 cylinders, it still counts as tail and not as a 41st cylinder.
    const std::string hard = t.write("h.img", std::string(40 * 4 * 17 * 512 + 51323, '\0'));
    // One byte over 20 MB, for the wording in the singular.
    const std::string one = t.write("one.img", std::string((20u << 20) + 1, '\0'));
    // Ends exactly at its last cylinder, so no line may speak of it.
    const std::string exact = t.write("x.img", std::string(1474560, '\0'));
    const Outcome r = launch(host::Program::Tapeutil,
                             {"--keys", keys_file, "--bios-disk", "00=" + floppy, "--bios-disk", "01=" + exact,
                              "--bios-disk", "80=" + hard + ":40,4,17", "--bios-disk", "81=" + one, "--tape",
                              t / "new.tap"},
                             records_args);
    EXPECT_EQ(r.status, 41);
    // The line about the file made comes first and then the tails in the order of the drives.
    // Drive 01 is not in the list.
    EXPECT_EQ(r.out,
              "tapeutil: made " + (t / "new.tap") + ": a blank tape\n"
              "tapeutil: " + floppy + ": the last 100 bytes lie past cylinder 80 and are not reached\n"
              "tapeutil: " + hard + ": the last 51,323 bytes lie past cylinder 40 and are not reached\n"
              "tapeutil: " + one + ": the last byte lies past cylinder 20 and is not reached\n");
}

TEST_F(Launcher, HelpAndVersion) {
    for (const char* h : {"-h", "--help"}) {
        const Outcome r = launch(host::Program::Diskutil, {h}, records_args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, host::launcher_usage(host::Program::Diskutil)) << h;
    }
    const Outcome v = launch(host::Program::Tapeutil, {"--version"}, records_args);
    EXPECT_EQ(v.out, std::string("tapeutil ") + dospc::kVersion + "\n");
    // SetUp cleared the flag before the first launch, so this speaks for the two help runs as
    // well.
    EXPECT_FALSE(g_called);
}

}  // namespace
