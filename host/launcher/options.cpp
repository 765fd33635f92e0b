/*
 * Turns the launcher's command line into a LaunchOptions and builds the usage text. A static table
 * gives an option its name, the wording of its value and a function that checks the value and
 * stores it. launcher_parse_options walks the words, looks up the row, takes the value from behind
 * '=' or from the next word and hands it to that function. Checks that involve two options, or a
 * total, run after the last word, so the order of options on the line does not matter to them. The
 * first failure ends parsing with one line in the error text, and whatever was stored before it
 * stays in the result.
 */
#include "host/launcher/options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>

#include "pc/bios/bios.h"
#include "pc/drivers/scsi_disk_driver.h"
#include "pc/devices/tape_drive.h"

namespace host {

namespace {

constexpr uint32_t kMaxTapeCapacityMb = pc::scsi::TapeDrive::kMaxCapacityMb;
// Read from the device's own default configuration, so the early-warning check measures against
// the cartridge size that applies when no --tape-capacity is given.
const uint32_t kDefaultTapeCapacityMb = pc::TapeDriveConfig{}.capacity_mb;

// Reads digits alone: a sign, a space or a "0x" prefix makes it fail, and so does an empty string.
// `max` is inclusive; a lower bound is the caller's business, which is why several callers test
// for 0 themselves. In base 16, "3BC" goes 3, then 3*16+11 = 59, then 59*16+12 = 956, which is
// 3BCh.
std::optional<uint64_t> parse_number(const std::string& s, int base, uint64_t max) {
    if (s.empty() || s.size() > 20) return std::nullopt;
    uint64_t v = 0;
    for (const char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) d = std::toupper(c) - 'A' + 10;
        else return std::nullopt;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Testing after each digit keeps v at or below max before the next multiplication, so v
        // cannot wrap as long as max times the base fits in 64 bits. The callers here pass at most
        // UINT32_MAX.
        if (v > max) return std::nullopt;
    }
    return v;
}

// The text is hexadecimal without a prefix, in either case, so "3bc" works. A number other than
// the three addresses gives no value, just as unreadable text does.
std::optional<uint16_t> parallel_port(const std::string& s) {
    const auto v = parse_number(s, 16, 0xFFFF);
    if (v && (*v == 0x378 || *v == 0x3BC || *v == 0x278)) return static_cast<uint16_t>(*v);
    return std::nullopt;
}

// "YYYY-MM-DDTHH:MM:SS", local time, within what DOS can date.
std::optional<int64_t> parse_start_time(const std::string& s) {
    int y, mo, d, h, mi, se;
    char tail;
    // The length test turns away short forms such as 2024-1-2T3:4:5, which %d would accept. The %c
    // at the end has to stay unfilled: a result of 6 means all the numbers were read and nothing
    // followed them, while 7 means there was a tail.
    if (s.size() != 19 || std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &tail) != 6)
        return std::nullopt;
    // The lower bounds on hour, minute and second are needed because %2d also reads "-1" as a
    // two-character field.
    if (y < 1980 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59 || h < 0 ||
        mi < 0 || se < 0)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    // A negative value lets mktime work out whether daylight saving applies at that local time; 0
    // would declare standard time and shift summer times by an hour where clocks change.
    tm.tm_isdst = -1;
    // mktime normalises a day the month does not have instead of failing: 2023-04-31 becomes May 1
    // and tm_mday changes from 31 to 1. Comparing the day afterwards finds this.
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) || tm.tm_mday != d) return std::nullopt;  // 31st of a short month
    return static_cast<int64_t>(t) * 1000000;
}

// Seconds with optional decimals ("4", "0.25"), as microseconds.
std::optional<int64_t> parse_seconds_us(const std::string& s, int64_t max_seconds) {
    // Without a dot, find gives npos and substr(0, npos) is the whole string, so "4" and "4.0"
    // share one path.
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    // Digits are required on both sides of a dot, so ".5" and "4." are refused. More than six
    // decimals would be finer than a microsecond.
    if (whole.empty() || (dot != std::string::npos && frac.empty()) || frac.size() > 6) return std::nullopt;
    const auto w = parse_number(whole, 10, static_cast<uint64_t>(max_seconds));
    const auto f = frac.empty() ? std::optional<uint64_t>(0) : parse_number(frac, 10, 999999);
    if (!w || !f) return std::nullopt;
    // The decimals are scaled by how many were written, so leading zeros count: "0.25" is 25 with
    // two digits and four multiplications make it 250000, while "0.05" is 5 with two digits and
    // becomes 50000.
    int64_t us = static_cast<int64_t>(*f);
    for (size_t i = frac.size(); i < 6; ++i) us *= 10;
    return static_cast<int64_t>(*w) * 1000000 + us;
}

