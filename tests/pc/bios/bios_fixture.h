// A machine in virtual time with the BIOS installed, and a front-end that
// types from a list.
#pragma once

#include <gtest/gtest.h>

#include <deque>

#include "pc/bios/bios.h"
#include "pc/dos_api.h"

namespace bios_test {

class ListFrontEnd : public pc::FrontEnd {
public:
    std::deque<uint16_t> typed_now;     // delivered on the next poll of any kind
    std::deque<uint16_t> typed_later;   // delivered one by one, only to a blocking poll
    int polls = 0, blocking_polls = 0, bells = 0, screen_changes = 0;

    void poll_input(pc::Machine& m, bool blocking) override {
        ++polls;
        while (!typed_now.empty()) {
            m.keys().push(typed_now.front());
            typed_now.pop_front();
        }
        if (!blocking) return;
        ++blocking_polls;
        if (m.keys().empty()) {
            if (typed_later.empty()) throw pc::ScriptExhausted{};
            m.keys().push(typed_later.front());
            typed_later.pop_front();
        }
    }
    void screen_changed(pc::Machine&) override { ++screen_changes; }
    void bell(pc::Machine&) override { ++bells; }
};

class BiosTest : public ::testing::Test {
protected:
    void install(pc::BiosConfig config = {}) {
        pc::install_bios(m, std::move(config));
        m.set_front_end(&fe);
    }
    Regs call(uint8_t vector, Regs r) {
        int86(vector, r);
        return r;
    }
    static Regs ah(uint8_t fn) {
        Regs r;
        r.h.ah = fn;
        return r;
    }

    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope{m};
    ListFrontEnd fe;
};

}  // namespace bios_test
