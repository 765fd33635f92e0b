/*
 * Turns a key script into a list of steps and feeds them to the machine's key buffer as the
 * program looks at the keyboard. The parser stops at the first bad token, and a script with an
 * error yields no steps at all. At run time next_ walks the list: arm_waits folds wait steps into
 * the due time, deliver pushes the keys that may go now, and poll_input decides whether the
 * program is waiting and when the script is used up.
 */
#include "pc/frontend/headless_front_end.h"

#include <cctype>

#include "pc/core/machine.h"
#include "pc/frontend/keys.h"

namespace pc {

namespace {

// Checked after each digit in wait(), so neither the running value nor its conversion to
// microseconds can overflow 64 bits.
constexpr int64_t kMaxWaitSeconds = 100LL * 86400;

class Parser {
public:
    Parser(std::string_view text, std::vector<ScriptStep>& out) : s_(text), out_(out) {}

    bool run(std::string& error) {
        for (;;) {
            skip_space();
            if (i_ >= s_.size()) return true;
            if (!token()) {
                error = "line " + std::to_string(line_) + ": " + error_;
                return false;
            }
        }
    }

private:
    void skip_space() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') ++line_;
            // Stops on the newline without consuming it, so the next turn counts the line. A '#'
            // inside a word or string never gets here and is ordinary text.
            if (c == '#') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                continue;
            }
            if (!std::isspace(static_cast<unsigned char>(c))) return;
            ++i_;
        }
    }

    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    bool token() {
        if (s_.compare(i_, 6, "ahead:") == 0) {
            i_ += 6;
            if (i_ >= s_.size() || std::isspace(static_cast<unsigned char>(s_[i_])))
                return fail("ahead: needs a key");
            return keys(true);
        }
        if (s_.compare(i_, 5, "wait:") == 0) {
            i_ += 5;
            return wait(word());
        }
        return keys(false);
    }

    // One key name or a quoted string.
    bool keys(bool ahead) {
        if (s_[i_] == '"') return quoted(ahead);
        const std::string_view w = word();
        // Reached with these prefixes only after "ahead:", since token() takes them first
        // otherwise.
        if (w.substr(0, 5) == "wait:" || w.substr(0, 6) == "ahead:") return fail("'" + std::string(w) + "' cannot be typed ahead");
        const std::optional<uint16_t> k = key_from_name(w);
        if (!k) return fail("unknown key '" + std::string(w) + "'");
        add_key(*k, ahead);
        return true;
    }

    bool quoted(bool ahead) {
        const int start_line = line_;
        for (++i_; i_ < s_.size(); ++i_) {
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            // Other backslashes stand for themselves: "a\b" types three keys.
            if (c == '\\' && i_ + 1 < s_.size() && (s_[i_ + 1] == '"' || s_[i_ + 1] == '\\')) c = s_[++i_];
            if (c == '\n') return fail("string not closed");
            const std::optional<uint16_t> k = key_from_char(static_cast<unsigned char>(c));
            // key_from_char also maps control codes, such as a tab, so the range check is what
            // keeps them out of strings.
            if (!k || c < 0x20) return fail("the string holds a character that no key types");
            add_key(*k, ahead);
        }
        line_ = start_line;
        return fail("string not closed");
    }

    bool wait(std::string_view w) {
        // Seconds with up to six decimals.
        int64_t whole = 0, frac = 0, scale = 1000000;
        size_t k = 0;
        for (; k < w.size() && std::isdigit(static_cast<unsigned char>(w[k])); ++k) {
            whole = whole * 10 + (w[k] - '0');
            if (whole > kMaxWaitSeconds) return fail("wait:" + std::string(w) + " is too long");
        }
        const bool digits_before = k > 0;
        if (k < w.size() && w[k] == '.') {
            for (++k; k < w.size() && std::isdigit(static_cast<unsigned char>(w[k])); ++k) {
                // For wait:0.25 the digits add 200000 and 50000 us; after six digits scale is 1
                // and a seventh is refused.
                if (scale == 1) return fail("wait:" + std::string(w) + " has more than six decimals");
                scale /= 10;
                frac += (w[k] - '0') * scale;
            }
        }
        // "5." passes as 5 seconds, ".5" does not.
        if (!digits_before || k != w.size()) return fail("wait:" + std::string(w) + " is not a number of seconds");
        ScriptStep st;
        st.kind = ScriptStep::Kind::Wait;
        st.wait_us = whole * 1000000 + frac;
        st.line = line_;
        out_.push_back(st);
        return true;
    }

    std::string_view word() {
        const size_t start = i_;
        while (i_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
        return s_.substr(start, i_ - start);
    }

    void add_key(uint16_t key, bool ahead) {
        ScriptStep st;
        st.key = key;
        st.ahead = ahead;
        st.line = line_;
        out_.push_back(st);
    }

    std::string_view s_;
    std::vector<ScriptStep>& out_;
    size_t i_ = 0;
    int line_ = 1;
    std::string error_;
};

}  // namespace