// "N:LBA": a SCSI disk counted from 0 and a sector number.
std::optional<std::pair<int, uint64_t>> disk_sector(const std::string& v) {
    // "1:63" gives disk 1, sector 63. The sector is parsed only when the disk number was good, so
    // testing lba alone covers a missing colon and a bad number on either side. The disk number is
    // not compared with the count of disks given.
    const size_t colon = v.find(':');
    const auto n = colon == std::string::npos ? std::nullopt : parse_number(v.substr(0, colon), 10, 255);
    const auto lba = n ? parse_number(v.substr(colon + 1), 10, UINT32_MAX) : std::nullopt;
    if (!lba) return std::nullopt;
    return std::make_pair(static_cast<int>(*n), *lba);
}

// "N=REST" with N parsed in `base`.
bool split_assignment(const std::string& s, std::string& left, std::string& right) {
    // The first '=' divides, so the right side may contain more of them: "80=a=b.img" gives "80"
    // and "a=b.img". An empty left side fails; an empty right side passes and is for the caller to
    // refuse. On failure both outputs are left as they were.
    const size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    left = s.substr(0, eq);
    right = s.substr(eq + 1);
    return true;
}

// One row of the table. Whether value_name is null also decides whether launcher_parse_options
// takes a following word as the value, so it has to agree with what apply expects.
struct OptionDef {
    const char* name;
    // What the value is, for "--tape needs a FILE"; null for an option without one.
    const char* value_name;
    // Returns the reason when the value is bad, empty when it was taken.
    std::function<std::string(LaunchOptions&, const std::string&)> apply;
};

// The empty string it returns means "accepted" to the parser, which lets a row without a value
// return this call directly.
std::string set_flag(bool& flag) {
    flag = true;
    return {};
}

