// The tape utility's archive on a whole virtual PC: BIOS, DOS drives C: and
// D: on temporary folders, floppies, the adapter and the tape drive on a
// .tap file. Commands run as the menu calls them; keys go into the BIOS
// buffer beforehand, and every line the message pane showed is kept.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "pc/bios/bios.h"
#include "pc/devices/scsi_target.h"
#include "pc/devices/tape_drive.h"
#include "pc/devices/tape_hardware.h"
#include "pc/dos/dos.h"
#include "pc/dos_api.h"
#include "tapeutil/archive/archive.h"
#include "tapeutil/archive/archive_cmds.h"
#include "tapeutil/shell/keyboard.h"
#include "tapeutil/shell/screen.h"
#include "tapeutil/shell/settings.h"
#include "tapeutil/shell/shell.h"
#include "tests/tapeutil/fakes.h"

namespace archivetest {

namespace fs = std::filesystem;

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
    return v;
}

inline void write_file(const fs::path& p, const std::vector<uint8_t>& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                             static_cast<std::streamsize>(data.size()));
}

inline std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tapearchive_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "c");
        fs::create_directories(dir / "d");
        tape_path = dir / "tape.tap";
        config.tape.tap_path = tape_path.string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto& e : fs::recursive_directory_iterator(dir, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir);
    }

    // A floppy image for BIOS drive `number` (made at 1.44 MB when missing).
    void floppy(uint8_t number, const fs::path& image) {
        std::string error;
        auto d = pc::DiskImage::open(image.string(), pc::floppy_geometry(pc::kBiosDefaultFloppyBytes),
                                     pc::kBiosDefaultFloppyBytes, error);
        ASSERT_NE(d, nullptr) << error;
        bios.disks[number] = std::move(d);
    }

    // Builds the machine and starts the program's state as start-up does.
    void start() {
        pc::install_bios(m, std::move(bios));
        pc::DosConfig dc;
        dc.drives = {{'C', (dir / "c").string()}, {'D', (dir / "d").string()}};
        dos = &pc::install_dos(m, dc);
        std::string error;
        hw = pc::install_tape_hardware(m, config, error);
        ASSERT_NE(hw, nullptr) << error;
        capture_messages();
        pc::InterruptHandler bios_keys = m.vector(0x16);
        m.set_vector(0x16, [this, bios_keys](pc::Regs& r) {
            maybe_type();
            bios_keys(r);
        });
        pc::InterruptHandler dos_calls = m.vector(0x21);
        m.set_vector(0x21, [this, dos_calls](pc::Regs& r) {
            if (r.h.ah == 0x01 || r.h.ah == 0x06 || r.h.ah == 0x07 || r.h.ah == 0x08 || r.h.ah == 0x0B) maybe_type();
            dos_calls(r);
        });
        init_settings();
        init_keyboard();
        interrupted = 0;
        alloc_io_blocks();
        tapetest::reset_program_state(io_block_1);
        ASSERT_EQ(find_tape_drive(), 1);
    }

    pc::scsi::ScsiTarget& target() { return *static_cast<pc::scsi::ScsiTarget*>(hw->tape); }
    pc::scsi::TapeDrive& drive() { return static_cast<pc::scsi::TapeDrive&>(target().device()); }

    void keys(const std::string& text) {
        for (char c : text) m.keys().push(static_cast<uint16_t>(static_cast<uint8_t>(c)));
    }

    // `key` is typed once `text` stands on row 20 or 21 (the last line of the
    // message pane, or a question under it) and the program looks
    // at the keyboard (keys typed ahead would be taken by the checks for Esc
    // between the steps of an operation).
    void key_when(const std::string& text, char key) { triggers.push_back({text, key}); }

    // Settings as the menus leave them.
    void set_path(const char* path) { std::snprintf(settings.path, sizeof settings.path, "%s", path); }
    void set_volume(const char* name) { std::snprintf(settings.volume_name, sizeof settings.volume_name, "%s", name); }

    // The lines shown since the last call, trailing blanks cut, blank lines left out.
    std::vector<std::string> messages() {
        flush_row();
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    std::string all_messages() {
        std::string s;
        for (const std::string& l : messages()) s += l + "\n";
        return s;
    }

    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope{m};
    fs::path dir, tape_path;
    pc::BiosConfig bios;
    pc::TapeHardwareConfig config;
    pc::TapeHardware* hw = nullptr;
    pc::Dos* dos = nullptr;
    std::vector<std::string> log;
    std::function<void(const std::string&)> on_message;  // each line as it is taken into the log

private:
    bool on_screen(const std::string& text) {
        for (int row = 20; row <= MESSAGE_BOTTOM_ROW; ++row)
            if (tapetest::screen_row(m, row).find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::pair<std::string, char>> triggers;
    bool armed = true;  // the text has left the rows since the last key typed
    void maybe_type() {
        if (triggers.empty()) return;
        if (!on_screen(triggers.front().first)) {
            armed = true;
            return;
        }
        if (!armed) return;
        m.keys().push(static_cast<uint8_t>(triggers.front().second));
        triggers.erase(triggers.begin());
        armed = false;
    }

    void flush_row() {
        std::string s = tapetest::screen_row(m, MESSAGE_BOTTOM_ROW, MESSAGE_TEXT_COL, MESSAGE_RIGHT_COL);
        s.erase(s.find_last_not_of(' ') + 1);
        if (!s.empty() && row_fresh) {
            log.push_back(s);
            if (on_message) on_message(s);
        }
        row_fresh = false;
    }
    // Every scroll of the message pane takes its bottom row into the log.
    void capture_messages() {
        pc::InterruptHandler bios_video = m.vector(0x10);
        m.set_vector(0x10, [this, bios_video](pc::Regs& r) {
            const bool pane = r.h.ch == MESSAGE_TOP_ROW && r.h.dh == MESSAGE_BOTTOM_ROW;
            if (r.h.ah == 0x06 && pane && r.h.al == 1) flush_row();
            bios_video(r);
            if (r.h.ah == 0x06 && pane) row_fresh = r.h.al == 1;
        });
    }
    bool row_fresh = false;
};

}  // namespace archivetest
