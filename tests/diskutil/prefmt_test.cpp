// Preformat: the defect list as the driver receives it, the editor's keys,
// the clearing of the disk after the format, and the memory it takes.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/dos_api.h"
#include "tests/diskutil/diskutil_fixture.h"

using namespace dtest;

namespace {

constexpr pc::Chs kGeometry{20, 4, 17};  // 1,360 sectors; four tracks (68 sectors) fit below 64,512 bytes
constexpr uint32_t kSectorsOnDisk = 20 * 4 * 17;

uint16_t digit_key(char c) { return static_cast<uint16_t>((c == '0' ? 0x0B : 0x01 + (c - '0')) << 8 | c); }

// What one FORMAT UNIT call handed the driver.
struct FormatCall {
    std::vector<uint8_t> cdb, list;
};

std::vector<uint8_t> descriptor(uint32_t c, uint8_t h, uint32_t p) {
    return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), h, uint8_t(p >> 24), uint8_t(p >> 16), uint8_t(p >> 8),
            uint8_t(p)};
}

std::vector<uint8_t> list_of(const std::vector<std::vector<uint8_t>>& descriptors) {
    const size_t bytes = descriptors.size() * 8;
    std::vector<uint8_t> l{0, 0, uint8_t(bytes >> 8), uint8_t(bytes)};
    for (const auto& d : descriptors) l.insert(l.end(), d.begin(), d.end());
    return l;
}

class PreformatTest : public DiskutilTest {
public:
    // One SCSI disk of kGeometry, its driver watched: the FORMAT UNIT calls and
    // the sector count of every write.
    void SetUp() override { start(0); }

    void start(int64_t format_us) {
        const std::string path = dir_.file("scsi0.img");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kSectorsOnDisk * 512), 0);
        ::close(fd);
        install({{path, kGeometry}}, {}, [format_us](pc::ScsiDiskDriverConfig& c) { c.format_duration_us = format_us; });
        pc::InterruptHandler driver = m_.vector(0x13);
        m_.set_vector(0x13, [this, driver](Regs& r) {
            if (r.h.ah == 0x82) {
                const auto* cdb = static_cast<const uint8_t*>(r.ds_si);
                const auto* list = static_cast<const uint8_t*>(r.ds_bx);
                formats.push_back({{cdb, cdb + 6}, {list, list + 4 + (list[2] << 8 | list[3])}});
            }
            if (r.h.ah == 0x03) writes.push_back(r.h.al);
            driver(r);
        });
    }

    void type(const std::string& digits) {
        for (char c : digits) fe_.script.push_back({digit_key(c), {}});
    }
    void key(uint16_t k, std::function<void()> before = {}) { fe_.script.push_back({k, std::move(before)}); }
    // Enters one defect in the open Add panel.
    void entry(uint32_t c, uint32_t h, uint32_t p) {
        for (uint32_t v : {c, h, p}) {
            type(std::to_string(v));
            key(KEY_ENTER);
        }
    }
    // F1 at the main menu, the list type, the interleave typed (or Enter).
    void open_editor(uint16_t list_type, const std::string& interleave = "") {
        key(KEY_F1);
        key(list_type);
        type(interleave);
        key(KEY_ENTER);
    }

    // Largest block DOS can give now, in paragraphs.
    uint16_t dos_largest() {
        Regs r;
        r.h.ah = 0x48;
        r.x.bx = 0xFFFF;
        int86(0x21, r);
        return r.x.bx;
    }
    // Takes DOS memory until `paragraphs` is the largest block left.
    void leave_dos_memory(uint16_t paragraphs) {
        Regs r;
        r.h.ah = 0x48;
        r.x.bx = static_cast<uint16_t>(dos_largest() - paragraphs - 1);
        int86(0x21, r);
        ASSERT_FALSE(r.carry());
        ASSERT_EQ(dos_largest(), paragraphs);
    }

    std::vector<FormatCall> formats;
    std::vector<uint8_t> writes;
};

// ---- the wire format ---------------------------------------------------

