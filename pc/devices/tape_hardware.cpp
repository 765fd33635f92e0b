/*
 * Turns a tape configuration into devices on a machine: a SCSI bus with its targets, and the
 * parallel ports in front of it. The configuration is checked first, so the building code relies
 * on known ports and on SCSI ids that don't clash. Targets are attached to the bus before the
 * adapter is built on it, and the machine takes ownership of the whole set last. Callbacks and
 * run-end notes keep plain pointers or references to the machine and the tape's engine.
 */
#include "pc/devices/tape_hardware.h"

#include <algorithm>
#include <cstdio>

#include "pc/devices/scsi_target.h"
#include "pc/devices/scsi_targets.h"

namespace pc {

namespace {

std::string commands_text(uint64_t n) { return std::to_string(n) + (n == 1 ? " command" : " commands"); }

// 0x378 gives "378h"; the longest result, four digits with the h and the terminator, takes 6 of
// the 8 bytes.
std::string hex(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%Xh", static_cast<unsigned>(v));
    return buf;
}

bool known_port(uint16_t base) {
    return std::find(kParallelPortBases.begin(), kParallelPortBases.end(), base) != kParallelPortBases.end();
}

bool valid_id(int id) { return id >= 0 && id < scsi::kInitiatorId; }

bool check(const TapeHardwareConfig& c, std::string& error) {
    if (!known_port(c.adapter_port)) {
        error = "adapter port " + hex(c.adapter_port) + " is not 3BCh, 378h or 278h";
        return false;
    }
    if (c.printer_port && !known_port(*c.printer_port)) {
        error = "printer port " + hex(*c.printer_port) + " is not 3BCh, 378h or 278h";
        return false;
    }
    // An empty printer_port never equals a number, so a configuration without a printer passes.
    if (c.printer_port == c.adapter_port) {
        error = "the printer and the adapter cannot share port " + hex(c.adapter_port);
        return false;
    }
    if (c.tape_id != -1 && !valid_id(c.tape_id)) {
        error = "tape id " + std::to_string(c.tape_id) + " is not 0 to 6";
        return false;
    }
    // Map keys are unique, so the only clash left to look for is with the tape. A tape_id of -1
    // matches no id here, since negative ones were refused just before.
    for (const auto& [id, kind] : c.other_targets) {
        if (!valid_id(id)) {
            error = "SCSI id " + std::to_string(id) + " is not 0 to 6";
            return false;
        }
        if (id == c.tape_id) {
            error = "SCSI id " + std::to_string(id) + " is the tape drive's";
            return false;
        }
        if (kind != "disk") {
            error = "unknown SCSI target kind \"" + kind + "\" at id " + std::to_string(id);
            return false;
        }
    }
    return true;
}

}  // namespace

// Slots without a port are null, hence the test before base() is asked.
ParallelPort* TapeHardware::port_at(uint16_t base) const {
    for (const auto& p : ports)
        if (p && p->base() == base) return p.get();
    return nullptr;
}

TapeHardware* install_tape_hardware(Machine& m, const TapeHardwareConfig& config, std::string& error) {
    if (!check(config, error)) return nullptr;
    auto hw = std::make_unique<TapeHardware>();
    if (config.tape_id != -1) {
        auto tape = make_tape_drive_target(config.tape, config.fast_paths, error);
        // Both failure returns come before anything is registered on the machine; the half-built
        // set is simply destroyed.
        if (!tape) return nullptr;
        scsi::ScsiTarget* engine = scsi_target_of(tape.get());
        engine->use_clock(&m.clock());
        engine->faults.at_command = config.tape_faults;
        // What the program showed before a long command ("Tape rewinding...") is in view meanwhile.
        engine->work_begins = [&m]() {
            if (FrontEnd* fe = m.front_end()) fe->flush(m);
        };
        engine->waited_on = [&m]() { m.device_waited_on(); };
        if (const uint64_t at = config.tape_power_off_after) {
            engine->command_done = [&m, at](uint64_t n) {
                // Equality, not >=, so the cut is asked for at that one count and not again at
                // later ones.
                if (n == at) m.power_off("power cut after tape command " + std::to_string(at));
            };
        }
        for (const auto& fault : config.tape_faults) {
            const uint64_t at = fault.first;  // a structured binding cannot be captured by every compiler we build with
            // An empty text means the fault's command was received. With a fault at 12 and 9
            // commands received, the note reads "fault at tape command 12 not reached: 9
            // commands".
            m.add_run_end_note([engine, at]() -> std::string {
                if (engine->commands() >= at) return {};
                return "fault at tape command " + std::to_string(at) + " not reached: " + commands_text(engine->commands());
            });
        }
        if (const uint64_t at = config.tape_power_off_after) {
            m.add_run_end_note([engine, at]() -> std::string {
                // Counts finished commands, as the cut itself comes from command_done.
                if (engine->commands_finished() >= at) return {};
                return "power-off at tape command " + std::to_string(at) + " not reached: " +
                       commands_text(engine->commands());
            });
        }
        // Taken before the move below, which empties the unique_ptr; the target itself stays put,
        // so engine remains valid too.
        hw->tape = tape.get();
        hw->bus.attach(config.tape_id, std::move(tape));
    }
    for (const auto& [id, kind] : config.other_targets) {
        auto disk = make_disk_target(config.fast_paths);
        scsi_target_of(disk.get())->use_clock(&m.clock());
        scsi_target_of(disk.get())->waited_on = [&m]() { m.device_waited_on(); };
        hw->bus.attach(id, std::move(disk));
    }

    for (size_t i = 0; i < kParallelPortBases.size(); ++i) {
        const uint16_t base = kParallelPortBases[i];
        if (base == config.adapter_port) {
            auto adapter = std::make_unique<ScsiAdapter>(m, hw->bus, config.adapter_delay, config.fast_paths);
            hw->adapter = adapter.get();
            hw->devices[i] = std::move(adapter);
        } else if (config.printer_port == base) {
            hw->devices[i] = std::make_unique<ParallelPrinter>();
        } else {
            continue;
        }
        // The port gets a plain pointer to its device. Members are destroyed in reverse order, so
        // ports go before devices.
        hw->ports[i] = std::make_unique<ParallelPort>(m.io(), base, hw->devices[i].get());
    }
    hw->adapter_port = hw->port_at(config.adapter_port);
    return &m.own(std::move(hw));
}

}  // namespace pc
