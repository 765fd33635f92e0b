#include "host/launcher/launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "dospc_version.h"
#include "formats/printable.h"
#include "host/launcher/default_machine.h"
#include "pc/bios/bios.h"
#include "pc/drivers/scsi_disk_driver.h"
#include "pc/devices/tape_hardware.h"
#include "pc/dos/dos.h"
#include "pc/frontend/headless_front_end.h"
#include "pc/frontend/screen_dump.h"
#include "pc/frontend/terminal_front_end.h"

namespace host {

namespace {

// Gives at least two upper-case hex digits, so 0x80 becomes "80" and 5 becomes "05", the form in
// which BIOS drive numbers appear in messages.
std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// What a missing image is made at: the size its geometry names, else the default.
uint64_t create_bytes(const DiskSpec& s, uint64_t default_bytes) {
    // A geometry of 10 cylinders, 4 heads and 17 sectors asks for 680 sectors, whatever the
    // default is.
    return s.geometry ? s.geometry->total() * pc::DiskImage::kSectorBytes : default_bytes;
}

std::string no_such_disk(int n, size_t count) {
    return "no SCSI disk " + std::to_string(n) + " (" + std::to_string(count) + " given, numbered from 0)";
}

// What DiskImage::open would refuse about an image of `bytes` bytes.
bool image_fits(const std::string& path, const pc::Chs& g, uint64_t bytes, std::string& error) {
    // `error` must be empty on entry, because the result is read from it. The division drops a
    // partial sector at the end, so an image passes only if its whole sectors cover the geometry;
    // a longer image is accepted.
    if (bytes < pc::DiskImage::kSectorBytes) error = path + ": image holds no whole sector";
    else if (g.total() > bytes / pc::DiskImage::kSectorBytes) error = path + ": image is shorter than its geometry";
    return error.empty();
}

// "51,323".
std::string with_commas(uint64_t n) {
    std::string s = std::to_string(n);
    for (size_t at = s.size(); at > 3; at -= 3) s.insert(at - 3, ",");
    return s;
}

// What of a BIOS image lies past its last whole cylinder, which INT 13h never reaches.
std::string tail_notice(const std::string& path, uint64_t bytes, unsigned cylinders) {
    return path + ": the last " + (bytes == 1 ? "byte lies" : with_commas(bytes) + " bytes lie") + " past cylinder " +
           with_commas(cylinders) + " and " + (bytes == 1 ? "is" : "are") + " not reached";
}

// A key script is read up to this; a longer file is refused, not read on.
constexpr size_t kMaxScriptBytes = 16u << 20;

// The file (a pipe or a FIFO too) up to `limit` bytes; false with errno set
// when it cannot be read, or with `too_long` when it holds more.
bool read_bounded(const std::string& path, size_t limit, std::string& text, bool& too_long) {
    too_long = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = err;
        return false;
    }
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n <= 0) continue;
        if (text.size() + static_cast<size_t>(n) > limit) {
            too_long = true;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    return too_long || n == 0;
}

bool read_script(const std::string& path, std::vector<pc::ScriptStep>& steps, std::string& error) {
    // A device is never opened: a terminal would be read for ever, and opening
    // some (a tape drive) changes them.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
        error = path + ": a device; a key script is a file, a FIFO or a pipe";
        return false;
    }
    // A read error (a folder given as the script) must not pass for an empty script.
    std::string text;
    bool too_long = false;
    if (!read_bounded(path, kMaxScriptBytes, text, too_long)) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (too_long) {
        error = path + ": more than 16 MB, too long for a key script";
        return false;
    }
    std::string why;
    auto parsed = pc::parse_key_script(text, why);
    if (!parsed) {
        error = path + ": " + why;
        return false;
    }
    steps = std::move(*parsed);
    return true;
}

