// A PC emulator boots disks whose table sectors write_part wrote, and the text
// screen it ends on is read from its video memory.
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/diskutil/ops_fixture.h"
#include "tests/diskutil/write_part_fixture.h"

namespace {

using namespace wtest;
using namespace std::chrono_literals;

constexpr int kCylinders = 100;

bool have(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// A boot sector of the test's own: it says it runs, and whether the loader
// handed it SI on the active entry and DL = 80h.
constexpr const char* kMarkerSource = R"(
        bits 16
        org 0x7C00
        push dx
        xor ax, ax
        mov ds, ax
        mov bp, si
        mov si, marker
        call print
        cmp bp, 0x7BE
        jne .dl
        mov si, si_ok
        call print
.dl:    pop dx
        cmp dl, 0x80
        jne hang
        mov si, dl_ok
        call print
hang:   jmp hang
print:  lodsb
        test al, al
        jz .done
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        jmp print
.done:  ret
marker: db "TEST BOOT SECTOR RUNS", 0
si_ok:  db " SI=ENTRY", 0
dl_ok:  db " DL=80", 0
        times 510 - ($ - $$) db 0
        dw 0xAA55
)";

std::string screen_text(const std::vector<uint8_t>& vram) {
    std::string text;
    for (int r = 0; r < 25; ++r) {
        std::string line;
        for (int c = 0; c < 80; ++c) line += static_cast<char>(vram[static_cast<size_t>(r * 80 + c) * 2]);
        text += dtest::rtrim(line) + "\n";
    }
    return text;
}

// One emulator run on `image`, its monitor on our pipe. It is told to quit
// when this goes out of scope, and `timeout` ends it should it not.
class Emulator {
public:
    Emulator(const std::string& image, std::string screen_file) : screen_(std::move(screen_file)) {
        const std::string cmd =
            "exec timeout 60 qemu-system-i386 -display none -nic none -m 16 -monitor stdio"
            " -drive file=" + image + ",format=raw,if=none,id=d0"
            " -device ide-hd,drive=d0,lcyls=" + std::to_string(kCylinders) +
            ",lheads=" + std::to_string(dtest::kHeads) + ",lsecs=" + std::to_string(dtest::kSectors) +
            " >/dev/null 2>&1";
        pipe_ = ::popen(cmd.c_str(), "w");
    }
    ~Emulator() {
        if (!pipe_) return;
        std::fputs("quit\n", pipe_);
        std::fflush(pipe_);
        ::pclose(pipe_);
    }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    bool running() const { return pipe_ != nullptr; }

    // The text screen as it stands, or "" when the monitor did not save it.
    std::string screen() {
        std::remove(screen_.c_str());
        std::fprintf(pipe_, "pmemsave 0xb8000 4000 \"%s\"\n", screen_.c_str());
        std::fflush(pipe_);
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(25ms);
            struct stat st{};
            if (::stat(screen_.c_str(), &st) == 0 && st.st_size == 4000) {
                std::ifstream in(screen_, std::ios::binary);
                std::vector<uint8_t> vram(4000);
                if (in.read(reinterpret_cast<char*>(vram.data()), 4000)) return screen_text(vram);
            }
        }
        return "";
    }

    // Polls the screen until `text` shows or the machine has had 20 s.
    std::string screen_showing(const std::string& text) {
        std::string s;
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            s = screen();
            if (s.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(200ms);
        }
        return s;
    }

private:
    std::string screen_;
    FILE* pipe_ = nullptr;
};

struct BootCase {
    const char* name;
    std::vector<P> slots;
    enum { kNone, kUnsigned, kMarker } boot_sector;  // written where slot 0 starts
    const char* shows;
};

P with_boot(P p, uint8_t indicator) {
    p.boot = indicator;
    return p;
}

class QemuBoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
        if (!have("nasm")) GTEST_SKIP() << "nasm is not installed";
        std::signal(SIGPIPE, SIG_IGN);  // an emulator that died must fail the test, not end it
    }

    dtest::Sector marker_sector(const dtest::Rig& rig) {
        const std::string src = rig.dir_.file("marker.asm"), bin = rig.dir_.file("marker.bin");
        std::ofstream(src) << kMarkerSource;
        EXPECT_EQ(std::system(("nasm -f bin -o " + bin + " " + src).c_str()), 0);
        dtest::Sector s{};
        std::ifstream(bin, std::ios::binary).read(reinterpret_cast<char*>(s.data()), 512);
        return s;
    }
};

const char* const kLoaderTexts[] = {"Invalid partition table", "Error loading operation system",
                                    "Missing operating system"};

