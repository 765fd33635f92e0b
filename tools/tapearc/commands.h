// What tapearc's commands share: tape fields made fit for a terminal, finding
// a volume, and the DOS drive's folder as extraction and comparison reach it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/printable.h"
#include "tapeutil/format/tape_format.h"
#include "tools/tapearc/host_dos.h"
#include "tools/tapearc/report.h"
#include "tools/tapearc/tap_stream.h"
#include "tools/tapearc/tapearc.h"
#include "tools/tapearc/volumes.h"

namespace tapearc {

inline constexpr size_t kChunkBytes = 1 << 20;

// A tape field shown on a terminal: control characters and bytes that are
// not UTF-8 in C form (\x01), as the launcher shows a name.
using formats::printable;
// "\DIR\NAME.EXT" of a record.
std::string dos_full_name(const FileRecord& e);
// "C,H,S" of an image volume.
std::string geometry_text(const VolumeHeader& v);

struct Tape {
    TapReader reader;
    std::unique_ptr<VolumeReader> volumes;
};

bool open_tape(const Options& o, Report& r, Tape& t);
// The refusal of a VOLUME that is on no header: a user who typed a volume's
// id (VOLUME is a name) is told the name that id has.
class NoSuchVolume {
public:
    explicit NoSuchVolume(const std::string& name) : name_(name) {}
    void saw(const VolumeHeader& v);
    void report(Report& r, const std::string& tape) const;

private:
    std::string name_, named_;
};
// Walks the headers to the volume named `name`; false (reported) when it is
// not on the tape or of a type nothing here reads.
bool find_volume(const Options& o, Report& r, Tape& t, const std::string& name, VolumeHeader& v);
// Decodes a record into `e`; false (reported) when its name or directory is not safe.
bool safe_entry(Report& r, const uint8_t* block, uint64_t record, FileRecord& e);

// The DOS drive's folder DIR as extraction and comparison reach it: each DOS
// folder of a record is looked up level by level as DOS would see it, and
// every open stays beneath DIR.
class Drive {
public:
    explicit Drive(Report& r) : report_(r) {}
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;
    // Opens the folder DIR; false (reported) when it cannot.
    bool open(const std::string& dir);
    int root() const { return root_; }

    // Makes `dos_dir` ("\A\B") the folder in hand, creating missing levels when
    // `make`; false when it cannot (reported when `make`).
    bool enter(const std::string& dos_dir, bool make);
    int folder() const { return folder_; }
    const std::string& folder_rel() const { return rel_; }
    DosFolder& listing() { return listing_; }

private:
    void close_folder();
    bool enter_once(const std::string& dos_dir, bool make);
    // Says why the folder `name` of `parent_fd` (`rel` below DIR) cannot be entered.
    void report_unentered(int parent_fd, const char* name, const std::string& rel, const std::string& dos_dir);

    Report& report_;
    std::string dir_;
    int root_ = -1;
    int folder_ = -1;
    std::string text_, rel_;
    std::string failed_;  // the last folder that could not be entered
    DosFolder listing_;
};

// The commands.
int list_volumes(const Options& o, Report& r);
int extract(const Options& o, Report& r);
int compare(const Options& o, Report& r);
int write_volume(const Options& o, Report& r);

}  // namespace tapearc
