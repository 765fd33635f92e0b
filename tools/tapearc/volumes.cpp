/*
 * Splits the reader's run of objects into volumes: a header block, then blocks up to a filemark.
 * next_record() is the one place that leaves a volume, and in_volume_ and at_end_ carry that to
 * the other methods. A caller may therefore stop anywhere in a volume, and next_volume() passes
 * over the rest before it looks for a header.
 */
#include "tools/tapearc/volumes.h"

#include <algorithm>

namespace tapearc {

int VolumeReader::next_volume(VolumeHeader& v) {
    if (in_volume_ && !skip_volume()) return -1;
    if (at_end_) return 0;
    uint8_t block[kBlockBytes];
    // Taken before next(), which counts the object it returns; read afterwards, the messages would
    // name the following one.
    const uint64_t at = tape_.objects();
    switch (tape_.next(block)) {
        case TapReader::Got::End: return 0;
        case TapReader::Got::Error: report_.error(tape_.error()); return -1;
        case TapReader::Got::Filemark:
            report_.error(tape_.path() + ": object " + std::to_string(at) + ": a filemark where a volume header belongs");
            return -1;
        case TapReader::Got::Block: break;
    }
    if (!has_volume_signature(block)) {
        report_.error(tape_.path() + ": object " + std::to_string(at) + ": not a volume header (no signature)" +
                      (at == 0 ? "; a tape written by other software?" : ""));
        return -1;
    }
    decode_volume_header(block, v);
    in_volume_ = true;
    // Cleared only when a new header is found, so missing_filemark() still answers after
    // next_volume() has returned 0.
    missing_filemark_ = false;
    return 1;
}

int VolumeReader::next_record(uint8_t* block) {
    if (!in_volume_) return 0;
    switch (tape_.next(block)) {
        case TapReader::Got::Block: return 1;
        case TapReader::Got::Filemark: in_volume_ = false; return 0;
        case TapReader::Got::End:
            // What follows may be lost: a tape cut short looks just like this.
            in_volume_ = false;
            at_end_ = true;
            missing_filemark_ = true;
            if (!accept_cut_) report_.error(tape_.place() + ": the tape ends inside a volume, without its filemark");
            return 0;
        case TapReader::Got::Error: break;
    }
    in_volume_ = false;
    // Makes a later next_volume() return 0 instead of reporting the same tape error again.
    at_end_ = true;
    report_.error(tape_.error());
    return -1;
}

// Data fills whole blocks, so 1300 bytes are read as three, giving the sink 512, 512 and 276
// bytes. A size of 0 reads nothing.
bool VolumeReader::data(uint64_t size, const std::string& file,
                        const std::function<bool(const uint8_t*, size_t)>& sink) {
    uint8_t block[kBlockBytes];
    bool feeding = true;
    while (size > 0) {
        const int got = next_record(block);
        if (got < 0) return false;
        if (got == 0) {
            // Only a cut the caller has agreed to mend goes unreported; a filemark inside the data
            // is an error either way.
            if (!accept_cut_ || !missing_filemark_)
                report_.error(file + ": the volume ends inside the file's data (" + std::to_string(size) +
                          " bytes missing)");
            return false;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kBlockBytes));
        // Blocks are still read after the sink gives up, so the tape stands at the next record's
        // block.
        if (feeding && !sink(block, n)) feeding = false;  // the rest is passed over
        size -= n;
    }
    return true;
}

bool VolumeReader::skip_volume() {
    uint8_t block[kBlockBytes];
    int got;
    while ((got = next_record(block)) > 0) {
    }
    return got == 0;
}

}  // namespace tapearc