TEST_F(QemuBoot, LoaderFindsTheActivePartitionOrSaysWhyNot) {
    const P primary = slot(kPrimary, SLOT_PRIMARY);
    const P extended = slot(kExtended, SLOT_EXTENDED);
    Entry far_away = kPrimary;  // starts beyond the last cylinder the BIOS has
    far_away.s_c = 1000;
    // Off cylinder 0, the sector the loader names is the one the test wrote
    // only when the BIOS uses the disk's geometry.
    Entry on_cylinder_3 = kPrimary;
    on_cylinder_3.s_c = 3;
    const BootCase cases[] = {
        {"two active entries", {with_boot(primary, 0x80), with_boot(extended, 0x80)}, BootCase::kNone,
         "Invalid partition table"},
        {"an indicator neither 80h nor 0", {primary, with_boot(extended, 0x01)}, BootCase::kNone,
         "Invalid partition table"},
        {"boot sector without 55h AAh", {with_boot(primary, 0x80), extended}, BootCase::kUnsigned,
         "Missing operating system"},
        {"boot sector that cannot be read", {with_boot(slot(far_away, SLOT_PRIMARY), 0x80), extended},
         BootCase::kNone, "Error loading operation system"},
        {"boot sector of the test's own", {with_boot(slot(on_cylinder_3, SLOT_PRIMARY), 0x80), extended},
         BootCase::kMarker,
         "TEST BOOT SECTOR RUNS SI=ENTRY DL=80"},
    };
    for (const BootCase& c : cases) {
        SCOPED_TRACE(c.name);
        dtest::Rig rig;
        const auto disks = rig.blank_disks({kCylinders});
        rig.install(disks);
        active_drive = 0x80;
        set_table(c.slots);
        write_part();
        if (c.boot_sector != BootCase::kNone) {
            dtest::Sector boot{};
            if (c.boot_sector == BootCase::kMarker) boot = marker_sector(rig);
            else boot.fill(0x90);
            const uint8_t* start = c.slots[0].s_cynsect;
            dtest::write_sector(disks[0].path, lba_of(cyn_of(start), c.slots[0].s_head, start[0] & 0x3F), boot);
        }
        Emulator qemu(disks[0].path, rig.dir_.file("screen.bin"));
        ASSERT_TRUE(qemu.running());
        const std::string screen = qemu.screen_showing(c.shows);
        EXPECT_NE(screen.find(c.shows), std::string::npos) << screen;
        for (const char* t : kLoaderTexts) {
            if (std::string(t) != c.shows) {
                EXPECT_EQ(screen.find(t), std::string::npos) << screen;
            }
        }
    }
}

// The program marks no partition active, so its disks hand the boot back to
// the BIOS, which goes on to its next device and then gives up.
TEST_F(QemuBoot, NoActiveEntryHandsOverToTheBios) {
    dtest::Rig rig;
    const auto disks = rig.blank_disks({kCylinders});
    rig.install(disks);
    active_drive = 0x80;
    set_table(four_partitions());
    write_part();
    Emulator qemu(disks[0].path, rig.dir_.file("screen.bin"));
    ASSERT_TRUE(qemu.running());
    const std::string screen = qemu.screen_showing("No bootable device");
    EXPECT_NE(screen.find("No bootable device"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Booting from Floppy"), std::string::npos) << "INT 18h moves on: " << screen;
    for (const char* t : kLoaderTexts) EXPECT_EQ(screen.find(t), std::string::npos) << screen;
}

// A disk partitioned by Create itself: a primary partition and logical drives.
void create_on(otest::OpsRig& rig) {
    rig.start();
    rig.keys({KEY_F3});
    for (int mb : {20, 30}) {
        otest::type_number(rig, mb);
        rig.keys({KEY_ENTER});
    }
    rig.keys({KEY_ENTER, KEY_ENTER, KEY_F9, KEY_ALT_F10});
    ASSERT_EQ(rig.run(), 0);
}

TEST_F(QemuBoot, DiskMadeByCreateHandsOverToTheBios) {
    otest::OpsRig rig(kCylinders, false);
    create_on(rig);
    Emulator qemu(rig.path, rig.dir_.file("screen.bin"));
    ASSERT_TRUE(qemu.running());
    const std::string screen = qemu.screen_showing("No bootable device");
    EXPECT_NE(screen.find("Booting from Floppy"), std::string::npos) << "INT 18h moves on: " << screen;
    for (const char* t : kLoaderTexts) EXPECT_EQ(screen.find(t), std::string::npos) << screen;
}

TEST_F(QemuBoot, PrimaryMarkedActiveFromOutsideBoots) {
    if (!have("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
    otest::OpsRig rig(kCylinders, false);
    create_on(rig);
    int status = -1;
    const std::string out = otest::run_cmd("sfdisk --no-reread --no-tell-kernel --activate " + rig.path + " 1", &status);
    ASSERT_EQ(status, 0) << out;
    dtest::write_sector(rig.path, lba_of(0, 1, 1), marker_sector(rig));
    Emulator qemu(rig.path, rig.dir_.file("screen.bin"));
    ASSERT_TRUE(qemu.running());
    const std::string screen = qemu.screen_showing("TEST BOOT SECTOR RUNS SI=ENTRY DL=80");
    EXPECT_NE(screen.find("TEST BOOT SECTOR RUNS SI=ENTRY DL=80"), std::string::npos) << screen;
}

}  // namespace
