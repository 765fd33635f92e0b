// Start-up of the two executables: options, the machine, the front-end, the
// run, and the exit status.
//
// Exit status: the program's own; 0 after a machine restart; 1 when the
// terminal cannot be used; 2 for a bad option or an unusable file; 4 when a
// scripted power-off stopped the machine; 124 when a
// key script is used up while the program waits for a key; 70 when the
// virtual PC itself fails.
#pragma once

#include <memory>
#include <string>

#include "host/launcher/options.h"
#include "pc/core/machine.h"

namespace host {

using ProgramEntry = int (*)(int argc, char** argv);

inline constexpr int kExitTerminal = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPowerLoss = 4;  // a scripted power-off stopped the machine
inline constexpr int kExitInternal = 70;
inline constexpr int kExitScriptUsedUp = 124;

// The whole run of a launcher, from its main(). A null `entry` builds the
// machine (so options and files are checked and the default machine exists)
// and ends with a one-line notice: the program's code has not landed yet.
int launcher_main(Program p, int argc, char** argv, ProgramEntry entry);

// Builds the machine the options describe (the default machine's files where
// the options name none). Null with `error` set to one line naming the file
// and the reason. `hidden_entries` gets the host entries DOS cannot show.
std::unique_ptr<pc::Machine> launcher_build_machine(const LaunchOptions& o, std::string& error, int& hidden_entries);

}  // namespace host
