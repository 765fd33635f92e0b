// The tape utility on a virtual PC for shell tests: BIOS, DOS with drive C on
// a temporary folder, the tape hardware (or none), scripted keys, and the
// screen as it stood at every wait for a key.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pc/bios/bios.h"
#include "pc/core/machine.h"
#include "pc/devices/scsi_target.h"
#include "pc/devices/tape_drive.h"
#include "pc/devices/tape_hardware.h"
#include "pc/dos/dos.h"
#include "pc/frontend/headless_front_end.h"
#include "pc/frontend/keys.h"
#include "pc/frontend/screen_dump.h"
#include "tapeutil/shell/keyboard.h"
#include "tapeutil/shell/menu.h"
#include "tapeutil/shell/settings.h"
#include "tapeutil/tapeutil_main.h"
#include "tests/tapeutil/fakes.h"

namespace shelltest {

namespace fs = std::filesystem;

// A folder for drive C and the tape of one test (kept across the runs of it).
class Folder {
public:
    Folder() {
        path_ = fs::temp_directory_path() /
                ("tapeshell_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_ / "c");
    }
    ~Folder() { fs::remove_all(path_); }
    std::string drive_c() const { return (path_ / "c").string(); }
    std::string tape() const { return (path_ / "tape.tap").string(); }
    std::string file(const std::string& dos_name) const { return (path_ / "c" / dos_name).string(); }

    std::vector<uint8_t> read(const std::string& dos_name) const {
        std::ifstream in(file(dos_name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void write(const std::string& dos_name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(file(dos_name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    fs::path path_;
};

// One key, the machine time that passes before it is typed, and something
// to do while the program waits for it.
struct Step {
    uint16_t key;
    int64_t wait_us = 0;
    std::function<void()> before;
};

class ScriptFrontEnd : public pc::FrontEnd {
public:
    std::deque<Step> script;
    std::vector<pc::TextScreen> waits;  // the screen at every wait for a key
    std::vector<int64_t> wait_times_us;
    std::function<void(pc::Machine&)> on_screen_change;  // after every write to the screen

    void screen_changed(pc::Machine& m) override {
        if (on_screen_change) on_screen_change(m);
    }

    void poll_input(pc::Machine& m, bool blocking) override {
        if (!blocking) return;
        waits.push_back(m.screen());
        wait_times_us.push_back(m.clock().now_us());
        if (script.empty()) throw pc::ScriptExhausted{};
        Step s = script.front();
        script.pop_front();
        if (s.wait_us) m.clock().advance_us(s.wait_us);
        if (s.before) s.before();
        m.keys().push(s.key);
    }
};

constexpr int kStillWaiting = -1000;

struct RigOptions {
    bool tape_drive = true;
    uint32_t free_memory_bytes = pc::DosConfig{}.free_memory_bytes;
};

class Rig {
public:
    explicit Rig(const Folder& folder, RigOptions o = {}) : scope_(m_) {
        m_.set_front_end(&fe_);
        pc::install_bios(m_, pc::BiosConfig{});
        pc::DosConfig dc;
        dc.drives['C'] = folder.drive_c();
        dc.free_memory_bytes = o.free_memory_bytes;
        pc::install_dos(m_, dc);
        pc::TapeHardwareConfig tc;
        tc.tape.tap_path = folder.tape();
        if (!o.tape_drive) tc.tape_id = -1;
        std::string error;
        hw_ = pc::install_tape_hardware(m_, tc, error);
        EXPECT_NE(hw_, nullptr) << error;
        tapetest::reset_program_state(nullptr);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Keys in the launcher's script language ("text", Enter, Left, wait:N ...).
    void type(const std::string& script_text) {
        std::string error;
        auto steps = pc::parse_key_script(script_text, error);
        ASSERT_TRUE(steps) << error;
        int64_t wait = 0;
        for (const pc::ScriptStep& s : *steps) {
            if (s.kind == pc::ScriptStep::Kind::Wait) {
                wait += s.wait_us;
                continue;
            }
            fe_.script.push_back({s.key, wait, {}});
            wait = 0;
        }
    }
    // Something done while the program waits for the next key still to come.
    void before_next(std::function<void()> f) {
        ASSERT_FALSE(fe_.script.empty());
        fe_.script.front().before = std::move(f);
    }
    // `f` while the program waits for the `n`th key of the script (from 1).
    void before_key(size_t n, std::function<void()> f) {
        ASSERT_LT(n, fe_.script.size() + 1);
        fe_.script[n - 1].before = std::move(f);
    }

    int run(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "TAPEUTIL");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        try {
            return tapeutil_main(static_cast<int>(args.size()), argv.data());
        } catch (const pc::ProgramExit& e) {
            return e.status;
        } catch (const pc::ScriptExhausted&) {
            return kStillWaiting;
        }
    }

    // Screen lines as UTF-8, blanks at the end cut.
    static std::vector<std::string> lines(const pc::TextScreen& s) {
        std::vector<std::string> out;
        std::istringstream in(pc::screen_text(s));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string row(int r) const { return lines(m_.screen())[static_cast<size_t>(r)]; }
    std::string last_wait_row(int r) const { return lines(fe_.waits.back())[static_cast<size_t>(r)]; }
    // Raw characters of one row from column `from` to `to`.
    std::string cells(int r, int from, int to) const { return tapetest::screen_row(m_, r, from, to); }
    uint8_t attr(int r, int c) const { return m_.screen().at(r, c).attr; }
    uint64_t bells() const { return m_.screen().bells; }

    pc::scsi::TapeDrive& drive() {
        return static_cast<pc::scsi::TapeDrive&>(static_cast<pc::scsi::ScsiTarget*>(hw_->tape)->device());
    }

    mutable pc::Machine m_{pc::TimeMode::Virtual};
    pc::MachineScope scope_;
    ScriptFrontEnd fe_;
    pc::TapeHardware* hw_ = nullptr;
};

inline std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The menu bar, its highlighted word and the help line on the screen now.
inline std::string bar(const Rig& r) { return rtrim(r.cells(1, 2, 67)); }
inline std::string help(const Rig& r) { return rtrim(r.cells(2, 2, 78)); }
inline std::string highlighted(const Rig& r) {
    std::string word;
    for (int c = 2; c <= 67; ++c)
        if (r.attr(1, c) == 0x70) word += static_cast<char>(r.m_.screen().at(1, c).ch);
    return word;
}
inline std::string status(const Rig& r) { return rtrim(r.cells(1, 68, 78)); }

}  // namespace shelltest
