// The machine a launcher runs on when no files are named: what of it a run
// uses is made on first use in one folder, $DOSPC_HOME, else $XDG_DATA_HOME/dospc, else ~/.local/share/dospc.
//
//   tape.tap     a blank tape
//   scsi0.img    a 100 MB SCSI disk (100 cylinders x 64 heads x 32 sectors), sparse
//   drive_c/     drive C:, with README.TXT and DATA\ holding two small files
#pragma once

#include <cstdint>
#include <string>

namespace host {

inline constexpr uint64_t kScsiDiskDefaultBytes = 100ull * 64 * 32 * 512;

struct DefaultMachine {
    std::string home;
    std::string tape() const { return home + "/tape.tap"; }
    std::string scsi_disk() const { return home + "/scsi0.img"; }
    std::string drive_c() const { return home + "/drive_c"; }
};

// The folder from the environment; empty with `error` set when there is none.
std::string default_machine_home(std::string& error);

// Puts drive C:'s sample files into the folder `dir`, just made. False with
// `error` naming the path and the reason.
bool default_drive_c_fill(const std::string& dir, std::string& error);

}  // namespace host
