// The host side of a file volume: the entries under PATHs of the folder DIR,
// taken as the virtual DOS would show them on a drive whose root is DIR, and
// delivered in the order the tape utility's directory walk gives: a folder's
// files by name, then each of its subfolders by name with everything below it.
//
// What DOS could not show or hold is refused with a message and left out:
// names that are not 8.3 names as they stand, names that differ only in case
// from one that stands, folder texts longer than DOS can make current, files
// of 4 GiB or more, dates outside 1980 to 2107, links that lead out of DIR.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/tapearc/host_dos.h"
#include "tools/tapearc/report.h"

namespace tapearc {

struct HostFile {
    std::string rel;  // host path below DIR
    uint8_t attributes = 0;
    uint16_t time = 0, date = 0;
    uint64_t size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct HostFolder {
    std::string rel;
    std::map<Fcb, HostFile> files;
    std::map<Fcb, HostFolder> folders;
};

// The longest folder text ("\A\B") DOS can make current.
inline constexpr size_t kMaxFolderText = 64;

// A tree is built in three steps, so that a command line DOS could not hold
// is refused before the tape is touched: add() checks each PATH argument
// itself, exclude() names the tape once it is open, scan() reads the folders.
class HostTree {
public:
    HostTree(int root_fd, Report& report) : root_fd_(root_fd), report_(report) {}

    enum class Added { Refused, File, Folder };
    // Checks a host path below DIR given on the command line ("" or "." is
    // DIR itself) and keeps it: a file, or a folder to be scanned with all
    // below it. Refused (reported) when DOS could not hold the path itself,
    // or it cannot be read.
    Added add(const std::string& path);
    // Leaves out the file with this identity (the tape being written): when
    // met inside a folder with a notice; false (reported) when a path given to
    // add() is that file.
    bool exclude(const struct stat& st);
    // Reads the folders added; what DOS cannot hold inside them is left out
    // with a line each.
    void scan();
    // Calls `take` for each file in tape order with its DOS folder text and name.
    void each(const std::function<void(const std::string& folder, const std::string& name, const HostFile&)>& take) const;
    // The DOS form of a path given to add ("\DATA\X.TXT", "\" for DIR), or ""
    // when it is not one.
    static std::string dos_path(const std::string& path);

private:
    void scan(HostFolder& into, const std::string& dos_text);
    // Whether `rel` opens with `flags`; false (reported for `path`) when not.
    bool readable(const std::string& path, const std::string& rel, int flags);
    // `refused` ends a refusal's line: ", left out" inside a folder, nothing
    // for a path given to add().
    bool describe(int dir_fd, const std::string& rel, const char* name, struct stat& st, const char* refused);
    bool take_file(HostFolder& into, const Fcb& f, const std::string& rel, int dir_fd, const char* name,
                   const struct stat& st, const char* refused);

    int root_fd_;
    Report& report_;
    bool skipping_ = false;
    dev_t skip_dev_ = 0;
    ino_t skip_ino_ = 0;
    HostFolder root_;
    std::vector<std::pair<HostFolder*, Fcb>> given_files_;         // files named by add()
    std::vector<std::pair<HostFolder*, std::string>> given_folders_;  // with their DOS texts
};

}  // namespace tapearc
