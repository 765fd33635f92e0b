/*
 * Carries DOS attribute bytes to and from host metadata and indexes a host folder by DOS name. The
 * read-only bit is kept in the permission bits, the stored byte by formats/dos_attributes.h. A
 * DosFolder answers find() from what its last read() collected, so read() comes first.
 */
#include "tools/tapearc/host_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "formats/dos_attributes.h"
#include "tapeutil/format/tape_format.h"

namespace tapearc {

uint8_t host_attributes(int dir_fd, const char* name, const struct stat& st, formats::UnreadableAttrib* unreadable) {
    const bool is_dir = S_ISDIR(st.st_mode);
    uint8_t a = formats::dos_stored_attributes(formats::fd_path(dir_fd, name).c_str(), false, is_dir, unreadable);
    if ((st.st_mode & S_IWUSR) == 0) a |= DOS_ATTR_READ_ONLY;
    return a;
}

void set_host_attributes(int fd, uint8_t attributes) {
    formats::dos_store_attributes(formats::fd_path(fd).c_str(), attributes, false);
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // file gets 0644, or 0444 when read-only.
    const mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    if (attributes & DOS_ATTR_READ_ONLY) mode &= ~static_cast<mode_t>(0222);
    fchmod(fd, mode);
}

bool DosFolder::read(int dir_fd) {
    names.clear();
    const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    while (const dirent* de = readdir(d)) {
        Fcb f;
        if (!formats::dosname::host_name_to_dos(de->d_name, &f)) continue;
        auto [it, fresh] = names.emplace(f, de->d_name);
        // readdir gives no fixed order, so the smaller name in byte order is kept: README wins
        // over readme.
        if (!fresh && it->second > de->d_name) it->second = de->d_name;
    }
    closedir(d);
    return true;
}

const std::string* DosFolder::find(const Fcb& f) const {
    const auto it = names.find(f);
    return it == names.end() ? nullptr : &it->second;
}

}  // namespace tapearc