// Built on the first call and kept from then on. Names have to be unique, because the lookup keeps
// the last match. How a repeated option behaves is up to its row: list rows append, plain fields
// take the last value, and the BIOS drive, DOS drive and tape fault rows refuse a second entry for
// the same key.
const std::vector<OptionDef>& option_table() {
    static const std::vector<OptionDef> table = {
        {"--scsi-disk", "a FILE or FILE:C,H,S",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             if (v.empty()) return "expected FILE or FILE:C,H,S";
             std::string why;
             const auto spec = formats::parse_disk_spec(v, why);
             if (!spec) return why;
             // Appending keeps the order of the command line, and that order is the SCSI order the
             // usage text promises; options that name disk N count in it from 0.
             o.scsi_disks.push_back(*spec);
             return {};
         }},
        {"--bios-disk", "NN=FILE",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             std::string nn, file;
             const auto n = split_assignment(v, nn, file) ? parse_number(nn, 16, 0xFF) : std::nullopt;
             // The two-digit rule is checked on the text, since parse_number would read "0" and
             // "00" alike.
             if (!n || nn.size() != 2 || file.empty()) return "expected NN=FILE (NN a BIOS drive number in hex: 00, 01, 80, 81 ...)";
             if (*n != 0x00 && *n != 0x01 && (*n < 0x80 || *n > 0x87)) return "BIOS drives are 00h, 01h and 80h to 87h";
             if (o.bios_disks.count(static_cast<uint8_t>(*n))) return "drive " + nn + " given twice";
             std::string why;
             const auto spec = formats::parse_disk_spec(file, why);
             if (!spec) return why;
             // Only a geometry written in the option is checked here, against the drive number it
             // is meant for. An empty result means it is acceptable, so `why` serves for both
             // calls.
             if (spec->geometry) why = pc::bios_geometry_error(*spec->geometry, static_cast<uint8_t>(*n));
             if (!why.empty()) return why;
             o.bios_disks[static_cast<uint8_t>(*n)] = *spec;
             return {};
         }},
        {"--drive", "L=DIR",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             std::string letter, dir;
             if (!split_assignment(v, letter, dir) || letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])) ||
                 dir.empty())
                 return "expected L=DIR (L a drive letter)";
             // Upper-casing before the lookup makes "c=x" and "C=y" the same drive, so the second
             // is refused.
             const char l = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
             if (o.drives.count(l)) return std::string("drive ") + l + ": given twice";
             o.drives[l] = dir;
             return {};
         }},
        {"--tape", "a FILE",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             if (v.empty()) return "expected FILE";
             o.tape = v;
             return {};
         }},
        {"--dos-memory", "KB (1 to 640)",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             const auto kb = parse_number(v, 10, 640);
             if (!kb || *kb == 0) return "expected 1 to 640 (KB of free conventional memory)";
             o.dos_memory_kb = static_cast<uint32_t>(*kb);
             return {};
         }},
        {"--time", "real or virtual",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             if (v == "real") o.time_mode = pc::TimeMode::Real;
             else if (v == "virtual") o.time_mode = pc::TimeMode::Virtual;
             else return "expected real or virtual";
             return {};
         }},
        {"--start-time", "YYYY-MM-DDTHH:MM:SS",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             // Stored before it is judged: a bad time leaves the option without a value, and the
             // next line turns that into the message.
             o.start_time_us = parse_start_time(v);
             return o.start_time_us ? "" : "expected YYYY-MM-DDTHH:MM:SS (local time, 1980 to 2099)";
         }},
        {"--keys", "a FILE", [](LaunchOptions& o, const std::string& v) { o.keys_file = v; return std::string(); }},
        {"--screen", "a FILE (- for standard output)", [](LaunchOptions& o, const std::string& v) { o.screen_file = v; return std::string(); }},
        {"--screen-attrs", "a FILE (- for standard output)",
         [](LaunchOptions& o, const std::string& v) { o.screen_attrs_file = v; return std::string(); }},
        {"--mono", nullptr, [](LaunchOptions& o, const std::string&) { return set_flag(o.mono); }},
        {"--no-scsi-adapter", nullptr, [](LaunchOptions& o, const std::string&) { return set_flag(o.no_scsi_adapter); }},
        {"--scsi-init-fail", nullptr, [](LaunchOptions& o, const std::string&) { return set_flag(o.scsi_init_fail); }},
        {"--scsi-query-fail", "N (a SCSI disk, 0 for the first)",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             const auto n = parse_number(v, 10, 255);
             if (!n) return "expected N (a SCSI disk, 0 for the first)";
             // A number given twice has no further effect. Whether such a disk exists is not
             // checked here.
             o.scsi_query_fail.insert(static_cast<int>(*n));
             return {};
         }},
        {"--bad-sector", "N:LBA",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             // Follows the same rules as disk_sector, written out in place, so a change to the
             // N:LBA form has to be made in both.
             const size_t colon = v.find(':');
             const auto n = colon == std::string::npos ? std::nullopt : parse_number(v.substr(0, colon), 10, 255);
             const auto lba = n ? parse_number(v.substr(colon + 1), 10, UINT32_MAX) : std::nullopt;
             if (!lba) return "expected N:LBA (SCSI disk from 0, sector number from 0)";
             o.bad_sectors.emplace_back(static_cast<int>(*n), *lba);
             return {};
         }},
        {"--unwritable-sector", "N:LBA",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             const auto ds = disk_sector(v);
             if (!ds) return "expected N:LBA (SCSI disk from 0, sector number from 0)";
             o.unwritable_sectors.push_back(*ds);
             return {};
         }},
        {"--format-seconds", "SECONDS",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             // 86400 seconds is one day. The result is in microseconds, so "0.25" stores 250000.
             const auto us = parse_seconds_us(v, 86400);
             if (!us) return "expected seconds, 0 to 86400 (decimals allowed)";
             o.format_us = *us;
             return {};
         }},
        {"--format-report", "a FILE",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             if (v.empty()) return "expected FILE";
             o.format_report_file = v;
             return {};
         }},
        {"--disk-write-fault", "a COUNT",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             const auto n = parse_number(v, 10, UINT32_MAX);
             // Sectors are counted from 1, so 0 would name none.
             if (!n || *n == 0) return "expected COUNT (the sector written, from 1)";
             o.disk_write_fault = *n;
             return {};
         }},
        {"--disk-power-off", "a COUNT",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             const auto n = parse_number(v, 10, UINT32_MAX);
             if (!n || *n == 0) return "expected COUNT (the sector written, from 1)";
             o.disk_power_off = *n;
             return {};
         }},
        {"--adapter-port", "378, 3BC or 278",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             const auto p = parallel_port(v);
             if (!p) return "expected 378, 3BC or 278";
             o.adapter_port = *p;
             return {};
         }},
        {"--printer-port", "378, 3BC or 278",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             // Unlike the adapter's port this one is optional: no value means no printer. A clash
             // with the adapter is looked for after all options are read.
             o.printer_port = parallel_port(v);
             return o.printer_port ? "" : "expected 378, 3BC or 278";
         }},
        {"--adapter-delay", "a number of delay units",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             const auto n = parse_number(v, 10, 1000000);
             if (!n) return "expected a number of delay units";
             o.adapter_delay = static_cast<unsigned>(*n);
             return {};
         }},
        {"--tape-id", "a SCSI id 0 to 6, or none",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             if (v == "none") {
                 // -1 stands for no tape drive, and the id clash check at the end of
                 // launcher_parse_options skips negative ids.
                 o.tape_id = -1;
                 return {};
             }
             // The limit is 6 because the adapter holds the eighth id, 7.
             const auto n = parse_number(v, 10, 6);
             if (!n) return "expected a SCSI id 0 to 6, or none";
             o.tape_id = static_cast<int>(*n);
             return {};
         }},
        {"--scsi-target", "N=disk",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             std::string id, kind;
             const auto n = split_assignment(v, id, kind) ? parse_number(id, 10, 6) : std::nullopt;
             if (!n || kind != "disk") return "expected N=disk (N a SCSI id 0 to 6)";
             o.scsi_targets[static_cast<int>(*n)] = kind;
             return {};
         }},
        {"--tape-vendor", "a NAME",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             if (v.empty() || v.size() > 8) return "expected 1 to 8 characters";
             // Where char is signed, bytes from 80h up are negative and fail the first comparison;
             // where it is unsigned, they fail the second. Either way only 20h to 7Eh pass.
             for (const char c : v)
                 if (c < 0x20 || c > 0x7E) return "expected printable ASCII";
             o.tape_vendor = v;
             return {};
         }},
        {"--tape-readonly", nullptr, [](LaunchOptions& o, const std::string&) { return set_flag(o.tape_readonly); }},
        {"--tape-capacity", "MB",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             const auto n = parse_number(v, 10, kMaxTapeCapacityMb);
             if (!n || *n == 0) return "expected a capacity in MB (1 to " + std::to_string(kMaxTapeCapacityMb) + ")";
             o.tape_capacity_mb = static_cast<uint32_t>(*n);
             return {};
         }},
        {"--tape-early-warning", "KB",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             // Limited here by the largest cartridge there can be, in KB, because --tape-capacity
             // may still follow. The comparison with the actual cartridge comes after the loop. 0
             // is accepted.
             const auto n = parse_number(v, 10, uint64_t{kMaxTapeCapacityMb} * 1024);
             if (!n) return "expected the size of the early-warning zone in KB";
             o.tape_early_warning_kb = static_cast<uint32_t>(*n);
             return {};
         }},
        {"--tape-fault", "N:KIND",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             static const std::pair<const char*, pc::scsi::CommandFault> kinds[] = {
                 {"medium", pc::scsi::CommandFault::Medium}, {"hardware", pc::scsi::CommandFault::Hardware},
                 {"attention", pc::scsi::CommandFault::Attention}, {"busy", pc::scsi::CommandFault::Busy},
                 {"hang", pc::scsi::CommandFault::Hang}};
             const size_t colon = v.find(':');
             const auto n = colon == std::string::npos ? std::nullopt : parse_number(v.substr(0, colon), 10, UINT32_MAX);
             const std::string kind = colon == std::string::npos ? "" : v.substr(colon + 1);
             for (const auto& [name, fault] : kinds) {
                 // A bad or zero number skips every kind, so it ends at the same message as an
                 // unknown kind.
                 if (!n || *n == 0 || kind != name) continue;
                 // emplace does not replace an entry, and reports that the command already has
                 // one: "3:busy" followed by "3:hang" is refused, even though the kinds differ.
                 if (!o.tape_faults.emplace(*n, fault).second) return "tape command " + std::to_string(*n) + " given twice";
                 return {};
             }
             return "expected N:KIND (the tape command from 1; medium, hardware, attention, busy or hang)";
         }},
        {"--tape-power-off", "N (the tape command, from 1)",
         [](LaunchOptions& o, const std::string& v) -> std::string {
             const auto n = parse_number(v, 10, UINT32_MAX);
             if (!n || *n == 0) return "expected N (the tape command, from 1)";
             o.tape_power_off = *n;
             return {};
         }},
        {"--help", nullptr, [](LaunchOptions& o, const std::string&) { return set_flag(o.help); }},
        {"-h", nullptr, [](LaunchOptions& o, const std::string&) { return set_flag(o.help); }},
        {"--version", nullptr, [](LaunchOptions& o, const std::string&) { return set_flag(o.version); }},
    };
    return table;
}

}  // namespace

