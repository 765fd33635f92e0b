/*
 * Checks the launcher's command-line parser by comparing the options it stores, and the exact text
 * it reports, against literal values. A test line is split into words and handed to
 * host::launcher_parse_options, which fills a LaunchOptions and an error string. The accepting
 * tests go through a helper that expects success and returns the options, while the rejecting test
 * calls the parser directly and compares the message in full. A final test searches the usage text
 * for option names. Parses share no options object, but the time zone set in the time test stays
 * set for the rest of the process.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "host/launcher/options.h"

namespace {

// Splits on runs of whitespace only and knows no quoting, so an argument in a test line cannot
// contain a space. An empty line gives an empty vector, and no program name is put in front.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The expectation is non-fatal because gtest's ASSERT macros need a function that returns void.
// After a refused line the caller still gets the options object, so a later .at() may throw and
// add a second failure to the one that shows the parser's error.
host::LaunchOptions parse(const std::string& line) {
    host::LaunchOptions o;
    std::string error;
    EXPECT_TRUE(host::launcher_parse_options(words(line), o, error)) << line << ": " << error;
    return o;
}

// Gives geometry as text so that an absent one compares as "-" instead of an empty optional being
// dereferenced, and a mismatch prints readably.
std::string chs(const std::optional<formats::Chs>& g) {
    if (!g) return "-";
    return std::to_string(g->cylinders) + "," + std::to_string(g->heads) + "," + std::to_string(g->sectors);
}

// A word that is an option is never taken as the value of the one before it.
TEST(Options, AMissingValueIsNotTakenFromTheNextOption) {
    // An equals sign binds whatever follows it, even a word spelled like an option. Without it,
    // "--tape --mono" is refused, as the table of bad options shows.
    EXPECT_EQ(parse("--tape=--mono").tape, "--mono");
    EXPECT_FALSE(parse("--tape=--mono").mono);
    // A lone dash counts as a value, not as an option.
    EXPECT_EQ(parse("--screen - --screen-attrs -").screen_attrs_file, "-");
    // A leading dash alone does not make a word an option: "-odd.img" is no known option, so it is
    // accepted as the file name.
    EXPECT_EQ(parse("--scsi-query-fail 0 --scsi-disk -odd.img").scsi_disks.at(0).path, "-odd.img");
    // Asking for help or the version is a successful parse that sets a flag; the helper would
    // report a failure if the parser returned false here.
    EXPECT_TRUE(parse("-h").help);
    EXPECT_TRUE(parse("--version").version);
    // After a bare "--" the words belong to the program, so "-h" is passed on.
    EXPECT_EQ(parse("-- -h").program_args, (std::vector<std::string>{"-h"}));
}

TEST(Options, MachineOptionsAreTaken) {
    const host::LaunchOptions o = parse(
        "--scsi-disk a.img --scsi-disk b.img:10,4,17 --bios-disk 00=f.img --bios-disk 80=h.img:20,64,32 "
        "--drive d=/tmp/dd --drive=E=/tmp/ee --tape t.tap --dos-memory 512 --mono NIGHTLY -- --not-an-option");
    // Fatal on purpose: the indexing below would read past the end of the vector if fewer disks
    // had been stored.
    ASSERT_EQ(o.scsi_disks.size(), 2u);
    EXPECT_EQ(o.scsi_disks[0].path, "a.img");
    EXPECT_EQ(chs(o.scsi_disks[1].geometry), "10,4,17");
    ASSERT_EQ(o.bios_disks.size(), 2u);
    // Drive numbers are read as hex, so "80" is stored under key 0x80 (128), not 80.
    EXPECT_EQ(o.bios_disks.at(0x00).path, "f.img");
    EXPECT_EQ(chs(o.bios_disks.at(0x80).geometry), "20,64,32");
    // The drive letter is folded to upper case, so "d=/tmp/dd" is found under 'D'. In
    // "--drive=E=/tmp/ee" the first equals sign ends the option name and the second separates
    // letter from directory.
    EXPECT_EQ(o.drives.at('D'), "/tmp/dd");
    EXPECT_EQ(o.drives.at('E'), "/tmp/ee");
    EXPECT_EQ(o.tape, "t.tap");
    EXPECT_EQ(o.dos_memory_kb, 512u);
    EXPECT_TRUE(o.mono);
    // A bare word before "--" is also a program argument. Order is kept and the "--" itself is
    // dropped, giving NIGHTLY and then --not-an-option.
    EXPECT_EQ(o.program_args, (std::vector<std::string>{"NIGHTLY", "--not-an-option"}));
    // The largest geometries a BIOS drive can have.
    const host::LaunchOptions big = parse("--bios-disk 80=h.img:1024,255,63 --bios-disk 01=f.img:80,2,36");
    // Hard disk limits are inclusive; 256 heads or 64 sectors a track is refused in the table of
    // bad options.
    EXPECT_EQ(chs(big.bios_disks.at(0x80).geometry), "1024,255,63");
    // Drive 01 is a floppy and has its own, smaller limits. Each field sits exactly on its limit
    // here, and 81 cylinders, 3 heads or 37 sectors is refused.
    EXPECT_EQ(chs(big.bios_disks.at(0x01).geometry), "80,2,36");
}

TEST(Options, DriverAndTapeOptionsAreTaken) {
    const host::LaunchOptions o = parse(
        "--no-scsi-adapter --scsi-init-fail --scsi-query-fail 1 --bad-sector 0:12 --bad-sector 1:99 "
        "--adapter-port 3bc --printer-port 278 --adapter-delay 4 --tape-id 5 --scsi-target 0=disk "
        "--tape-vendor ACME --tape-readonly --tape-capacity 40");
    EXPECT_TRUE(o.no_scsi_adapter && o.scsi_init_fail && o.tape_readonly);
    EXPECT_EQ(o.scsi_query_fail, (std::set<int>{1}));
    // Pairs of disk and sector number, kept in the order given.
    EXPECT_EQ(o.bad_sectors, (std::vector<std::pair<int, uint64_t>>{{0, 12}, {1, 99}}));
    // Ports are hex without a prefix, in either case: "3bc" becomes 0x3BC. The printer port has to
    // differ from this one.
    EXPECT_EQ(o.adapter_port, 0x3BC);
    EXPECT_EQ(o.printer_port, 0x278);
    EXPECT_EQ(o.adapter_delay, 4u);
    EXPECT_EQ(o.tape_id, 5);
    // Id 0 is free because the tape was moved to id 5; a target on the tape's own id is refused.
    EXPECT_EQ(o.scsi_targets.at(0), "disk");
    EXPECT_EQ(o.tape_vendor, "ACME");
    EXPECT_EQ(o.tape_capacity_mb, 40u);
    // "none" is stored as -1, which lies outside the valid ids 0 to 6.
    EXPECT_EQ(parse("--tape-id none").tape_id, -1);
}

TEST(Options, TapeFaultOptionsAreTaken) {
    using pc::scsi::CommandFault;
    const host::LaunchOptions o = parse(
        "--tape-fault 57:medium --tape-fault 3:hardware --tape-fault 4:attention --tape-fault 5:busy "
        "--tape-fault 6:hang --tape-power-off 41 --tape-early-warning 0");
    // Keyed by the tape command's number, counted from 1, so the order on the command line does
    // not matter, but a number given twice is an error.
    EXPECT_EQ(o.tape_faults, (std::map<uint64_t, CommandFault>{{57, CommandFault::Medium}, {3, CommandFault::Hardware},
                                                               {4, CommandFault::Attention}, {5, CommandFault::Busy},
                                                               {6, CommandFault::Hang}}));
    EXPECT_EQ(o.tape_power_off, 41u);
    // Zero is a legal early warning, unlike a zero capacity or power-off count.
    EXPECT_EQ(o.tape_early_warning_kb, 0u);
    // The largest warning equals the whole cartridge: 4096 MB times 1024 is 4194304 KB. One KB
    // more than the capacity is refused.
    EXPECT_EQ(parse("--tape-capacity 4096 --tape-early-warning 4194304").tape_early_warning_kb, 4194304u);
}

TEST(Options, DiskFaultAndFormatOptionsAreTaken) {
    const host::LaunchOptions o = parse(
        "--unwritable-sector 0:7 --unwritable-sector 1:3 --format-seconds 4.5 --format-report r.txt "
        "--disk-write-fault 57 --disk-power-off 9");
    EXPECT_EQ(o.unwritable_sectors, (std::vector<std::pair<int, uint64_t>>{{0, 7}, {1, 3}}));
    // Seconds are stored as whole microseconds: 4.5 becomes 4500000.
    EXPECT_EQ(o.format_us, 4500000);
    EXPECT_EQ(o.format_report_file, "r.txt");
    // Both counts start from 1 and are stored as given, with no shift to a zero-based index.
    EXPECT_EQ(o.disk_write_fault, 57u);
    EXPECT_EQ(o.disk_power_off, 9u);
    // Covers both ends of the range and the finest step, where 4.000001 must come out as exactly
    // 4000001. The top value, 86400000000, does not fit in 32 bits, hence int64_t.
    const std::pair<const char*, int64_t> seconds[] = {
        {"0", 0}, {"6", 6000000}, {"0.25", 250000}, {"4.000001", 4000001}, {"86400", 86400000000}};
    for (const auto& [text, us] : seconds) EXPECT_EQ(parse(std::string("--format-seconds ") + text).format_us, us) << text;
}

TEST(Options, TimeIsVirtualWithAKeyScriptAndRealOtherwise) {
    EXPECT_EQ(parse("").effective_time_mode(), pc::TimeMode::Real);
    EXPECT_EQ(parse("--keys k.txt").effective_time_mode(), pc::TimeMode::Virtual);
    // An explicit --time wins over the virtual mode that --keys would otherwise imply.
    EXPECT_EQ(parse("--keys k.txt --time real").effective_time_mode(), pc::TimeMode::Real);
    EXPECT_EQ(parse("--time virtual").effective_time_mode(), pc::TimeMode::Virtual);
    // The start time is read as local time, so the expected epoch value holds only with the zone
    // pinned to UTC before the parse.
    setenv("TZ", "UTC", 1);
    tzset();
    // 803210400 is that moment in seconds since 1970. The LL suffix makes the multiplication to
    // microseconds 64-bit; in a 32-bit int it would overflow.
    EXPECT_EQ(parse("--time virtual --start-time 1995-06-15T10:00:00").start_time_us, 803210400LL * 1000000);
}

TEST(Options, BadOptionsSayWhichAndWhy) {
    // Each row pairs a command line with the whole message it must produce. Some rows depend on
    // defaults: port 378 clashes because the adapter is there unless moved, id 2 is the tape's,
    // and 153601 KB is one more than 150 MB times 1024. Others need several options together, such
    // as eight disks or a start time without virtual time. Duplicates are found after normalising,
    // so "c=/a" and "C=/b" collide, and the message quotes the second one.
    const std::pair<const char*, const char*> cases[] = {
        {"--frobnicate", "--frobnicate: unknown option (see --help)"},
        {"--scsi-disk", "--scsi-disk needs a FILE or FILE:C,H,S"},
        {"--tape --mono", "--tape needs a FILE"},
        {"--keys --screen s.txt", "--keys needs a FILE"},
        {"--screen -h", "--screen needs a FILE (- for standard output)"},
        {"--dos-memory --", "--dos-memory needs KB (1 to 640)"},
        {"--scsi-disk d.img:10,64",
         "--scsi-disk d.img:10,64: the geometry 10,64 is not C,H,S, three numbers from 1 to 65535 (a file whose name "
         "ends so is named with a ':' after it)"},
        {"--bios-disk 80=d.img:0,0,0",
         "--bios-disk 80=d.img:0,0,0: the geometry 0,0,0 is not C,H,S, three numbers from 1 to 65535 (a file whose "
         "name ends so is named with a ':' after it)"},
        {"--scsi-disk 0 --scsi-disk 1 --scsi-disk 2 --scsi-disk 3 --scsi-disk 4 --scsi-disk 5 --scsi-disk 6 "
         "--scsi-disk 7",
         "--scsi-disk: 8 SCSI disks given; the bus has room for 7 (the adapter takes the eighth id)"},
        {"--mono=1", "--mono: takes no value"},
        {"--bios-disk 8=x.img", "--bios-disk 8=x.img: expected NN=FILE (NN a BIOS drive number in hex: 00, 01, 80, 81 ...)"},
        {"--bios-disk 80=", "--bios-disk 80=: expected NN=FILE (NN a BIOS drive number in hex: 00, 01, 80, 81 ...)"},
        {"--bios-disk 02=x.img", "--bios-disk 02=x.img: BIOS drives are 00h, 01h and 80h to 87h"},
        {"--bios-disk 80=a --bios-disk 80=b", "--bios-disk 80=b: drive 80 given twice"},
        // What INT 13h can address, and what a floppy drive has.
        {"--bios-disk 80=big.img:65535,255,63",
         "--bios-disk 80=big.img:65535,255,63: 65535 cylinders, more than the 1024 INT 13h can address"},
        {"--bios-disk 81=h.img:1024,256,63", "--bios-disk 81=h.img:1024,256,63: 256 heads, more than the 255 INT 13h can address"},
        {"--bios-disk 80=h.img:20,16,64", "--bios-disk 80=h.img:20,16,64: 64 sectors a track, more than the 63 INT 13h can address"},
        {"--bios-disk 00=f.img:81,2,18", "--bios-disk 00=f.img:81,2,18: 81 cylinders, more than the 80 a floppy drive has"},
        {"--bios-disk 01=f.img:80,3,18", "--bios-disk 01=f.img:80,3,18: 3 heads, more than the 2 a floppy drive has"},
        {"--bios-disk 00=f.img:80,2,37", "--bios-disk 00=f.img:80,2,37: 37 sectors a track, more than the 36 a floppy drive has"},
        {"--drive CD=/tmp", "--drive CD=/tmp: expected L=DIR (L a drive letter)"},
        {"--drive c=/a --drive C=/b", "--drive C=/b: drive C: given twice"},
        {"--dos-memory 641", "--dos-memory 641: expected 1 to 640 (KB of free conventional memory)"},
        {"--dos-memory 0", "--dos-memory 0: expected 1 to 640 (KB of free conventional memory)"},
        {"--time fast", "--time fast: expected real or virtual"},
        {"--start-time 1995-02-30T10:00:00 --time virtual", "--start-time 1995-02-30T10:00:00: expected YYYY-MM-DDTHH:MM:SS (local time, 1980 to 2099)"},
        {"--start-time 1995-06-15T10:00:00", "--start-time: only with virtual time (--time virtual or --keys)"},
        {"--bad-sector 0", "--bad-sector 0: expected N:LBA (SCSI disk from 0, sector number from 0)"},
        {"--bad-sector x:1", "--bad-sector x:1: expected N:LBA (SCSI disk from 0, sector number from 0)"},
        {"--scsi-query-fail -1", "--scsi-query-fail -1: expected N (a SCSI disk, 0 for the first)"},
        {"--adapter-port 3F8", "--adapter-port 3F8: expected 378, 3BC or 278"},
        {"--printer-port 378", "--printer-port: the adapter is on that port"},
        {"--tape-id 7", "--tape-id 7: expected a SCSI id 0 to 6, or none"},
        {"--scsi-target 3=cdrom", "--scsi-target 3=cdrom: expected N=disk (N a SCSI id 0 to 6)"},
        {"--scsi-target 2=disk", "--scsi-target 2=disk: the tape drive has that id"},
        {"--tape-vendor ABCDEFGHI", "--tape-vendor ABCDEFGHI: expected 1 to 8 characters"},
        {"--tape-capacity 0", "--tape-capacity 0: expected a capacity in MB (1 to 4096)"},
        {"--tape-capacity 4097", "--tape-capacity 4097: expected a capacity in MB (1 to 4096)"},
        {"--tape-early-warning 153601", "--tape-early-warning 153601: larger than the cartridge (150 MB)"},
        {"--tape-capacity 1 --tape-early-warning 1025", "--tape-early-warning 1025: larger than the cartridge (1 MB)"},
        {"--tape-fault 3", "--tape-fault 3: expected N:KIND (the tape command from 1; medium, hardware, attention, busy or hang)"},
        {"--tape-fault 0:busy", "--tape-fault 0:busy: expected N:KIND (the tape command from 1; medium, hardware, attention, busy or hang)"},
        {"--tape-fault 3:fire", "--tape-fault 3:fire: expected N:KIND (the tape command from 1; medium, hardware, attention, busy or hang)"},
        {"--tape-fault 3:busy --tape-fault 3:hang", "--tape-fault 3:hang: tape command 3 given twice"},
        {"--tape-power-off 0", "--tape-power-off 0: expected N (the tape command, from 1)"},
        {"--unwritable-sector 3", "--unwritable-sector 3: expected N:LBA (SCSI disk from 0, sector number from 0)"},
        {"--format-seconds 4.", "--format-seconds 4.: expected seconds, 0 to 86400 (decimals allowed)"},
        {"--format-seconds .5", "--format-seconds .5: expected seconds, 0 to 86400 (decimals allowed)"},
        {"--format-seconds -1", "--format-seconds -1: expected seconds, 0 to 86400 (decimals allowed)"},
        {"--format-seconds 1.1234567", "--format-seconds 1.1234567: expected seconds, 0 to 86400 (decimals allowed)"},
        {"--format-seconds 86401", "--format-seconds 86401: expected seconds, 0 to 86400 (decimals allowed)"},
        {"--disk-write-fault 0", "--disk-write-fault 0: expected COUNT (the sector written, from 1)"},
        {"--disk-power-off x", "--disk-power-off x: expected COUNT (the sector written, from 1)"},
    };
    for (const auto& [line, message] : cases) {
        // A fresh object for each row, so a drive or disk stored by one row cannot count as a
        // duplicate in the next.
        host::LaunchOptions o;
        std::string error;
        EXPECT_FALSE(host::launcher_parse_options(words(line), o, error)) << line;
        // Compares contents, since one side is a std::string. Rewording a parser message means
        // changing its row here too.
        EXPECT_EQ(error, message) << "arguments: " << line;
    }
}

TEST(Options, UsageNamesEveryOption) {
    const std::string usage = host::launcher_usage(host::Program::Tapeutil);
    // Some entries carry a trailing character so a longer name cannot satisfy them: "--tape " is
    // not found in "--tape-id", nor "-h," in "--help". Two entries are not options: the Ctrl-] key
    // and the example of a file name closed with a colon.
    for (const char* name : {"--scsi-disk", "--bios-disk", "--drive", "--tape ", "--dos-memory", "--time", "--keys",
                             "--screen ", "--screen-attrs", "--no-scsi-adapter", "--scsi-init-fail", "--scsi-query-fail",
                             "--bad-sector", "--adapter-port", "--printer-port", "--adapter-delay", "--tape-id",
                             "--scsi-target", "--tape-vendor", "--tape-readonly", "--tape-capacity", "--mono",
                             "--start-time", "--help", "-h,", "--version", "Ctrl-]", "odd:1,2,3:",
                             "--unwritable-sector", "--format-seconds", "--format-report", "--disk-write-fault",
                             "--disk-power-off", "--tape-early-warning", "--tape-fault", "--tape-power-off"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

}  // namespace
