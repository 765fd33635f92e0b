// INT 16h over the BIOS key buffer, and the keyboard controller's ports.
#include "pc/bios/bios_services.h"

namespace pc::bios {
namespace {

enum Function : uint8_t {
    kReadKey = 0x00,
    kPeekKey = 0x01,
    kShiftFlags = 0x02,
    kReadExtendedKey = 0x10,
    kPeekExtendedKey = 0x11,
};

// The extended functions hand out the E0h prefix that marks the keys of the
// enhanced keyboard's separate blocks; the old ones show those keys as the
// keypad keys they copy, with character 0.
uint16_t classic(uint16_t key) {
    return (key & 0xFF) == 0xE0 && (key >> 8) != 0 ? static_cast<uint16_t>(key & 0xFF00) : key;
}

class Keyboard : public Component {
public:
    explicit Keyboard(Machine& m) : m_(m) {}

    void handle(Regs& r) {
        switch (r.h.ah) {
            case kReadKey:
            case kReadExtendedKey: {
                const uint16_t key = wait_key();
                r.x.ax = r.h.ah == kReadKey ? classic(key) : key;
                break;
            }
            case kPeekKey:
            case kPeekExtendedKey: {
                const bool extended = r.h.ah == kPeekExtendedKey;
                if (FrontEnd* fe = m_.front_end()) fe->poll_input(m_, false);
                const bool none = m_.keys().empty();
                r.set_zero(none);
                m_.key_polled(!none);  // a program that only polls for a key lets time pass
                if (!none) r.x.ax = extended ? m_.keys().peek() : classic(m_.keys().peek());
                break;
            }
            case kShiftFlags:
                r.h.al = 0;  // no shift, lock or Alt key held: front-ends deliver whole key words
                break;
            default:
                break;
        }
    }

private:
    uint16_t wait_key() {
        while (m_.keys().empty()) {
            FrontEnd* fe = m_.front_end();
            if (!fe) throw ScriptExhausted{};  // nobody can ever type the key
            fe->poll_input(m_, true);
        }
        return m_.keys().pop();
    }

    Machine& m_;
};

// The 8042 keyboard controller, as far as a program uses it: its status port
// and the pulse commands on its output port, whose bit 0 is the CPU's reset line.
class KeyboardController : public Component, public IoDevice {
public:
    static constexpr uint16_t kDataPort = 0x60;
    static constexpr uint16_t kCommandPort = 0x64;

    // Status register bits (port 64h read).
    static constexpr uint8_t kOutputFull = 0x01;  // a byte waits at port 60h (never: keys come from the front-end)
    static constexpr uint8_t kInputFull = 0x02;   // the controller has not taken the last write yet (never)
    static constexpr uint8_t kSystemFlag = 0x04;  // set by the controller's self-test at power-on
    static constexpr uint8_t kUnlocked = 0x10;    // keyboard not inhibited by the key lock

    // Commands F0h-FFh pulse the output-port lines whose bits 0-3 are clear.
    static constexpr uint8_t kPulseCommands = 0xF0;
    static constexpr uint8_t kResetLine = 0x01;

    explicit KeyboardController(Machine& m) : m_(m) {}

    uint8_t io_read(uint16_t port) override { return port == kCommandPort ? kSystemFlag | kUnlocked : 0; }

    void io_write(uint16_t port, uint8_t value) override {
        if (port != kCommandPort) return;
        if ((value & 0xF0) == kPulseCommands && !(value & kResetLine))
            throw MachineReset{m_.bda().read16(bda::kWarmBootFlag)};
    }

private:
    Machine& m_;
};

}  // namespace

void install_keyboard(Machine& m) {
    Keyboard& k = m.own(std::make_unique<Keyboard>(m));
    m.set_vector(0x16, [&k](Regs& r) { k.handle(r); });
}

void install_keyboard_controller(Machine& m) {
    KeyboardController& c = m.own(std::make_unique<KeyboardController>(m));
    m.io().claim(KeyboardController::kDataPort, 1, &c);
    m.io().claim(KeyboardController::kCommandPort, 1, &c);
}

}  // namespace pc::bios
