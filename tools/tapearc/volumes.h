// Reading the volumes of a tape one after the other: header blocks, file
// records and their data blocks, counted by the records' sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tapeutil/format/tape_format.h"
#include "tools/tapearc/report.h"
#include "tools/tapearc/tap_stream.h"

namespace tapearc {

class VolumeReader {
public:
    VolumeReader(TapReader& tape, Report& report) : tape_(tape), report_(report) {}

    // 1: the next volume's header is in `v`; 0: the recorded data ends here;
    // -1: a tape error or a block that is no header (reported).
    int next_volume(VolumeHeader& v);
    // Inside a file volume: 1 with the next record's block in `block`; 0 at
    // the end of the volume; -1 on a tape error (reported).
    int next_record(uint8_t* block);
    // The data of the record just read, `size` bytes, given to `sink` in
    // pieces until it returns false (the rest is then passed over); false
    // when the volume or the tape ends inside the data (reported).
    bool data(uint64_t size, const std::string& file, const std::function<bool(const uint8_t*, size_t)>& sink);
    // Inside an image volume: 1 with the next sector in `block`, 0 at the end.
    int next_sector(uint8_t* block) { return next_record(block); }
    // Passes over the rest of the volume; false on a tape error (reported).
    bool skip_volume();

    // A tape that ends inside a volume is then not reported: the caller mends it.
    void accept_cut() { accept_cut_ = true; }
    // The volume just ended at the end of the recorded data, without its filemark.
    bool missing_filemark() const { return missing_filemark_; }
    // Where the recorded data ends (after next_volume returned 0).
    uint64_t end_offset() const { return tape_.offset(); }
    // Where the reader stands in the file.
    uint64_t offset() const { return tape_.offset(); }

private:
    TapReader& tape_;
    Report& report_;
    bool in_volume_ = false;
    bool missing_filemark_ = false;
    bool at_end_ = false;
    bool accept_cut_ = false;
};

}  // namespace tapearc
