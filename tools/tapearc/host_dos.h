// The virtual DOS's conventions for host folders, as tapearc needs them on
// its own: which host entry DOS sees under a name, the attribute byte kept as
// the write bit and the extended attribute (formats/dos_attributes.h), and
// opening paths that can never leave the folder DIR.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "formats/dos_attributes.h"
#include "formats/dos_names.h"
#include "formats/open_beneath.h"

namespace tapearc {

using formats::dosname::Fcb;

using formats::open_beneath;
using formats::open_without_links;

// The DOS attribute byte of an entry (not the directory bit): read-only from
// the owner's write bit of `st`, the others from the extended attribute of
// `name` in the folder `dir_fd`; `unreadable` as formats/dos_attributes.h says.
uint8_t host_attributes(int dir_fd, const char* name, const struct stat& st,
                        formats::UnreadableAttrib* unreadable = nullptr);
// Gives the open regular file `fd` those attributes (the read-only bit as
// permissions, the rest as the extended attribute where the file system has one).
void set_host_attributes(int fd, uint8_t attributes);

// The entries of one host folder DOS shows, by their DOS names: for host names
// that differ only in case the first in sorted order stands, as in the
// virtual DOS.
struct DosFolder {
    std::map<Fcb, std::string> names;  // DOS name -> host name
    bool read(int dir_fd);
    const std::string* find(const Fcb& f) const;
};

}  // namespace tapearc
