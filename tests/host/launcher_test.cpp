#include <gtest/gtest.h>

#include <cstdlib>

#include "host/launcher/launcher.h"
#include "pc/dos_api.h"
#include "test_dir.h"

namespace {

// What the stand-in programs below saw.
std::vector<std::string> g_argv;
std::vector<uint16_t> g_keys;
bool g_called = false;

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
    return 40 + argc;
}

int exits_through_dos(int, char**) {
    g_called = true;
    dos_exit(5);
}

int writes_and_reads_keys(int, char**) {
    g_called = true;
    teletype("HI");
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
    poke(0x40, 0x72, 0x1234);
    outportb(0x64, 0xFE);
    return 99;
}

// A device's fault point that the run passes (the power goes) or never reaches
// (its note says so after the run).
int loses_power(int, char**) {
    g_called = true;
    pc::Machine& m = pc::current_machine();
    m.add_run_end_note([] { return std::string("fault at test point 9 not reached: 3 points"); });
    m.add_run_end_note([] { return std::string(); });
    teletype("ON");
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
        r.x.cx = s;
        r.h.dl = 0x80;
        r.es_bx = sector;
        int86(0x13, r);
        g_write_status.push_back(r.h.ah);
    }
    return 0;
}

struct Outcome {
    int status;
    std::string out, err;
};

struct Launcher : ::testing::Test {
    TempDir t;
    std::string keys_file = t.write("keys.txt", "");

    void SetUp() override {
        setenv("DOSPC_HOME", (t / "home").c_str(), 1);
        g_argv.clear();
        g_keys.clear();
        g_called = false;
    }

    Outcome launch(host::Program p, std::vector<std::string> args, host::ProgramEntry entry) {
        args.insert(args.begin(), host::program_name(p));
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = host::launcher_main(p, static_cast<int>(args.size()), argv.data(), entry);
        std::string out = ::testing::internal::GetCapturedStdout();
        return {status, out, ::testing::internal::GetCapturedStderr()};
    }
};

TEST_F(Launcher, PassesTheArgumentsAndTheExitStatusOn) {
    Outcome r = launch(host::Program::Tapeutil, {"--keys", keys_file, "NIGHTLY", "--", "--x"}, records_args);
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
    EXPECT_EQ(g_keys, (std::vector<uint16_t>{0x3B00, 0x1E61, 0x3062, 0x1C0D}));
    EXPECT_EQ(read_file(t / "s.txt"), "HI\n" + std::string(24, '\n'));
    EXPECT_EQ(read_file(t / "a.txt").substr(0, 6), "07 07 ");
    EXPECT_EQ(r.err, "diskutil: the key script is used up and the program waits for a key\n");
}

TEST_F(Launcher, ARestartEndsTheRunWithItsOwnLine) {
    Outcome r = launch(host::Program::Diskutil, {"--keys", keys_file, "--screen", t / "s.txt"}, restarts);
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
    const std::string disk = t / "d.img:4,2,8";
    g_write_status.clear();
    Outcome r = launch(host::Program::Diskutil,
                       {"--keys", keys_file, "--scsi-disk", disk, "--disk-write-fault", "3", "--disk-power-off", "6"},
                       writes_eight_sectors);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(g_write_status, (std::vector<uint8_t>{0, 0, 0xCC, 0, 0}));
    EXPECT_EQ(r.out, "diskutil: the machine lost its power: power cut after disk write 6 (SCSI disk 0, sector 5)\n");

    g_write_status.clear();
    r = launch(host::Program::Diskutil, {"--keys", keys_file, "--scsi-disk", disk, "--disk-write-fault", "100"},
               writes_eight_sectors);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(g_write_status, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(r.out, "diskutil: fault at disk write 100 not reached: 8 sectors written\n");
}

TEST_F(Launcher, BadFilesAreOneLineNamingTheFileAndNothingRuns) {
    const std::string short_disk = t.write("short.img", std::string(1024 * 1024, '\0'));
    const std::string odd_floppy = t.write("odd.img", std::string(1000, '\0'));
    const std::string bad_script = t.write("bad.txt", "F1\nEnter Frob\n");
    t.write("plain", "x");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--scsi-disk", t / "no/such/x.img"}, t / "no/such/x.img" + ": No such file or directory"},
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
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        if (c.args[0] != "--keys") args.insert(args.end(), {"--keys", keys_file});
        const Outcome r = launch(host::Program::Diskutil, args, records_args);
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1];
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
    EXPECT_EQ(std::filesystem::file_size(scsi), 30u * 16 * 63 * 512);
    EXPECT_EQ(std::filesystem::file_size(hard), 40u * 4 * 17 * 512);
    EXPECT_EQ(std::filesystem::file_size(floppy), 40u * 2 * 9 * 512);
}

TEST_F(Launcher, HiddenHostEntriesAreCounted) {
    std::filesystem::create_directory(t / "c");
    t.write("c/GOOD.TXT", "x");
    t.write("c/a name that is too long.text", "x");
    const Outcome r = launch(host::Program::Diskutil, {"--keys", keys_file, "--drive", "C=" + (t / "c")}, records_args);
    EXPECT_EQ(r.err, "diskutil: 1 host entry is hidden from DOS (names that are not DOS 8.3 names)\n");
}

// The driver options reach the machine: INT 13h 80h (drives), 83h (query), 02h (read).
TEST_F(Launcher, DiskDriverOptionsShapeTheDriver) {
    struct Case {
        std::vector<std::string> args;
        bool query_carry;
        int drives;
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
        host::LaunchOptions o;
        std::string error;
        ASSERT_TRUE(host::launcher_parse_options(c.args, o, error)) << error;
        int hidden = 0;
        auto m = host::launcher_build_machine(o, error, hidden);
        ASSERT_TRUE(m) << error;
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
        rd.h.ch = 0;
        rd.h.cl = 6;  // LBA 5
        rd.h.dh = 0;
        rd.h.dl = 0x81;
        rd.es_bx = sector;
        int86(0x13, rd);
        EXPECT_EQ(rd.x.cflag != 0, c.disk1_lba5_carry) << c.args.back();
    }
}

}  // namespace
