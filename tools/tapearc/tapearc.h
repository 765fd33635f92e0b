// tapearc: the tape utility's volumes in a .tap file, listed, extracted,
// compared and written on the host, with the habits of tar.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tapearc {

struct Options {
    char mode = 0;           // t list, x extract, d compare, c create, r append
    std::string tape;        // -f
    std::string dir = ".";   // -C
    std::string label;       // -V, upper-cased
    std::string image;       // --image FILE[:C,H,S]
    bool verbose = false;    // -v
    bool progress = false;   // a progress line on standard error (a terminal)
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;  // VOLUME, PATTERNs or PATHs
};

// Parses the arguments after the command's name; false with `error` set.
bool parse_options(const std::vector<std::string>& args, Options& o, std::string& error);
std::string usage();

// Runs one command; the exit status (0, 1 for differences, 2 for trouble).
int run(const Options& o, std::ostream& out, std::ostream& err);

// Parses and runs, as main does.
int tapearc_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal);

}  // namespace tapearc
