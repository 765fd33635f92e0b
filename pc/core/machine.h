// The virtual PC: clock, I/O bus, BIOS data area, text page, key buffer and the
// interrupt vector table that BIOS, DOS and resident drivers hook.
//
// Program code never sees this class: it calls the free functions of
// pc/dos_api.h, which act on the current machine (see MachineScope).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <stdexcept>
#include <vector>

#include "pc/core/bios_data_area.h"
#include "pc/core/clock.h"
#include "pc/core/front_end.h"
#include "pc/core/io_bus.h"
#include "pc/core/key_buffer.h"
#include "pc/core/regs.h"
#include "pc/core/text_screen.h"

namespace pc {

// INT 21h 4Ch (or a return from the program's main) ends the run with this.
struct ProgramExit {
    int status;
};

// The keyboard controller pulsed the reset line (port 64h, command FEh).
struct MachineReset {
    uint16_t warm_boot_flag;  // the word at 0040:0072 when the reset came
};

// A headless run whose key script is used up while the program waits for a key.
struct ScriptExhausted {};

// The machine lost its power (a scripted fault): the run stops where it is.
struct PowerLoss {
    std::string what;  // one line for the user: which fault point was struck
};

// Anything a machine component owns for the run (services, devices).
class Component {
public:
    virtual ~Component() = default;
};

using InterruptHandler = std::function<void(Regs&)>;

class Machine {
public:
    explicit Machine(TimeMode mode = TimeMode::Virtual, int64_t virtual_start_us = kDefaultStartUs);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // 1995-06-15 10:00:00 UTC, where virtual time starts unless told otherwise.
    static constexpr int64_t kDefaultStartUs = 803210400LL * 1000000;

    Clock& clock() { return clock_; }
    IoBus& io() { return io_; }
    const IoBus& io() const { return io_; }
    BiosDataArea& bda() { return bda_; }
    TextScreen& screen() { return screen_; }
    KeyBuffer& keys() { return keys_; }

    FrontEnd* front_end() const { return front_end_; }
    void set_front_end(FrontEnd* fe) { front_end_ = fe; }

    // Software interrupts. An unhooked vector does nothing (it points at an IRET).
    InterruptHandler set_vector(uint8_t vector, InterruptHandler handler);  // returns the previous one
    const InterruptHandler& vector(uint8_t vector) const { return vectors_[vector]; }
    void int86(uint8_t vector, Regs& r);

    // Brings the timer words of the BIOS data area up to the clock: the tick
    // count, and the midnight flag when a local midnight was passed since.
    void update_timer();

    // A service read the clock for the program and got `reading`. The same
    // reading twice with nothing else happening in between (no screen change,
    // no port access but looks at a device at work, see device_waited_on)
    // means the program is waiting on the clock:
    // time jumps to the next tick (virtual) or the host CPU is yielded (real).
    void clock_polled(uint64_t reading);

    // A device still at work on a command (holding the bus, with nothing to
    // deliver) was looked at: the port accesses that did it change nothing.
    void device_waited_on() { ++device_waits_; }

    // A service was asked for a key and had none (`found` false) or had one.
    // Asked again with nothing else done in between, the program is waiting
    // for a key: time jumps (virtual) or the host CPU is yielded (real). A
    // busy operation that looks for a key between its steps is not slowed.
    void key_polled(bool found);

    // A count that moves whenever the program does work a poll would not: a
    // port access or a change on the screen. Equal twice: nothing was done.
    uint64_t activity() const { return io_.reads() + io_.writes() + screen_.generation; }

    // Memory at seg:off. Only the BIOS data area exists; other addresses read 0.
    uint8_t peek8(uint16_t seg, uint16_t off);
    void poke8(uint16_t seg, uint16_t off, uint8_t v);

    // The shortest processor-level pause (one jump that empties the prefetch
    // queue). Counted, so a device can tell how long the program waited.
    void io_delay_unit() {
        ++io_delay_units_;
        clock_.charge_ns(kDelayUnitNs);
    }
    uint64_t io_delay_units() const { return io_delay_units_; }
    // One delay unit: a short jump on a 286/386-class machine, well under a microsecond.
    static constexpr int64_t kDelayUnitNs = 250;

    // Cuts the power: throws PowerLoss{what}, so nothing more happens on the
    // machine. A device calls it once its medium is as the device leaves it
    // (a scripted power-off after the Nth write or command).
    [[noreturn]] void power_off(std::string what);

    // Lines for the user after the run, asked for when it has ended: a device
    // with a scripted fault point that the run never reached says so. A note
    // that returns "" has nothing to say.
    void add_run_end_note(std::function<std::string()> note) { run_end_notes_.push_back(std::move(note)); }
    std::vector<std::string> run_end_notes() const;

    // Takes ownership of a component for the life of the machine.
    template <class T>
    T& own(std::unique_ptr<T> c) {
        T& ref = *c;
        components_.push_back(std::move(c));
        return ref;
    }

private:
    Clock clock_;
    IoBus io_;
    BiosDataArea bda_;
    TextScreen screen_;
    KeyBuffer keys_;
    FrontEnd* front_end_ = nullptr;
    std::array<InterruptHandler, 256> vectors_;
    std::vector<std::unique_ptr<Component>> components_;
    std::vector<std::function<std::string()>> run_end_notes_;
    int64_t timer_day_ = 0;
    // What a polling service saw last time, to tell a waiting loop from work.
    struct PollWatch {
        uint64_t reading = ~uint64_t{0};
        uint64_t activity = 0;
        uint64_t services = 0;
    };
    void idle_if_waiting(PollWatch& w, uint64_t reading, uint64_t activity);
    PollWatch clock_watch_, key_watch_;
    // Looks at a device at work, and the port accesses they took, for the clock watch.
    uint64_t device_waits_ = 0, clock_device_waits_ = 0;
    uint64_t clock_accesses_ = 0, waiting_accesses_ = 0;
    uint64_t service_calls_ = 0;
    uint64_t io_delay_units_ = 0;
};

// The machine that program code's calls reach. Exactly one is current while a
// program runs; tests and launchers make one current for a scope.
namespace detail {
extern Machine* current;
[[noreturn]] void no_current_machine();
}  // namespace detail

// Inline: every port access of a program looks the machine up.
inline Machine& current_machine() {
    if (!detail::current) [[unlikely]]
        detail::no_current_machine();
    return *detail::current;
}
inline bool has_current_machine() { return detail::current != nullptr; }

class MachineScope {
public:
    explicit MachineScope(Machine& m);
    ~MachineScope();
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

private:
    Machine* previous_;
};

}  // namespace pc
