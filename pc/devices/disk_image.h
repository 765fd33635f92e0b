// A disk as a raw image file: flat 512-byte sectors, addressed by LBA, with the
// CHS geometry that the BIOS or a driver shows for it. Every read and write of a
// sector goes through here, which is also where unreadable sectors are injected.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "formats/disk_geometry.h"

namespace pc {

using formats::Chs;
using formats::floppy_geometry;
using formats::hard_disk_geometry;

class DiskImage {
public:
    static constexpr uint32_t kSectorBytes = 512;

    // Opens `path` read-write (read-only when that is all the file's mode, its
    // flags or its file system allow).
    // A missing file is created with `create_bytes` zero bytes when that is
    // non-zero. Without `geometry` the hard-disk translation above is used.
    // On failure returns null and sets `error` to a short reason.
    static std::unique_ptr<DiskImage> open(const std::string& path, std::optional<Chs> geometry,
                                           uint64_t create_bytes, std::string& error);
    ~DiskImage();
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    const std::string& path() const { return path_; }
    const Chs& geometry() const { return geometry_; }
    uint64_t size_bytes() const { return size_bytes_; }
    uint64_t sector_count() const { return size_bytes_ / kSectorBytes; }
    bool read_only() const { return read_only_; }

    // Whole sectors; false when any sector is outside the image, unreadable or
    // the host I/O fails. The sectors before the first bad one are moved, in
    // one host call for the run, and `done` (when given) counts them.
    bool read(uint64_t lba, uint32_t count, void* out, uint32_t* done = nullptr);
    bool write(uint64_t lba, uint32_t count, const void* in, uint32_t* done = nullptr);

    // Sectors that fail every read from now on (a scripted medium fault).
    void mark_unreadable(uint64_t lba) { unreadable_.insert(lba); }
    bool unreadable(uint64_t lba) const { return unreadable_.count(lba) != 0; }

    uint64_t reads() const { return reads_; }
    uint64_t writes() const { return writes_; }

private:
    DiskImage() = default;
    std::string path_;
    int fd_ = -1;
    bool read_only_ = false;
    uint64_t size_bytes_ = 0;
    Chs geometry_;
    std::set<uint64_t> unreadable_;
    uint64_t reads_ = 0, writes_ = 0;
};

}  // namespace pc
