#include "host/launcher/launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <iostream>
#include <stdexcept>

#include "host/launcher/default_machine.h"
#include "pc/bios/bios.h"
#include "pc/devices/scsi_disk_driver.h"
#include "pc/devices/tape_hardware.h"
#include "pc/dos/dos.h"
#include "pc/frontend/headless_front_end.h"
#include "pc/frontend/screen_dump.h"
#include "pc/frontend/terminal_front_end.h"

namespace host {

namespace {

// Where the files the options leave unnamed come from; the default machine is
// only made when something of it is used.
struct Defaults {
    bool used = false;
    DefaultMachine dm;
};

bool need_defaults(Defaults& d, std::string& error) {
    if (d.used) return true;
    d.dm.home = default_machine_home(error);
    if (d.dm.home.empty() || !default_machine_create(d.dm, error)) return false;
    d.used = true;
    return true;
}

std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// What a missing image is made at: the size its geometry names, else the default.
uint64_t create_bytes(const DiskSpec& s, uint64_t default_bytes) {
    return s.geometry ? s.geometry->total() * pc::DiskImage::kSectorBytes : default_bytes;
}

std::string no_such_disk(int n, size_t count) {
    return "no SCSI disk " + std::to_string(n) + " (" + std::to_string(count) + " given, numbered from 0)";
}

bool open_scsi_disks(const LaunchOptions& o, Defaults& d, pc::ScsiDiskDriverConfig& cfg, std::string& error) {
    std::vector<DiskSpec> specs = o.scsi_disks;
    if (specs.empty()) {
        if (!need_defaults(d, error)) return false;
        specs.push_back({d.dm.scsi_disk(), std::nullopt});
    }
    for (const DiskSpec& s : specs) {
        std::string why;
        auto img = pc::DiskImage::open(s.path, s.geometry, create_bytes(s, kScsiDiskDefaultBytes), why);
        if (!img) {
            error = s.path + ": " + why;
            return false;
        }
        cfg.disks.push_back(std::move(img));
    }
    for (const int n : o.scsi_query_fail)
        if (n >= static_cast<int>(cfg.disks.size())) {
            error = "--scsi-query-fail " + std::to_string(n) + ": " + no_such_disk(n, cfg.disks.size());
            return false;
        }
    for (const auto& [n, lba] : o.bad_sectors) {
        if (n >= static_cast<int>(cfg.disks.size())) {
            error = "--bad-sector " + std::to_string(n) + ":" + std::to_string(lba) + ": " + no_such_disk(n, cfg.disks.size());
            return false;
        }
        cfg.disks[static_cast<size_t>(n)]->mark_unreadable(lba);
    }
    for (const auto& [n, lba] : o.unwritable_sectors) {
        if (n >= static_cast<int>(cfg.disks.size())) {
            error = "--unwritable-sector " + std::to_string(n) + ":" + std::to_string(lba) + ": " +
                    no_such_disk(n, cfg.disks.size());
            return false;
        }
        cfg.unwritable[static_cast<size_t>(n)].insert(lba);
    }
    cfg.format_duration_us = o.format_us;
    cfg.format_report_path = o.format_report_file;
    cfg.write_fault_at = o.disk_write_fault;
    cfg.power_off_at = o.disk_power_off;
    cfg.present = !o.no_scsi_adapter;
    cfg.init_fails = o.scsi_init_fail;
    cfg.info_fails = o.scsi_query_fail;
    return true;
}

bool open_bios_disks(const LaunchOptions& o, pc::BiosConfig& cfg, std::string& error) {
    unsigned next_hard = 0x80;
    for (const auto& [nn, s] : o.bios_disks) {  // in drive order
        if (nn >= 0x80 && nn != next_hard++) {
            error = "--bios-disk " + hex2(nn) + ": hard drives are numbered from 80 without gaps";
            return false;
        }
        struct stat st{};
        const uint64_t create = create_bytes(s, pc::bios_default_image_bytes(nn));
        const uint64_t size = ::stat(s.path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : create;
        std::optional<pc::Chs> g = s.geometry ? s.geometry : pc::bios_geometry_for(size, nn);
        if (!g) {
            error = s.path + ": " + std::to_string(size) + " bytes is not the size of a " +
                    (nn < 0x80 ? "floppy disk" : "hard disk") + " (give its geometry as FILE:C,H,S)";
            return false;
        }
        std::string why;
        auto img = pc::DiskImage::open(s.path, g, create, why);
        if (!img) {
            error = s.path + ": " + why;
            return false;
        }
        cfg.disks[nn] = std::move(img);
    }
    cfg.monochrome = o.mono;
    return true;
}

bool is_folder(const std::string& path, std::string& error) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = path + ": not a folder";
        return false;
    }
    return true;
}

bool dos_config(const LaunchOptions& o, Defaults& d, pc::DosConfig& cfg, std::string& error) {
    cfg.drives = o.drives;
    if (!cfg.drives.count('C')) {
        if (!need_defaults(d, error)) return false;
        cfg.drives['C'] = d.dm.drive_c();
    }
    for (const auto& [letter, dir] : cfg.drives)
        if (!is_folder(dir, error)) return false;
    if (o.dos_memory_kb) cfg.free_memory_bytes = *o.dos_memory_kb * 1024;
    return true;
}

bool tape_config(const LaunchOptions& o, Defaults& d, pc::TapeHardwareConfig& cfg, std::string& error) {
    cfg.tape.tap_path = o.tape;
    if (cfg.tape.tap_path.empty()) {
        if (!need_defaults(d, error)) return false;
        cfg.tape.tap_path = d.dm.tape();
    }
    cfg.adapter_port = o.adapter_port;
    cfg.printer_port = o.printer_port;
    cfg.adapter_delay = o.adapter_delay;
    cfg.tape_id = o.tape_id;
    cfg.other_targets = o.scsi_targets;
    if (o.tape_vendor) cfg.tape.vendor = *o.tape_vendor;
    cfg.tape.read_only = o.tape_readonly;
    if (o.tape_capacity_mb) cfg.tape.capacity_mb = *o.tape_capacity_mb;
    cfg.tape.early_warning_kb = o.tape_early_warning_kb;
    cfg.tape_faults = o.tape_faults;
    cfg.tape_power_off_after = o.tape_power_off;
    return true;
}

// The whole of a file (a pipe too); false with errno set when it cannot be read.
bool read_whole(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    const int err = errno;
    ::close(fd);
    errno = err;
    return n == 0;
}

bool read_script(const std::string& path, std::vector<pc::ScriptStep>& steps, std::string& error) {
    // A read error (a folder given as the script) must not pass for an empty script.
    std::string text;
    if (!read_whole(path, text)) {
        error = path + ": " + std::strerror(errno);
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

// A dump file is opened (and emptied) before the run, so a bad name is told at once.
bool open_dump(const std::string& path, std::ofstream& out, std::string& error) {
    if (path.empty()) return true;
    out.open(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void write_dump(const std::string& name, const std::string& path, std::ofstream& out, const std::string& text) {
    if (!out.is_open()) return;
    out << text;
    out.close();
    if (!out) std::cerr << name << ": " << path << ": cannot write the screen\n";
}

// What the program left on the screen when it ended, as the lines from the
// first to the last that hold anything. On a PC that text stays in view at the
// DOS prompt; a terminal takes its screen back, so it is written out instead.
std::string left_on_screen(const pc::TextScreen& screen) {
    std::vector<std::string> lines;
    std::istringstream in(pc::screen_text(screen));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    size_t first = 0, last = lines.size();
    while (first < last && lines[first].empty()) ++first;
    while (last > first && lines[last - 1].empty()) --last;
    std::string out;
    for (size_t i = first; i < last; ++i) out += lines[i] + '\n';
    return out;
}

struct RunResult {
    bool restarted = false;   // a reset clears the screen: nothing is left in view
    int status = 0;
    std::string message;       // a line for the user after the terminal is back
    bool message_is_error = false;
};

RunResult run_program(Program p, pc::Machine& m, pc::FrontEnd& fe, const LaunchOptions& o, ProgramEntry entry) {
    std::vector<std::string> args = {p == Program::Diskutil ? "DISKUTIL" : "TAPEUTIL"};
    args.insert(args.end(), o.program_args.begin(), o.program_args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pc::MachineScope scope(m);
    m.set_front_end(&fe);
    RunResult r;
    try {
        r.status = entry(static_cast<int>(args.size()), argv.data()) & 0xFF;
    } catch (const pc::ProgramExit& e) {
        r.status = e.status & 0xFF;
    } catch (const pc::MachineReset& e) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "the machine was restarted (warm boot flag %04Xh)", e.warm_boot_flag);
        r.restarted = true;
        r.message = buf;
    } catch (const pc::PowerLoss& e) {
        r.restarted = true;  // the screen went dark with the power
        r.status = kExitPowerLoss;
        r.message = "the machine lost its power: " + e.what;
    } catch (const pc::ScriptExhausted&) {
        r.status = kExitScriptUsedUp;
        r.message = "the key script is used up and the program waits for a key";
        r.message_is_error = true;
    } catch (const std::exception& e) {
        r.status = kExitInternal;
        r.message = std::string("the virtual PC failed: ") + e.what();
        r.message_is_error = true;
    }
    m.set_front_end(nullptr);
    return r;
}

}  // namespace

std::unique_ptr<pc::Machine> launcher_build_machine(const LaunchOptions& o, std::string& error, int& hidden_entries) {
    Defaults d;
    pc::BiosConfig bios;
    pc::DosConfig dos;
    pc::ScsiDiskDriverConfig scsi;
    pc::TapeHardwareConfig tape;
    if (!open_bios_disks(o, bios, error) || !open_scsi_disks(o, d, scsi, error) || !dos_config(o, d, dos, error) ||
        !tape_config(o, d, tape, error))
        return nullptr;
    const pc::TimeMode mode = o.effective_time_mode();
    auto m = std::make_unique<pc::Machine>(mode, o.start_time_us.value_or(pc::Machine::kDefaultStartUs));
    pc::install_bios(*m, std::move(bios));
    try {
        hidden_entries = pc::dos_hidden_entry_count(pc::install_dos(*m, std::move(dos)));
    } catch (const std::invalid_argument& e) {
        error = e.what();
        return nullptr;
    }
    pc::install_scsi_disk_driver(*m, std::move(scsi));
    std::string why;
    if (!pc::install_tape_hardware(*m, tape, why)) {
        // The tape file's own errors name it already; the others are about the tape drive.
        const std::string& file = tape.tape.tap_path;
        error = why.compare(0, file.size() + 1, file + ":") == 0 ? why : file + ": " + why;
        return nullptr;
    }
    return m;
}

int launcher_main(Program p, int argc, char** argv, ProgramEntry entry) {
    const std::string name = program_name(p);
    auto fail = [&](const std::string& line, int status) {
        std::cerr << name << ": " << line << '\n';
        return status;
    };
    LaunchOptions o;
    std::string error;
    if (!launcher_parse_options(std::vector<std::string>(argv + 1, argv + argc), o, error)) return fail(error, kExitUsage);
    if (o.help) {
        std::cout << launcher_usage(p);
        return 0;
    }
    std::vector<pc::ScriptStep> script;
    std::ofstream screen_out, attrs_out;
    if ((!o.keys_file.empty() && !read_script(o.keys_file, script, error)) ||
        !open_dump(o.screen_file, screen_out, error) || !open_dump(o.screen_attrs_file, attrs_out, error))
        return fail(error, kExitUsage);
    int hidden = 0;
    std::unique_ptr<pc::Machine> m;
    try {
        m = launcher_build_machine(o, error, hidden);
    } catch (const std::exception& e) {
        error = e.what();  // a device that refused its configuration
    }
    if (!m) return fail(error, kExitUsage);
    if (hidden > 0)
        std::cerr << name << ": " << hidden << " host entr" << (hidden == 1 ? "y is" : "ies are")
                  << " hidden from DOS (names that are not DOS 8.3 names)\n";

    if (!entry) {
        std::cerr << name << ": the machine is ready, but the program itself is not part of this build yet\n";
        return kExitTerminal;
    }

    std::unique_ptr<pc::FrontEnd> fe;
    if (!o.keys_file.empty()) {
        fe = std::make_unique<pc::HeadlessFrontEnd>(std::move(script));
    } else {
        fe = pc::TerminalFrontEnd::open(error);
        if (!fe) return fail(error, kExitTerminal);
    }
    const RunResult r = run_program(p, *m, *fe, o, entry);
    fe.reset();  // the terminal is given back before anything more is said
    if (o.keys_file.empty() && !r.restarted) std::cout << left_on_screen(m->screen()) << std::flush;

    write_dump(name, o.screen_file, screen_out, pc::screen_text(m->screen()));
    write_dump(name, o.screen_attrs_file, attrs_out, pc::screen_attrs(m->screen()));
    if (!r.message.empty()) (r.message_is_error ? std::cerr : std::cout) << name << ": " << r.message << '\n';
    for (const std::string& note : m->run_end_notes()) std::cout << name << ": " << note << '\n';
    return r.status;
}

}  // namespace host
