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

    // The program waits on the clock or the keyboard with nothing else to do;
    // a front-end that draws later than the changes may catch up now.
    virtual void idle(Machine&) {}

    // Character 7 reached the screen.
    virtual void bell(Machine&) {}
};

}  // namespace pc