std::optional<std::vector<ScriptStep>> parse_key_script(std::string_view text, std::string& error) {
    std::vector<ScriptStep> steps;
    Parser p(text, steps);
    if (!p.run(error)) return std::nullopt;
    return steps;
}

void HeadlessFrontEnd::arm_waits(int64_t now_us) {
    // Waits in a row add up: at 10 s, wait:1 wait:2 makes the next key due at 13 s. Afterwards
    // next_ stands on a key or at the end, as deliver() expects.
    while (next_ < steps_.size() && steps_[next_].kind == ScriptStep::Kind::Wait) {
        due_us_ = (due_us_ ? *due_us_ : now_us) + steps_[next_].wait_us;
        ++next_;
    }
}

// Types what is due; `waiting`: the program waits for a key. True when a key
// went into the buffer.
bool HeadlessFrontEnd::deliver(Machine& m, bool waiting) {
    bool any = false, plain = false;
    for (;;) {
        if (due_us_) {
            const int64_t now = m.clock().now_us();
            if (now < *due_us_) {
                // The clock is moved forward only for a waiting program that has got no key yet in
                // this call; otherwise the due time stays armed for a later poll.
                if (!waiting || any) return any;
                m.clock().advance_us(*due_us_ - now);
            }
            due_us_.reset();
        }
        if (next_ >= steps_.size()) return any;
        const ScriptStep& st = steps_[next_];
        // With "a" ahead:"b" "c", one waiting call types a and b, then stops at c because a plain
        // key has already gone.
        if (!st.ahead && (!waiting || plain)) return any;
        if (!m.keys().push(st.key)) return any;  // full: the rest waits for room
        ++next_;
        any = true;
        plain = plain || !st.ahead;
        arm_waits(m.clock().now_us());
    }
}

void HeadlessFrontEnd::poll_input(Machine& m, bool blocking) {
    // Leading waits count from the first poll, not from construction.
    if (!started_) {
        started_ = true;
        arm_waits(m.clock().now_us());
    }
    const uint64_t activity = m.activity();
    const bool polling_loop =
        !blocking && last_poll_empty_ && activity == last_activity_;
    if (!polling_loop) loop_since_us_.reset();
    else if (!loop_since_us_) loop_since_us_ = m.clock().now_us();

    const bool delivered = deliver(m, blocking || polling_loop);
    // A wait at the end of the script must run out before the script counts as used up.
    const bool used_up = next_ >= steps_.size() && !due_us_;
    if (!delivered && used_up) {
        if (blocking) throw ScriptExhausted{};
        // loop_since_us_ is set here: polling_loop filled it above, and it is cleared only when
        // the loop breaks or a key is delivered.
        if (polling_loop && m.clock().now_us() - *loop_since_us_ >= kExhaustedPollUs) throw ScriptExhausted{};
    }
    if (delivered) loop_since_us_.reset();
    // A blocking poll leaves this false, so two non-blocking polls must follow it before a loop is
    // seen.
    last_poll_empty_ = !blocking && m.keys().empty();
    last_activity_ = m.activity();
}

}  // namespace pc
