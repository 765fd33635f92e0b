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

#include "tools/tapearc/host_dos.h"
#include "tools/tapearc/report.h"

namespace tapearc {

struct HostFile {
    std::string rel;  // host path below DIR
    uint8_t attributes = 0;
    uint16_t time = 0, date = 0;
    uint64_t size = 0;
};

struct HostFolder {
    std::string rel;
    std::map<Fcb, HostFile> files;
    std::map<Fcb, HostFolder> folders;
};

// The longest folder text ("\A\B") DOS can make current.
inline constexpr size_t kMaxFolderText = 64;

class HostTree {
public:
    HostTree(int root_fd, Report& report) : root_fd_(root_fd), report_(report) {}
    // Leaves out the file with this identity (the tape being written) when met.
    void exclude(const struct stat& st) {
        skip_dev_ = st.st_dev;
        skip_ino_ = st.st_ino;
        skipping_ = true;
    }
    // Adds a host path below DIR (a file, or a folder with all below it); "" or
    // "." is DIR itself. Refusals go to the report.
    void add(const std::string& path);
    // Calls `take` for each file in tape order with its DOS folder text and name.
    void each(const std::function<void(const std::string& folder, const std::string& name, const HostFile&)>& take) const;
    // The DOS form of a path given to add ("\DATA\X.TXT"), or "" when refused.
    static std::string dos_path(const std::string& path);

private:
    void scan(HostFolder& into, const std::string& dos_text);
    bool describe(int dir_fd, const std::string& rel, const char* name, struct stat& st);
    bool take_file(HostFolder& into, const Fcb& f, const std::string& rel, int dir_fd, const char* name,
                   const struct stat& st);

    int root_fd_;
    Report& report_;
    bool skipping_ = false;
    dev_t skip_dev_ = 0;
    ino_t skip_ino_ = 0;
    HostFolder root_;
};

}  // namespace tapearc
