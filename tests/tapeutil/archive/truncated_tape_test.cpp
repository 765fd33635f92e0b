// A tape cut short anywhere (at every record boundary and inside every
// record, as a power loss leaves it): restore and verify end cleanly, a file
// is restored whole and right or not at all, and the one the cut leaves
// short is reported by restore, verify and the listing.
#include "tests/tapeutil/archive/archive_fixture.h"
#include "tests/support/tap_reader.h"

namespace {

using namespace archivetest;
using namespace taptest;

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
        ok = pc::install_tape_hardware(m, hc, error) != nullptr;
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
    // The message pane's lines, trailing blanks cut, blank lines left out.
    std::string pane() {
        std::string out;
        for (int row = MESSAGE_TOP_ROW; row <= MESSAGE_BOTTOM_ROW; ++row) {
            std::string s = tapetest::screen_row(m, row, MESSAGE_TEXT_COL, MESSAGE_RIGHT_COL);
            s.erase(s.find_last_not_of(' ') + 1);
            if (!s.empty()) out += s + "\n";
        }
        return out;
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
    // Where each file's entry lies among the tape's objects (0 the header).
    struct Place {
        size_t record, blocks;
    };
    std::vector<Place> places;
    const auto objects = read_tap((dir / "full.tap").string());
    for (size_t i = 1; i < objects.size() && !objects[i].filemark;) {
        const auto& rec = objects[i].data;
        const uint32_t size = rec[26] | rec[27] << 8 | rec[28] << 16 | static_cast<uint32_t>(rec[29]) << 24;
        places.push_back({i, data_blocks(size)});
        i += 1 + data_blocks(size);
    }
    ASSERT_EQ(places.size(), files.size());
    struct Cut {
        size_t byte;
        size_t objects;  // whole objects before it
        bool between;    // it falls between objects
    };
    std::vector<Cut> cuts;
    size_t whole_objects = 0;
    // Every boundary, and 10 bytes into every record.
    for (size_t at = 0; at + 4 <= full.size(); ++whole_objects) {
        cuts.push_back({at, whole_objects, true});
        const uint32_t len = full[at] | full[at + 1] << 8 | full[at + 2] << 16 | static_cast<uint32_t>(full[at + 3]) << 24;
        if (len) cuts.push_back({at + 10, whole_objects, false});
        at += len ? 8 + len : 4;
    }
    for (const Cut& cut : cuts) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut.byte));
        // The files all there before the cut, and the one it falls inside.
        size_t whole = 0;
        int cut_file = -1;
        for (size_t i = 0; i < places.size(); ++i) {
            if (places[i].record + places[i].blocks < cut.objects) ++whole;
            else if (places[i].record < cut.objects) cut_file = static_cast<int>(i);
        }
        fs::remove_all(dir / "d");
        fs::create_directories(dir / "d");
        write_file(dir / "cut.tap", std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut.byte)));
        Rig r(dir / "cut.tap", dir / "c", dir / "d");
        ASSERT_TRUE(r.ok);
        settings.path[0] = 'D';
        r.keys("Y\r");
        restore_cmd();
        const std::string restored = r.last_row();
        size_t right = 0;
        for (const auto& [name, size] : files) {
            if (fs::exists(dir / "d" / name)) {
                EXPECT_EQ(read_file(dir / "d" / name), pattern(size, static_cast<uint8_t>(size))) << name;
                ++right;
            }
        }
        if (restored.find(" File(s) restored.") != std::string::npos) {
            EXPECT_EQ(restored, std::to_string(right) + " File(s) restored.");
        }
        // A tape cut between objects: every whole file back, and the one
        // cut short told, never passed over as if the volume ended there.
        if (cut.between && cut.objects > 0) {
            EXPECT_EQ(right, whole);
            EXPECT_EQ(r.pane().find("File incomplete on tape.") != std::string::npos, cut_file >= 0) << r.pane();
        }

        // Against the originals, a file the cut leaves short is a failure,
        // and the verify ends there; a whole one is "Ok.".
        settings.path[0] = 'C';
        verify_cmd();
        if (cut.between && cut.objects > 0) {
            const std::string ok = std::to_string(whole) + " File(s) ok.\n";
            const std::string tail = cut_file >= 0 ? "Fail.\n" + ok + "1 File(s) fail.\n" : ok;
            EXPECT_TRUE(r.pane().ends_with(tail)) << r.pane();
            EXPECT_EQ(r.pane().find("Fail.") != std::string::npos, cut_file >= 0) << r.pane();

            list_tape_cmd();
            const std::string listed = std::to_string(whole + (cut_file >= 0)) + " File(s) listed.\n";
            EXPECT_TRUE(r.pane().ends_with(cut_file >= 0 ? "File incomplete on tape.\n" + listed : listed)) << r.pane();
        }
    }
    fs::remove_all(dir);
}

}  // namespace