TEST_F(PreformatTest, TheDriverGetsTheCommandBlockAndTheListMostSignificantByteFirst) {
    static DefectTbl table[DEFECT_MAX + 1];
    // Positions below 17 are sectors of the track, so the physical sector case is taken too.
    for (int i = 0; i <= DEFECT_MAX; ++i)
        table[i] = {static_cast<uint32_t>(i % 20), static_cast<uint8_t>(i % 4), static_cast<uint32_t>(i % 17)};
    std::vector<std::vector<uint8_t>> forty, all;
    for (int i = 0; i < DEFECT_MAX; ++i) (i < 40 ? forty : all).push_back(descriptor(i % 20, i % 4, i % 17));
    all.insert(all.begin(), forty.begin(), forty.end());

    struct Case {
        const char* name;
        FmUnit cmd;
        uint16_t count;
        std::vector<uint8_t> cdb, list;
        int result;
    } const cases[] = {
        {"empty list: the header alone", {4, 0x1C, 0, 1, 0}, 0, {4, 0x1C, 0, 0, 1, 0}, {0, 0, 0, 0}, 0},
        {"40 entries: length 01h 40h", {4, 0x15, 0, 0x0102, 0}, 40, {4, 0x15, 0, 1, 2, 0}, list_of(forty), 0},
        {"300 entries, in table order", {4, 0x1C, 0, 10, 0}, DEFECT_MAX, {4, 0x1C, 0, 0, 10, 0}, list_of(all), 0},
        {"no more than the table holds", {4, 0x1C, 0, 10, 0}, DEFECT_MAX + 1, {4, 0x1C, 0, 0, 10, 0}, list_of(all), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        formats.clear();
        const DeHead head{0, c.count};
        EXPECT_EQ(preformat(0x80, &c.cmd, &head, table), c.result);
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(formats[0].cdb, c.cdb);
        EXPECT_EQ(formats[0].list, c.list);
    }
    EXPECT_EQ(all.size() * 8, 0x0960u);
}

TEST_F(PreformatTest, CylinderLosesItsTopByteAndARefusedFormatIsMinusOne) {
    DefectTbl one[1] = {{0x12345678, 0xAB, 0xDEADBEEF}};
    const FmUnit cmd{4, 0x1C, 0, 1, 0};
    const DeHead head{0, 1};
    EXPECT_EQ(preformat(0x80, &cmd, &head, one), -1) << "cylinder 345678h is past the disk";
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].list, list_of({descriptor(0x345678, 0xAB, 0xDEADBEEF)}));
}

// ---- the editor --------------------------------------------------------

TEST_F(PreformatTest, AddModifyAndDeleteShapeTheListTheDriverGets) {
    open_editor(KEY_F2, "12");  // physical sector format; 12 is 12 mod 10 = 2
    key(KEY_F1);
    entry(3, 1, 5);
    entry(7, 300, 9);  // head 300 is kept as 44, its low 8 bits
    entry(11, 2, 16);
    key(KEY_ESC);  // ends Add
    key(KEY_F2);   // Modify entry 2: a new cylinder and head, then Esc at the sector
    type("2");
    key(KEY_ENTER);
    type("1");     // 71: changed, so
    key(KEY_ESC);  // Esc clears it
    type("19");
    key(KEY_ENTER);
    type("0");
    key(KEY_ESC);
    type("3");
    key(KEY_ENTER);
    key(KEY_ESC);  // 9 is the starting value: cancel at once
    key(KEY_F3);   // Delete entry 1
    type("1");
    key(KEY_ENTER);
    std::vector<std::string> shown;
    key(KEY_F4, [&] { shown = ScriptFrontEnd::rows(m_.screen()); });
    key(KEY_ENTER);  // "Preformat completed."
    EXPECT_EQ(run(), kStillWaiting);

    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].cdb, (std::vector<uint8_t>{4, 0x15, 0, 0, 2, 0}));
    EXPECT_EQ(formats[0].list, list_of({descriptor(19, 3, 9), descriptor(11, 2, 16)}));

    std::string first = "   " + std::string(MsgPtr[63]), second = first;
    for (auto [line, n, c, h, p] : {std::tuple{&first, "1", "19", "3", "9"}, {&second, "2", "11", "2", "16"}}) {
        overlay_right(*line, 6, n);
        overlay(*line, 7, ":");
        overlay_right(*line, 17, c);
        overlay_right(*line, 24, h);
        overlay_right(*line, 35, p);
    }
    EXPECT_EQ(shown[10], first);
    EXPECT_EQ(shown[11], second);
    EXPECT_EQ(shown[12], "   " + std::string(MsgPtr[63]));
    std::string frame = " " + std::string(MsgPtr[57]);
    overlay(frame, 25, MsgPtr[58]);
    overlay_right(frame, 36, "80");
    overlay_right(frame, 53, "2");
    EXPECT_EQ(shown[23], frame);
    std::string commands = "  " + std::string(MsgPtr[82]);
    for (auto [col, name] : {std::pair{2, "F1"}, {10, "F2"}, {21, "F3"}, {32, "F4"}, {46, "F9"}})
        overlay(commands, col, name);
    overlay(commands, 62, "[ \x18 ]  [ \x19 ]");
    EXPECT_EQ(shown[24], commands);
    EXPECT_EQ(attr(23, 36), ATR_REVERSE);
}