// A screen dump, to standard output for "-"; the file was checked before the run.
void write_dump(const std::string& name, const std::string& path, const std::string& text) {
    if (path.empty()) return;
    if (path == "-") {
        std::cout << text << std::flush;
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::cerr << name << ": " << formats::printable(path) << ": cannot write the screen\n";
}

// What the program left on the screen when it ended, as the lines from the
// first to the last that hold anything. On a PC that text stays in view at the
// DOS prompt; a terminal takes its screen back, so it is written out instead.
std::string left_on_screen(const pc::TextScreen& screen) {
    std::vector<std::string> lines;
    std::istringstream in(pc::screen_text(screen));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // `first` and `last` bound a half-open range that shrinks from both ends over lines of length
    // zero. Lines "", "A", "", "B", "" give "A", "", "B": blank lines in between stay, and a
    // wholly blank screen gives an empty string.
    size_t first = 0, last = lines.size();
    while (first < last && lines[first].empty()) ++first;
    while (last > first && lines[last - 1].empty()) --last;
    std::string out;
    for (size_t i = first; i < last; ++i) out += lines[i] + '\n';
    return out;
}

// How a run ended, in the form launcher_main needs to choose what to print, on which stream, and
// what to return.
struct RunResult {
    bool restarted = false;   // a reset clears the screen: nothing is left in view
    int status = 0;
    std::string message;       // a line for the user after the terminal is back
    bool message_is_error = false;
};

// Runs the program to its end. The ways a run can stop early arrive as exceptions thrown from
// inside `entry`, and each handler turns one into a status and, where the user needs it, a
// message.
RunResult run_program(Program p, pc::Machine& m, pc::FrontEnd& fe, const LaunchOptions& o, ProgramEntry entry) {
    std::vector<std::string> args = {p == Program::Diskutil ? "DISKUTIL" : "TAPEUTIL"};
    args.insert(args.end(), o.program_args.begin(), o.program_args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so `args` must not change from here until
    // `entry` returns. The null added after them ends the list, as C programs expect of argv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pc::MachineScope scope(m);
    m.set_front_end(&fe);
    RunResult r;
    try {
        // Only the low byte is kept, as in a process exit status: 256 becomes 0 and -1 becomes
        // 255.
        r.status = entry(static_cast<int>(args.size()), argv.data()) & 0xFF;
    } catch (const pc::ProgramExit& e) {
        r.status = e.status & 0xFF;
    } catch (const pc::MachineReset& e) {
        // The status stays 0 here, so a restart counts as a normal end.
        char buf[96];
        std::snprintf(buf, sizeof buf, "the machine was restarted (warm boot flag %04Xh)", e.warm_boot_flag);
        r.restarted = true;
        r.message = buf;
    } catch (const pc::PowerSwitch&) {
        r.restarted = true;  // the screen went dark with the power
        r.status = kExitSwitchedOff;
        r.message = "the machine was switched off (Ctrl-])";
    } catch (const pc::PowerLoss& e) {
        r.restarted = true;  // the screen went dark with the power
        r.status = kExitPowerLoss;
        r.message = "the machine lost its power: " + e.what;
    } catch (const pc::ScriptExhausted&) {
        r.status = kExitScriptUsedUp;
        r.message = "the key script is used up and the program waits for a key";
        // Marked as an error so that the line goes to standard error even when other notes go to
        // standard output.
        r.message_is_error = true;
    } catch (const std::exception& e) {
        // This general handler stands last, since handlers are tried in order and the specific
        // endings must be matched first.
        r.status = kExitInternal;
        r.message = std::string("the virtual PC failed: ") + e.what();
        r.message_is_error = true;
    }
    // The caller destroys the front-end next but keeps using the machine, which must not be left
    // with a pointer to it.
    m.set_front_end(nullptr);
    return r;
}

}  // namespace

bool MachineSetup::check(const LaunchOptions& options, std::string& error) {
    o_ = options;
    const LaunchOptions& o = o_;
    scsi_ = o.scsi_disks;
    bios_ = o.bios_disks;
    drives_ = o.drives;
    tape_ = o.tape_id >= 0 ? o.tape : "";
    const bool default_disk = scsi_.empty(), default_tape = o.tape_id >= 0 && tape_.empty(),
               default_c = !drives_.count('C');
    if (default_disk || default_tape || default_c) {
        DefaultMachine dm;
        dm.home = default_machine_home(error);
        while (dm.home.size() > 1 && dm.home.back() == '/') dm.home.pop_back();  // "/x/" names "/x"
        if (dm.home.empty() || !files_.add_home(dm.home, error)) return false;
        if (default_disk) scsi_.push_back({dm.scsi_disk(), std::nullopt});
        if (default_tape) tape_ = dm.tape();
        if (default_c) {
            drives_['C'] = dm.drive_c();
            if (!files_.add(MachineFiles::Kind::DriveC, dm.drive_c(), "drive C:", 0, error)) return false;
        }
    }
    unsigned next_hard = 0x80;
    for (auto& [nn, s] : bios_) {  // in drive order
        if (nn >= 0x80 && nn != next_hard++) {
            error = "--bios-disk " + hex2(nn) + ": hard drives are numbered from 80 without gaps";
            return false;
        }
        const uint64_t create = create_bytes(s, pc::bios_default_image_bytes(nn));
        if (!files_.add(MachineFiles::Kind::Image, s.path, "BIOS drive " + hex2(nn), create, error)) return false;
        const uint64_t size = files_.bytes(s.path);
        if (!s.geometry) s.geometry = pc::bios_geometry_for(size, nn);
        if (!s.geometry) {
            error = s.path + ": " + std::to_string(size) + " bytes is not the size of a " +
                    (nn < 0x80 ? "floppy disk" : "hard disk") + " (give its geometry as FILE:C,H,S)";
            return false;
        }
        if (!image_fits(s.path, *s.geometry, size, error)) return false;
        if (const uint64_t reached = s.geometry->total() * pc::DiskImage::kSectorBytes; size > reached)
            notices_.push_back(tail_notice(s.path, size - reached, s.geometry->cylinders));
    }
    for (size_t i = 0; i < scsi_.size(); ++i) {
        DiskSpec& s = scsi_[i];
        const uint64_t create = create_bytes(s, kScsiDiskDefaultBytes);
        if (!files_.add(MachineFiles::Kind::Image, s.path, "SCSI disk " + std::to_string(i), create, error))
            return false;
        const uint64_t size = files_.bytes(s.path);
        if (!s.geometry) s.geometry = pc::hard_disk_geometry(size);
        if (!image_fits(s.path, *s.geometry, size, error)) return false;
        if (const std::string why = pc::scsi_disk_geometry_error(*s.geometry); !why.empty() && !o.no_scsi_adapter) {
            error = s.path + ": " + why;
            return false;
        }
    }
    for (const int n : o.scsi_query_fail)
        if (n >= static_cast<int>(scsi_.size())) {
            error = "--scsi-query-fail " + std::to_string(n) + ": " + no_such_disk(n, scsi_.size());
            return false;
        }
    for (const auto& [n, lba] : o.bad_sectors)
        if (n >= static_cast<int>(scsi_.size())) {
            error = "--bad-sector " + std::to_string(n) + ":" + std::to_string(lba) + ": " + no_such_disk(n, scsi_.size());
            return false;
        }
    for (const auto& [n, lba] : o.unwritable_sectors)
        if (n >= static_cast<int>(scsi_.size())) {
            error = "--unwritable-sector " + std::to_string(n) + ":" + std::to_string(lba) + ": " +
                    no_such_disk(n, scsi_.size());
            return false;
        }
    const auto tape_kind = o.tape_readonly ? MachineFiles::Kind::ProtectedTape : MachineFiles::Kind::Tape;
    if (!tape_.empty() && !files_.add(tape_kind, tape_, "the tape", 0, error)) return false;
    for (const auto& [letter, dir] : drives_)
        if (!(letter == 'C' && default_c) && !files_.add_folder(dir, error)) return false;
    if (!files_.lock_folders(error)) return false;
    for (const auto& [option, path] : {std::pair{"--screen", o.screen_file},
                                       {"--screen-attrs", o.screen_attrs_file},
                                       {"--format-report", o.format_report_file}})
        if (!path.empty() && !(path == "-" && option != std::string("--format-report")) && !files_.add(MachineFiles::Kind::Output, path, option, 0, error)) return false;
    return true;
}

std::unique_ptr<pc::Machine> MachineSetup::build(std::string& error, int& hidden_entries) {
    const LaunchOptions& o = o_;
    if (!files_.make(error)) return nullptr;
    auto refuse = [&](const std::string& line) {
        error = line;
        files_.undo();
        return nullptr;
    };
    pc::BiosConfig bios;
    for (const auto& [nn, s] : bios_) {
        std::string why;
        bios.disks[nn] = pc::DiskImage::open(s.path, s.geometry, 0, why);
        if (!bios.disks[nn]) return refuse(s.path + ": " + why);
    }
    bios.monochrome = o.mono;

    pc::ScsiDiskDriverConfig scsi;
    for (const DiskSpec& s : scsi_) {
        std::string why;
        auto img = pc::DiskImage::open(s.path, s.geometry, 0, why);
        if (!img) return refuse(s.path + ": " + why);
        scsi.disks.push_back(std::move(img));
    }
    for (const auto& [n, lba] : o.bad_sectors) scsi.disks[static_cast<size_t>(n)]->mark_unreadable(lba);
    for (const auto& [n, lba] : o.unwritable_sectors) scsi.unwritable[static_cast<size_t>(n)].insert(lba);
    scsi.format_duration_us = o.format_us;
    scsi.format_report_path = o.format_report_file;
    scsi.write_fault_at = o.disk_write_fault;
    scsi.power_off_at = o.disk_power_off;
    scsi.present = !o.no_scsi_adapter;
    scsi.init_fails = o.scsi_init_fail;
    scsi.info_fails = o.scsi_query_fail;

    pc::DosConfig dos;
    dos.drives = drives_;
    if (o.dos_memory_kb) dos.free_memory_bytes = *o.dos_memory_kb * 1024;

    pc::TapeHardwareConfig tape;
    tape.tape.tap_path = tape_;
    tape.adapter_port = o.adapter_port;
    tape.printer_port = o.printer_port;
    tape.adapter_delay = o.adapter_delay;
    tape.tape_id = o.tape_id;
    tape.other_targets = o.scsi_targets;
    if (o.tape_vendor) tape.tape.vendor = *o.tape_vendor;
    tape.tape.read_only = o.tape_readonly;
    if (o.tape_capacity_mb) tape.tape.capacity_mb = *o.tape_capacity_mb;
    tape.tape.early_warning_kb = o.tape_early_warning_kb;
    tape.tape_faults = o.tape_faults;
    tape.tape_power_off_after = o.tape_power_off;

    const pc::TimeMode mode = o.effective_time_mode();
    auto m = std::make_unique<pc::Machine>(mode, o.start_time_us.value_or(pc::Machine::kDefaultStartUs));
    try {
        pc::install_bios(*m, std::move(bios));
        hidden_entries = pc::dos_hidden_entry_count(pc::install_dos(*m, std::move(dos)));
        pc::install_scsi_disk_driver(*m, std::move(scsi));
    } catch (const std::invalid_argument& e) {
        return refuse(e.what());  // a device that refused its configuration
    }
    std::string why;
    if (!pc::install_tape_hardware(*m, tape, why)) {
        // The tape file's own errors name it already; the others are about the tape drive.
        const std::string& file = tape.tape.tap_path;
        return refuse(why.compare(0, file.size() + 1, file + ":") == 0 ? why : file + ": " + why);
    }
    return m;
}

int launcher_main(Program p, int argc, char** argv, ProgramEntry entry) {
    const std::string name = program_name(p);
    // Every line names files and values as they came, made printable.
    auto say = [&](std::ostream& to, const std::string& line) { to << name << ": " << formats::printable(line) << '\n'; };
    auto fail = [&](const std::string& line, int status) {
        say(std::cerr, line);
        return status;
    };
    LaunchOptions o;
    std::string error;
    if (!launcher_parse_options(std::vector<std::string>(argv + 1, argv + argc), o, error)) return fail(error, kExitUsage);
    if (o.help) {
        std::cout << launcher_usage(p);
        return 0;
    }
    if (o.version) {
        std::cout << name << " " << dospc::kVersion << '\n';
        return 0;
    }
    // Everything is checked before anything is made: options, files and
    // folders with their locks, the script, then the terminal. The script
    // comes last of the checks, since a FIFO waits for its writer.
    MachineSetup setup;
    if (!setup.check(o, error)) return fail(error, kExitUsage);
    std::vector<pc::ScriptStep> script;
    if (!o.keys_file.empty() && !read_script(o.keys_file, script, error)) return fail(error, kExitUsage);
    std::unique_ptr<pc::FrontEnd> fe;
    if (!o.keys_file.empty()) {
        fe = std::make_unique<pc::HeadlessFrontEnd>(std::move(script));
    } else {
        fe = pc::TerminalFrontEnd::open(error, o.mono);
        if (!fe) return fail(error, kExitTerminal);
    }
    int hidden = 0;
    std::unique_ptr<pc::Machine> m;
    try {
        m = setup.build(error, hidden);
    } catch (const std::exception& e) {
        setup.files().undo();
        error = e.what();
    }
    if (!m) {
        fe.reset();  // the terminal is given back before anything is said
        return fail(error, kExitUsage);
    }
    // With a screen dump on standard output, the launcher's own lines go to
    // standard error, so the dump stays what it is.
    std::ostream& info = o.screen_file == "-" || o.screen_attrs_file == "-" ? std::cerr : std::cout;
    const RunResult r = run_program(p, *m, *fe, o, entry);
    fe.reset();  // the terminal is given back before anything more is said
    if (o.keys_file.empty() && !r.restarted) std::cout << left_on_screen(m->screen()) << std::flush;

    write_dump(name, o.screen_file, pc::screen_text(m->screen()));
    write_dump(name, o.screen_attrs_file, pc::screen_attrs(m->screen()));
    if (!r.message.empty()) say(r.message_is_error ? std::cerr : info, r.message);
    for (const std::string& note : m->run_end_notes()) say(info, note);
    for (const std::string& line : setup.files().notices()) say(info, line);
    if (hidden > 0)
        say(std::cerr, std::to_string(hidden) + " host entr" + (hidden == 1 ? "y is" : "ies are") +
                           " hidden from DOS (names that are not DOS 8.3 names)");
    for (const std::string& line : setup.notices()) say(info, line);
    return r.status;
}

}  // namespace host