// Any value other than Diskutil gives the tapeutil name.
const char* program_name(Program p) { return p == Program::Diskutil ? "diskutil" : "tapeutil"; }

// `args` must not include the program's own path, as the first word is treated like the others.
// Results are added to `out`, so it should start fresh; `error` is written only when false is
// returned. --help and --version merely set flags: later words are still parsed and can still
// fail.
bool launcher_parse_options(const std::vector<std::string>& args, LaunchOptions& out, std::string& error) {
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option is "-h" or a word of three or more characters beginning with "--". Others,
        // such as "-x" or a lone "-", go to the program. A bare "--" is too short to be an option,
        // so it also arrives here and ends option matching for the words after it.
        if (options_ended || (a != "-h" && (a.size() < 3 || a.compare(0, 2, "--") != 0))) {
            if (a == "--") options_ended = true;
            else out.program_args.push_back(a);
            continue;
        }
        // Only the first '=' separates name and value, so "--scsi-target=3=disk" gives the value
        // "3=disk". Without one, substr returns the whole word as the name.
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const OptionDef* def = nullptr;
        // Names must match in full; abbreviations are not recognised.
        for (const OptionDef& d : option_table())
            if (name == d.name) def = &d;
        if (!def) {
            error = a + ": unknown option (see --help)";
            return false;
        }
        std::string value;
        if (eq != std::string::npos) {
            if (!def->value_name) {
                error = name + ": takes no value";
                return false;
            }
            // This may be empty, as in "--tape=", and it is then the row's function that refuses
            // it.
            value = a.substr(eq + 1);
        } else if (def->value_name) {
            // The next word is the value unless it is an option itself:
            // "--tape --mono" lacks a FILE ("--tape=--mono" names one).
            const bool next_is_option =
                i + 1 < args.size() && (args[i + 1] == "-h" || args[i + 1].compare(0, 2, "--") == 0);
            // Only "-h" and words starting with "--" count as options here, so a single "-" is
            // taken as a value, which "--screen -" relies on.
            if (i + 1 >= args.size() || next_is_option) {
                error = name + " needs " + def->value_name;
                return false;
            }
            // Advancing i consumes the value, so the loop does not see it again as a word of its
            // own.
            value = args[++i];
        }
        // An empty reason means the value was stored. Otherwise the line names the option, the
        // value and the reason, as in "--dos-memory 700: expected 1 to 640 ...".
        if (const std::string why = def->apply(out, value); !why.empty()) {
            error = name + " " + value + ": " + why;
            return false;
        }
    }
    // From here on the final settings are compared with each other. Doing this inside the loop
    // would refuse valid lines: with the adapter at its default 378, "--printer-port 378
    // --adapter-port 278" is only seen to be fine once both are read.
    if (out.scsi_disks.size() > pc::kScsiMaxDisks) {
        error = "--scsi-disk: " + std::to_string(out.scsi_disks.size()) + " SCSI disks given; the bus has room for " +
                std::to_string(pc::kScsiMaxDisks) + " (the adapter takes the eighth id)";
        return false;
    }
    // Asks for the effective mode and not the --time value, because --keys without --time also
    // gives virtual time.
    if (out.start_time_us && out.effective_time_mode() != pc::TimeMode::Virtual) {
        error = "--start-time: only with virtual time (--time virtual or --keys)";
        return false;
    }
    // The adapter has a port even when none was named, so a printer on the default port is refused
    // unless --adapter-port moves the adapter.
    if (out.printer_port && *out.printer_port == out.adapter_port) {
        error = "--printer-port: the adapter is on that port";
        return false;
    }
    // The drive's default id takes part too: "--scsi-target 2=disk" fails unless --tape-id gives
    // another id or none.
    if (out.tape_id >= 0 && out.scsi_targets.count(out.tape_id)) {
        error = "--scsi-target " + std::to_string(out.tape_id) + "=disk: the tape drive has that id";
        return false;
    }
    // Compares KB with MB times 1024 in 64 bits. With --tape-capacity 1 the limit is 1024 KB: a
    // zone of 1024 passes and one of 1025 is refused. The check is made only when a zone was
    // given.
    if (out.tape_early_warning_kb &&
        *out.tape_early_warning_kb > uint64_t{out.tape_capacity_mb.value_or(kDefaultTapeCapacityMb)} * 1024) {
        error = "--tape-early-warning " + std::to_string(*out.tape_early_warning_kb) + ": larger than the cartridge (" +
                std::to_string(out.tape_capacity_mb.value_or(kDefaultTapeCapacityMb)) + " MB)";
        return false;
    }
    return true;
}