TEST_F(PreformatTest, AShorterNumberLeavesNoDigitOfALongerOneInTheList) {
    open_editor(KEY_F1);
    key(KEY_F1);
    entry(5, 1, 1234567890);
    key(KEY_ESC);
    key(KEY_F2);
    type("1");
    key(KEY_ENTER);
    key(KEY_ENTER);
    key(KEY_ENTER);
    type("3");     // changed, so
    key(KEY_ESC);  // Esc clears it ...
    type("7");     // ... and 7 is typed
    key(KEY_ENTER);
    std::string row10;
    key(KEY_F9, [&] { row10 = row(10); });
    EXPECT_EQ(run(), kStillWaiting);
    std::string expected = "   " + std::string(MsgPtr[63]);
    overlay_right(expected, 6, "1");
    overlay(expected, 7, ":");
    overlay_right(expected, 17, "5");
    overlay_right(expected, 24, "1");
    overlay_right(expected, 35, "7");
    EXPECT_EQ(row10, expected);
}

TEST_F(PreformatTest, EntryNumbersOutsideTheListAreRefusedAndAskedAgain) {
    open_editor(KEY_F1);
    key(KEY_F1);
    entry(1, 0, 0);
    entry(2, 0, 0);
    key(KEY_ESC);
    std::vector<std::string> refused;
    const uint64_t bells_before = 0;
    for (uint16_t command : {KEY_F2, KEY_F3}) {
        key(command);
        for (const char* n : {"3", "0", "1000"}) {
            type(n);
            key(KEY_ENTER);
            key(KEY_ENTER, [&] { refused.push_back(row(16)); });  // the key that clears the text
        }
        key(KEY_ESC);  // 0 in the field: cancel
    }
    key(KEY_F4);
    key(KEY_ENTER);
    EXPECT_EQ(run(), kStillWaiting);
    std::string missing = "   " + std::string(MsgPtr[63]);
    overlay(missing, 45, MsgPtr[74]);
    EXPECT_EQ(refused, std::vector<std::string>(6, missing));
    EXPECT_EQ(bells() - bells_before, 6u);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].list, list_of({descriptor(1, 0, 0), descriptor(2, 0, 0)})) << "nothing was deleted";
}

TEST_F(PreformatTest, The301stEntryIsRefusedWithABeepAndAddEnds) {
    open_editor(KEY_F1);
    key(KEY_F1);
    for (int i = 0; i < DEFECT_MAX; ++i) entry(0, 0, 0);
    uint64_t bells_at_300 = 0;
    // The Add loop must end on its own: this F4 reaches the editor's key loop.
    key(KEY_F4, [&] { bells_at_300 = bells(); });
    key(KEY_ENTER);
    EXPECT_EQ(run(), kStillWaiting);
    EXPECT_EQ(bells_at_300, 1u);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].list.size(), 4u + 300 * 8);
    EXPECT_EQ(formats[0].list[2], 0x09);
    EXPECT_EQ(formats[0].list[3], 0x60);
}

TEST_F(PreformatTest, TheWindowShowsTwelveEntriesAndScrolls) {
    open_editor(KEY_F1);
    key(KEY_F1);
    for (uint32_t i = 1; i <= 15; ++i) entry(i, 0, 0);
    // The numbers of the first and last entries shown, at each wait.
    std::vector<std::pair<std::string, std::string>> shown;
    auto look = [&] { shown.emplace_back(rtrim(row(10).substr(4, 3)), rtrim(row(21).substr(4, 3))); };
    key(KEY_ESC);
    key(KEY_UP, look);
    key(KEY_UP, look);
    key(KEY_DOWN, look);
    key(KEY_DOWN, look);
    key(KEY_DOWN, look);
    key(KEY_F9, look);
    EXPECT_EQ(run(), kStillWaiting);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(shown, (std::vector<P>{{"  4", " 15"}, {"  3", " 14"}, {"  2", " 13"}, {"  3", " 14"}, {"  4", " 15"},
                                     {"  4", " 15"}}));
}

TEST_F(PreformatTest, DeletingWithTheWindowScrolledBackLeavesNoEntryOutOfReach) {
    open_editor(KEY_F1);
    key(KEY_F1);
    for (uint32_t i = 1; i <= 15; ++i) entry(i, 0, 0);
    key(KEY_ESC);
    for (int i = 0; i < 3; ++i) key(KEY_UP);  // entries 1 to 12 shown
    std::vector<std::pair<std::string, std::string>> shown;
    auto look = [&] { shown.emplace_back(rtrim(row(10).substr(4, 3)), rtrim(row(21).substr(4, 3))); };
    for (int i = 0; i < 12; ++i) {
        key(KEY_F3, i == 0 || i == 2 ? std::function<void()>(look) : std::function<void()>());
        type("1");
        key(KEY_ENTER);
    }
    std::string last_rows;
    key(KEY_F9, [&] {
        look();
        for (int r = 10; r <= 13; ++r) last_rows += rtrim(row(r).substr(4, 14)) + "|";
    });
    EXPECT_EQ(run(), kStillWaiting);
    using P = std::pair<std::string, std::string>;
    // Before the first and the third deletion, and after the last: 3 entries left, all shown.
    EXPECT_EQ(shown, (std::vector<P>{{"  1", " 12"}, {"  1", " 12"}, {"  1", ""}}));
    EXPECT_EQ(last_rows, "  1:        13|  2:        14|  3:        15||");
}

