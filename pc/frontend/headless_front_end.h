// The front-end of unattended runs: keys come from a script, the screen is only
// kept in memory (the launcher dumps it at the end).
//
// Script: tokens separated by blanks or new lines; '#' starts a comment that
// runs to the end of the line.
//   F1..F10 Alt-F10 Enter Esc Backspace Tab Space Left Right Up Down Ctrl-C
//   Ctrl-Z (and the other names of key_from_name)   one key
//   "text"        its characters one by one (\" and \\ inside for " and \)
//   wait:N        N seconds (decimals allowed) of machine time pass before the
//                 next key is typed
//   ahead:KEY     typed ahead: in the buffer at the program's next look at the
//                 keyboard, whatever kind of look it is (ahead:"text" too)
//
// When plain keys arrive: a plain key is typed when the program waits for one,
// that is when it blocks on the keyboard, or when it polls the keyboard twice
// in a row with nothing done between the polls (no port access, no change of
// the screen). A key is therefore never taken by a flush of type-ahead or by an
// interrupt check between two steps of a busy operation; ahead: keys are.
// One plain key is typed per wait. A run whose script is used up ends with
// pc::ScriptExhausted when the program blocks for a key, or has been polling in
// a loop for a minute of machine time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/core/front_end.h"

namespace pc {

struct ScriptStep {
    enum class Kind { Key, Wait };
    Kind kind = Kind::Key;
    uint16_t key = 0;      // Key: the BIOS key word
    bool ahead = false;    // Key: typed ahead
    int64_t wait_us = 0;   // Wait: machine time to let pass
    int line = 0;          // where it stands in the script, from 1
};

// Parses a script. On error returns nullopt and sets `error` to
// "line N: reason".
std::optional<std::vector<ScriptStep>> parse_key_script(std::string_view text, std::string& error);

class HeadlessFrontEnd : public FrontEnd {
public:
    // Polling with an empty script for this long counts as waiting for ever.
    static constexpr int64_t kExhaustedPollUs = 60LL * 1000000;

    explicit HeadlessFrontEnd(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {}

    void poll_input(Machine& m, bool blocking) override;
    void bell(Machine&) override { ++bells_; }

    size_t steps_left() const { return steps_.size() - next_; }
    uint64_t bells() const { return bells_; }

private:
    bool deliver(Machine& m, bool waiting);
    void arm_waits(int64_t now_us);

    std::vector<ScriptStep> steps_;
    size_t next_ = 0;
    bool started_ = false;
    std::optional<int64_t> due_us_;  // no key before this machine time
    // What the machine looked like at the last poll, to tell a polling loop.
    bool last_poll_empty_ = false;
    uint64_t last_activity_ = 0;
    std::optional<int64_t> loop_since_us_;
    uint64_t bells_ = 0;
};

}  // namespace pc
