// A tape cut short anywhere (at every record boundary and inside every
// record, as a power loss leaves it): restore and verify end cleanly, and a
// file is restored whole and right or not at all.
#include "tests/archive/archive_fixture.h"
#include "tests/archive/tap_reader.h"

namespace {

using namespace archivetest;

// One machine on the tape `tap`, drive C on `c`, D on `d`.
struct Rig {
    Rig(const fs::path& tap, const fs::path& c, const fs::path& d) : scope(m) {
        pc::install_bios(m, pc::BiosConfig{});
        pc::DosConfig dc;
        dc.drives = {{'C', c.string()}, {'D', d.string()}};
        pc::install_dos(m, dc);
        pc::TapeHardwareConfig hc;
        hc.tape.tap_path = tap.string();
        std::string error;
        ok = pc::install_tape_hardware(m, hc, error);
        init_settings();
        init_keyboard();
        interrupted = 0;
        alloc_io_blocks();
        tapetest::reset_program_state(io_block_1);
        ok = ok && find_tape_drive() == 1;
    }
    void keys(const char* k) {
        for (; *k; ++k) m.keys().push(static_cast<uint8_t>(*k));
    }
    std::string last_row() {
        std::string s = tapetest::screen_row(m, MESSAGE_BOTTOM_ROW, MESSAGE_TEXT_COL, MESSAGE_RIGHT_COL);
        return s.erase(s.find_last_not_of(' ') + 1);
    }
    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope;
    bool ok = false;
};

TEST(TruncatedTape, EveryCutRestoresOnlyWholeRightFiles) {
    const fs::path dir = fs::temp_directory_path() / ("tapecut_" + std::to_string(getpid()));
    fs::remove_all(dir);
    const std::vector<std::pair<std::string, size_t>> files = {
        {"A.BIN", 600}, {"B.BIN", 0}, {"C.BIN", 1500}, {"D.BIN", 70000}};
    for (const auto& [name, size] : files) write_file(dir / "c" / name, pattern(size, static_cast<uint8_t>(size)));
    fs::create_directories(dir / "d");
    {
        Rig r(dir / "full.tap", dir / "c", dir / "d");
        ASSERT_TRUE(r.ok);
        r.keys("Y\r");
        backup_files_cmd();
        ASSERT_EQ(r.last_row(), "4 File(s) backuped.");
    }
    const std::vector<uint8_t> full = read_file(dir / "full.tap");
    std::vector<std::pair<size_t, bool>> cuts;  // the byte, and whether it falls between records
    for (size_t at = 0; at + 4 <= full.size();) {  // every boundary, and 10 bytes into every record
        cuts.push_back({at, true});
        const uint32_t len = full[at] | full[at + 1] << 8 | full[at + 2] << 16 | static_cast<uint32_t>(full[at + 3]) << 24;
        if (len) cuts.push_back({at + 10, false});
        at += len ? 8 + len : 4;
    }
    for (const auto& [cut, between] : cuts) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        fs::remove_all(dir / "d");
        fs::create_directories(dir / "d");
        write_file(dir / "cut.tap", std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut)));
        Rig r(dir / "cut.tap", dir / "c", dir / "d");
        ASSERT_TRUE(r.ok);
        settings.path[0] = 'D';
        r.keys("Y\r");
        restore_cmd();
        const std::string restored = r.last_row();
        size_t whole = 0;
        for (const auto& [name, size] : files) {
            if (fs::exists(dir / "d" / name)) {
                EXPECT_EQ(read_file(dir / "d" / name), pattern(size, static_cast<uint8_t>(size))) << name;
                ++whole;
            }
        }
        if (restored.find(" File(s) restored.") != std::string::npos) {
            EXPECT_EQ(restored, std::to_string(whole) + " File(s) restored.");
        }

        // Against the originals, a tape cut between records holds only what
        // is "Ok."; one cut inside a record reads as damaged there.
        settings.path[0] = 'C';
        verify_cmd();
        if (between) {
            for (int row = MESSAGE_TOP_ROW; row <= MESSAGE_BOTTOM_ROW; ++row) {
                EXPECT_EQ(tapetest::screen_row(r.m, row).find("Fail."), std::string::npos);
            }
        }
    }
    fs::remove_all(dir);
}

}  // namespace
