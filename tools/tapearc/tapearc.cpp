// tapearc's entry: parse, then run one command.
#include "tools/tapearc/tapearc.h"

#include <cstdio>

#include "dospc_version.h"
#include "tools/tapearc/commands.h"

namespace tapearc {

// ---- Progress ----

void Progress::add(uint64_t bytes, uint32_t files) {
    // The totals grow before either return, so calls that draw nothing still count in the next
    // line drawn. With 200 ms between lines, that is at most five a second.
    bytes_ += bytes;
    files_ += files;
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    char b[96];
    std::snprintf(b, sizeof b, "\rtapearc: %llu files, %.1f MB ", static_cast<unsigned long long>(files_),
                  static_cast<double>(bytes_) / 1e6);
    err_ << b << std::flush;
}

void Progress::done() {
    // Clearing shown_ afterwards makes a second call, such as the destructor's, print nothing.
    if (shown_) err_ << "\r\033[K" << std::flush;
    shown_ = false;
}

// ---- Entry ----

int run(const Options& o, std::ostream& out, std::ostream& err) {
    Report r{out, err};
    switch (o.mode) {
        case 't': return list_volumes(o, r);
        case 'x': return extract(o, r);
        case 'd': return compare(o, r);
        // Both 'c' and 'r' land here, as would any other letter.
        default: return write_volume(o, r);
    }
}

int tapearc_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal) {
    Options o;
    std::string error;
    if (!parse_options(args, o, error)) {
        err << "tapearc: " << printable(error) << "\nTry 'tapearc --help'.\n";
        return kExitTrouble;
    }
    if (o.help) {
        out << usage();
        return kExitOk;
    }
    if (o.version) {
        out << "tapearc " << dospc::kVersion << '\n';
        return kExitOk;
    }
    // Comes from the caller, not from an argument, so it is set after parsing; help and version
    // have returned by then without touching a tape.
    o.progress = terminal;
    return run(o, out, err);
}

}  // namespace tapearc
