// What stands between the machine and its user: a terminal, or a key script.
#pragma once

namespace pc {

class Machine;

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Moves what the user typed into the BIOS key buffer. With `blocking` the
    // program is waiting for a key and none is buffered: return only once at least
    // one key was delivered (a key script that is used up throws ScriptExhausted).
    virtual void poll_input(Machine& m, bool blocking) = 0;

    // The text page changed; a front-end may redraw now or later.
    virtual void screen_changed(Machine&) {}

    // A device keeps the program waiting for a while (a long command): show the
    // text page as it stands now, not later.
    virtual void flush(Machine&) {}

    // Character 7 reached the screen.
    virtual void bell(Machine&) {}
};

}  // namespace pc