// Only the first lines depend on the program; the option list is shared by both.
std::string launcher_usage(Program p) {
    std::string s = "usage: ";
    s += program_name(p);
    s += p == Program::Tapeutil ? " [options] [--] [MACRO]\n"
                                  "  MACRO: a macro file MACRO.MAC of the current directory of the current\n"
                                  "  DOS drive, replayed from start-up\n"
                                : " [options] [--] [program arguments]\n";
    // The raw string starts with a line break, which leaves a blank line after the usage lines.
    // Its option names, ranges and defaults are plain text, not taken from option_table or the
    // constants above, so a change there has to be repeated here.
    s += R"(
Machine (without these, the default machine is used):
  --scsi-disk FILE[:C,H,S]  a SCSI disk image, repeatable, in SCSI order
                            (created at 100 MB, or its geometry's size, when missing)
  --bios-disk NN=FILE[:C,H,S]  a BIOS drive (NN hex: 00, 01 floppies; 80, 81 ...
                            hard drives); created 1.44 MB / 20 MB, or its
                            geometry's size, when missing
                            A geometry is what follows the last ':' when it reads
                            as numbers and commas; end a name with ':' to keep
                            such a tail in it (odd:1,2,3: is the file odd:1,2,3)
  --drive L=DIR             DOS drive L on folder DIR, repeatable
  --tape FILE               the tape (a .tap file, created blank when missing)
  --dos-memory KB           free conventional memory (1 to 640)
  --mono                    a monochrome display (video mode 7)
Running:
  --keys FILE               keys from a script instead of the terminal
  --screen FILE             write the screen at the end of the run (- for
                            standard output)
  --screen-attrs FILE       write the screen's attributes at the end of the run
  --time real|virtual       the clock (virtual with --keys, else real)
  --start-time YYYY-MM-DDTHH:MM:SS  where virtual time starts (local time)
Disk driver:
  --no-scsi-adapter         the adapter's disk driver is not loaded
  --scsi-init-fail          the driver is loaded but its initialisation failed
  --scsi-query-fail N       the drive query of SCSI disk N (from 0) fails
  --bad-sector N:LBA        sector LBA of SCSI disk N cannot be read, repeatable
  --unwritable-sector N:LBA  sector LBA of SCSI disk N cannot be written, repeatable
  --format-seconds N        machine time a FORMAT UNIT takes (decimals allowed; 0)
  --format-report FILE      each FORMAT UNIT writes what it was sent to FILE
  --disk-write-fault COUNT  the COUNTth sector written to a SCSI disk fails
  --disk-power-off COUNT    the power goes right after the COUNTth sector written
Tape hardware:
  --adapter-port 378|3BC|278  the adapter's parallel port (378)
  --printer-port 378|3BC|278  a printer on that port
  --adapter-delay N         delay units the adapter needs between port writes
  --tape-id N|none          SCSI id of the tape drive (2)
  --scsi-target N=disk      a disk at SCSI id N, repeatable
  --tape-vendor NAME        the drive's vendor name (up to 8 characters)
  --tape-readonly           the cartridge is write protected
  --tape-capacity MB        the cartridge's capacity (1 to 4096; 150)
  --tape-early-warning KB   the early-warning zone before the cartridge's end
                            (2048, or a tenth of a smaller cartridge)
  --tape-fault N:KIND       the Nth command the tape drive receives fails once:
                            medium, hardware, attention, busy or hang; repeatable
  --tape-power-off N        the power goes right after the tape drive's Nth command
Other:
  -h, --help                this text
  --version                 the version
Ctrl-] switches the machine off at once (exit status 3).
)";
    return s;
}

}  // namespace host
