// How tapearc tells the user what happened: one line per problem on standard
// error, naming the file, and the exit status that goes with the worst of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "formats/printable.h"

namespace tapearc {

inline constexpr int kExitOk = 0;
inline constexpr int kExitDifferent = 1;
inline constexpr int kExitTrouble = 2;

struct Report {
    std::ostream& out;
    std::ostream& err;
    int status = kExitOk;

    // Names and values in a line are shown printable, so it stays one line.
    void error(const std::string& what) {
        err << "tapearc: " << formats::printable(what) << '\n';
        status = kExitTrouble;
    }
    // A line about something done that the user should know of; no trouble.
    void note(const std::string& what) { err << "tapearc: " << formats::printable(what) << '\n'; }
    void differs() {
        if (status < kExitDifferent) status = kExitDifferent;
    }
};

// A line on the terminal that says how far a long run has come; it shows up
// only after the first second and is rewritten a few times a second.
class Progress {
public:
    Progress(std::ostream& err, bool on) : err_(err), on_(on), start_(std::chrono::steady_clock::now()) {}
    ~Progress() { done(); }
    void add(uint64_t bytes, uint32_t files = 0);
    // Takes the line off the terminal (before other output; it comes back with the next add).
    void done();

private:
    std::ostream& err_;
    bool on_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_{};
    uint64_t bytes_ = 0;
    uint64_t files_ = 0;
};

}  // namespace tapearc
