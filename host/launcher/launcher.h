// Start-up of the two executables: options, the machine, the front-end, the
// run, and the exit status.
//
// Exit status: the program's own; 0 after a machine restart; 1 when the
// terminal cannot be used; 2 for a bad option or an unusable file; 3 when the
// user switched the machine off (Ctrl-]); 4 when a scripted power-off stopped
// the machine; 124 when a key script is used up while the program waits for a
// key; 70 when the virtual PC itself fails.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/launcher/machine_files.h"
#include "host/launcher/options.h"
#include "pc/core/machine.h"

namespace host {

using ProgramEntry = int (*)(int argc, char** argv);

inline constexpr int kExitTerminal = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSwitchedOff = 3;  // Ctrl-], the launcher's own key
inline constexpr int kExitPowerLoss = 4;  // a scripted power-off stopped the machine
inline constexpr int kExitInternal = 70;
inline constexpr int kExitScriptUsedUp = 124;

// The whole run of a launcher, from its main(): `entry` is the program's.
int launcher_main(Program p, int argc, char** argv, ProgramEntry entry);

// The machine the options describe, in two steps. check() looks at every file
// and folder the options name or leave to the default machine, and locks
// those that exist, without making anything; build() then makes what is
// missing and puts the machine together. A build that fails removes what it
// made. The setup keeps what it was given, for build() to use.
class MachineSetup {
public:
    // False with `error` set to one line naming the option or the file.
    bool check(const LaunchOptions& o, std::string& error);
    // Null with `error` set to one line. `hidden_entries` gets the host
    // entries DOS cannot show.
    std::unique_ptr<pc::Machine> build(std::string& error, int& hidden_entries);
    // The files and folders, held locked as long as the setup lives.
    MachineFiles& files() { return files_; }
    // Lines for the user after the run, behind the others: the tail of a
    // BIOS image that no cylinder reaches.
    const std::vector<std::string>& notices() const { return notices_; }

private:
    LaunchOptions o_;
    MachineFiles files_;
    std::vector<std::string> notices_;
    std::vector<DiskSpec> scsi_;
    std::map<uint8_t, DiskSpec> bios_;  // geometry always set
    std::map<char, std::string> drives_;
    std::string tape_;  // empty: no tape drive
};

}  // namespace host