// ---- the format and the clearing of the disk ----------------------------

// After the format: the sectors of every write, and where the program went.
TEST(PreformatClearing, AQuickFormatZeroFillsTheSurfaceASlowOneOnlyTheMasterBootRecord) {
    std::vector<uint8_t> block_path(kSectorsOnDisk / 126, 126);
    block_path.push_back(kSectorsOnDisk % 126);
    const struct Case {
        const char* name;
        int64_t format_us;
        uint16_t dos_paragraphs;  // the largest block DOS can give at the start; 0: as much as it has
        std::vector<uint8_t> writes;
        bool formatted;
        bool short_of_memory;  // message 92, and back to the main menu
    } cases[] = {
        {"quick, the 64,512-byte DOS block", 4000000, 0, block_path, true, false},
        {"slow: the master boot record only", 6000000, 0, {1}, true, false},
        {"no DOS block: four tracks from the heap", 4000000, 2500, std::vector<uint8_t>(20, 68), true, false},
        {"neither buffer: the master boot record all the same", 4000000, 300, {1}, true, true},
        {"no room for the defect table", 4000000, 100, {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct OneRun : PreformatTest {
            void TestBody() override {}
        } rig;
        rig.start(c.format_us);
        if (c.dos_paragraphs) rig.leave_dos_memory(c.dos_paragraphs);
        const uint16_t free_before = rig.dos_largest();
        std::string message;
        rig.key(KEY_F1, [] { first_view = 0; });
        if (c.formatted) {
            rig.key(KEY_F1);
            rig.key(KEY_ENTER);
            rig.key(KEY_F4);
        }
        rig.key(KEY_ENTER, [&] { message = rig.row(24); });
        if (!c.short_of_memory) rig.key(KEY_F9);  // leaves the editor
        EXPECT_EQ(rig.run(), kStillWaiting);
        EXPECT_EQ(rig.formats.size(), c.formatted ? 1u : 0u);
        EXPECT_EQ(rig.writes, c.writes);
        if (c.short_of_memory) EXPECT_EQ(message, std::string(" ") + MsgPtr[92]);
        else EXPECT_EQ(rtrim(message), std::string(12, ' ') + MsgPtr[81]);
        EXPECT_EQ(rtrim(rig.row(7)), std::string(27, ' ') + rtrim(MsgPtr[35])) << "back at the main menu";
        EXPECT_EQ(first_view, c.formatted ? 1 : 0);
        EXPECT_EQ(rig.dos_largest(), free_before) << "every buffer went back to DOS";
    }
}

TEST_F(PreformatTest, AFailedFormatBeepsShowsMessage80AndReturnsWithTheTableReleased) {
    const uint16_t free_before = dos_largest();
    open_editor(KEY_F1);
    key(KEY_F1);
    entry(25, 0, 0);  // cylinder 25 of 20: the drive refuses the list
    key(KEY_ESC);
    uint64_t bells_before = 0;
    key(KEY_F4, [&] { bells_before = bells(); });
    std::string failed;
    uint8_t failed_attr = 0;
    key(KEY_ENTER, [&] {
        failed = row(24);
        failed_attr = attr(24, 1);
    });
    EXPECT_EQ(run(), kStillWaiting);
    const std::string menu = row(7);
    EXPECT_EQ(failed, std::string(" ") + MsgPtr[80]);
    EXPECT_EQ(failed_attr, ATR_WARNING);
    EXPECT_EQ(bells() - bells_before, 1u);
    EXPECT_EQ(rtrim(menu), std::string(27, ' ') + rtrim(MsgPtr[35]));
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(dos_largest(), free_before);
}

TEST_F(PreformatTest, EveryWayOutGivesTheDefectTableBack) {
    const uint16_t free_before = dos_largest();
    key(KEY_F1);
    key(KEY_F9);  // at the list type
    key(KEY_F1);
    key(KEY_F1);
    key(KEY_ESC);  // at the interleave
    open_editor(KEY_F2, "0");
    key(KEY_F9);  // in the editor
    std::string menu;
    key(KEY_F9, [&] { menu = row(7); });  // Quit
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(formats.empty());
    EXPECT_EQ(dos_largest(), free_before);
    EXPECT_EQ(rtrim(menu), std::string(27, ' ') + rtrim(MsgPtr[35]));
}

}  // namespace
