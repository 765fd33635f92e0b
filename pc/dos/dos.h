// DOS of the virtual PC (INT 21h, and the break handler at INT 23h): console,
// files and directories on host folders mapped to drive letters, find first and
// next, memory allocation, date and time, program exit.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pc/core/machine.h"

namespace pc {

struct DosConfig {
    std::map<char, std::string> drives;  // 'A'..'Z' -> host folder
    char current_drive = 'C';
    uint32_t free_memory_bytes = 640 * 1024 - 64 * 1024;  // conventional memory left for the program
};

class Dos;

// Installs DOS on `m` and returns it (owned by the machine).
Dos& install_dos(Machine& m, DosConfig config);

// Host entries in the mapped folders that DOS cannot show (names that are not 8.3).
int dos_hidden_entry_count(const Dos& dos);

}  // namespace pc
