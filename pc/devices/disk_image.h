// A disk as a raw image file: flat 512-byte sectors, addressed by LBA, with the
// CHS geometry that the BIOS or a driver shows for it. Every read and write of a
// sector goes through here, which is also where unreadable sectors are injected.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace pc {

struct Chs {
    uint16_t cylinders = 0;
    uint16_t heads = 0;
    uint16_t sectors = 0;  // per track
    uint64_t total() const { return uint64_t{cylinders} * heads * sectors; }
    bool operator==(const Chs&) const = default;
};

// Geometry shown for a hard disk image of `bytes` bytes: 64 heads of 32 sectors
// (1 MB a cylinder) while that needs at most 1,024 cylinders, else 127 heads of
// 63 sectors; cylinders are capped at 1,024 (what INT 13h can address), so the
// tail of a larger image is not reachable by CHS.
Chs hard_disk_geometry(uint64_t bytes);

// Geometry of a floppy image by its size (160K to 2.88M); nullopt for other sizes.
std::optional<Chs> floppy_geometry(uint64_t bytes);

// Parses "C,H,S" (decimal); nullopt when malformed or a field is 0.
std::optional<Chs> parse_chs(const std::string& text);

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
