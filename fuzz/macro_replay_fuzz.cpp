// The tape utility replaying a macro file it did not record: the input is
// FUZZ.MAC, named on the command line, and the program runs on a machine
// with drive C: and a tape drive until it waits for the real keyboard. The
// keys may take it anywhere in its menus; what must not happen is a crash,
// undefined behaviour, or a run that never gets back to the keyboard.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pc/bios/bios.h"
#include "pc/core/machine.h"
#include "pc/devices/tape_hardware.h"
#include "pc/dos/dos.h"
#include "tapeutil/tapeutil_main.h"
#include "tests/tapeutil/fakes.h"

namespace {

namespace fs = std::filesystem;

// The macro is used up: the program asks the keyboard, which has nothing.
struct KeyboardOnly : pc::FrontEnd {
    void poll_input(pc::Machine&, bool blocking) override {
        if (blocking) throw pc::ScriptExhausted{};
    }
};

// Enough DOS calls for any menu walk a short macro makes; a replay that
// goes past them (a delay of years) is cut off, as a user would give up.
constexpr long kDosCallBudget = 200000;
struct OverBudget {};

const fs::path& folder() {
    static const fs::path p = [] {
        fs::path d = fs::temp_directory_path() / ("macro_fuzz_" + std::to_string(getpid()));
        fs::create_directories(d / "c");
        return d;
    }();
    return p;
}

// The file replayed: the input, with every delay that is merely long (a
// replay that waits for it is right, and takes years of machine time) cut
// to under a minute. Delays the program reads as negative stay as they are.
std::string macro_file(const uint8_t* data, size_t size) {
    std::string out(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at + 4 <= size; at += 5) {  // a last record cut short keeps its delay
        uint32_t d = data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
        if (d <= 60 || d > 0x7FFFFFFFu) continue;
        d %= 60;
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(d >> (8 * i));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope{m};

    const fs::path c = folder() / "c";
    for (const auto& e : fs::directory_iterator(c)) fs::remove_all(e.path());
    fs::remove(folder() / "tape.tap");
    std::ofstream(c / "FUZZ.MAC", std::ios::binary) << macro_file(data, size);
    std::ofstream(c / "NOTE.TXT") << "a file to back up\r\n";
    KeyboardOnly fe;
    m.set_front_end(&fe);
    pc::install_bios(m, pc::BiosConfig{});
    pc::DosConfig dc;
    dc.drives['C'] = c.string();
    pc::install_dos(m, dc);
    long calls = 0;
    pc::InterruptHandler dos = m.vector(0x21);
    m.set_vector(0x21, [&](pc::Regs& r) {
        if (++calls > kDosCallBudget) throw OverBudget{};
        dos(r);
    });
    tapetest::reset_program_state(nullptr);  // static data as a fresh load of the program has it
    pc::TapeHardwareConfig tc;
    tc.tape.tap_path = (folder() / "tape.tap").string();
    std::string error;
    if (!pc::install_tape_hardware(m, tc, error)) std::abort();

    char prog[] = "TAPEUTIL", mac[] = "FUZZ";
    char* argv[] = {prog, mac, nullptr};
    try {
        tapeutil_main(2, argv);
    } catch (const pc::ProgramExit&) {
    } catch (const pc::ScriptExhausted&) {
    } catch (const OverBudget&) {
    }
    return 0;
}
