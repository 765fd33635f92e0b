// -c and -r: a new volume of host files or of a disk image, at the start of
// the tape or behind its last volume.
#include "tools/tapearc/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "formats/disk_argument.h"
#include "formats/dos_stamps.h"
#include "formats/file_lock.h"
#include "tools/tapearc/walk.h"

namespace tapearc {

namespace {

// A floppy's geometry from its boot sector's parameter block, by the tape
// utility's rule: none when INT 13h could not follow it (no sectors or heads,
// more than 63 sectors or 255 heads) or it gives no cylinder or more than 255.
std::optional<formats::Chs> boot_sector_geometry(const uint8_t* s) {
    const unsigned total = s[19] | s[20] << 8, sectors = s[24] | s[25] << 8, heads = s[26] | s[27] << 8;
    if (sectors == 0 || sectors > 63 || heads == 0 || heads > 255) return std::nullopt;
    const unsigned cylinders = total / sectors / heads;
    if (cylinders == 0 || cylinders > 255) return std::nullopt;
    return formats::Chs{static_cast<uint16_t>(cylinders), static_cast<uint16_t>(heads),
                        static_cast<uint16_t>(sectors)};
}

// A file descriptor closed when it goes out of scope.
struct FileCloser {
    int fd = -1;
    ~FileCloser() {
        if (fd >= 0) close(fd);
    }
};

// Why the size of an image alone gives it no geometry: the hard disk rule
// needs one whole cylinder, the floppy rule a floppy's size.
std::string no_geometry_fits(uint64_t bytes) {
    constexpr uint64_t kSmallestFloppyBytes = 160 * 1024;
    const formats::Chs hd = formats::hard_disk_geometry(0);
    const std::string cylinder = "one cylinder of the default geometry (" + std::to_string(hd.heads) +
                                 " heads of " + std::to_string(hd.sectors) + " sectors, " +
                                 std::to_string(uint64_t{hd.heads} * hd.sectors * kBlockBytes >> 20) + " MiB)";
    std::string why = std::to_string(bytes) + " bytes, ";
    if (bytes % kBlockBytes != 0) why += "not a whole number of 512-byte sectors";
    else if (bytes < kSmallestFloppyBytes) why += "smaller than any floppy and than " + cylinder;
    else why += "no floppy's size (160K, 180K, 320K, 360K, 720K, 1.2M, 1.44M or 2.88M) and less than " + cylinder;
    return why + "; give its geometry as FILE:C,H,S";
}

struct ImageSource {
    FileCloser file;
    formats::Chs geometry;
};

bool open_image(const Options& o, Report& r, ImageSource& img) {
    std::string why;
    const std::optional<formats::DiskSpec> parsed = formats::parse_disk_spec(o.image, why);
    if (!parsed) {
        r.error("--image " + o.image + ": " + why);
        return false;
    }
    const formats::DiskSpec& spec = *parsed;
    img.file.fd = ::open(spec.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (img.file.fd < 0 || fstat(img.file.fd, &st) != 0) {
        r.error(spec.path + ": " + std::strerror(errno));
        return false;
    }
    if (!formats::lock_file(img.file.fd, spec.path, formats::LockMode::Shared, why)) {  // not while a machine writes it
        r.error(why);
        return false;
    }
    const auto bytes = static_cast<uint64_t>(st.st_size);
    if (spec.geometry) {
        img.geometry = *spec.geometry;
    } else if (const auto floppy = formats::floppy_geometry(bytes)) {
        uint8_t boot[kBlockBytes];
        std::optional<formats::Chs> g;
        if (pread(img.file.fd, boot, kBlockBytes, 0) == kBlockBytes) g = boot_sector_geometry(boot);
        img.geometry = g ? *g : *floppy;  // a floppy without a usable boot sector: its size's format
    } else {
        img.geometry = formats::hard_disk_geometry(bytes);
    }
    const bool fits = img.geometry.total() != 0 && img.geometry.total() * kBlockBytes <= bytes;
    if (!fits && !spec.geometry) {
        r.error(spec.path + ": " + no_geometry_fits(bytes));
        return false;
    }
    if (!fits) {
        r.error(spec.path + ": " + std::to_string(bytes) + " bytes, less than its geometry " +
                std::to_string(img.geometry.cylinders) + "," + std::to_string(img.geometry.heads) + "," +
                std::to_string(img.geometry.sectors) + " needs");
        return false;
    }
    return true;
}

// Where a new volume goes, its id, and whether its name is free, read from
// the tape open as `fd`. A last volume without its filemark (a backup that
// never finished) is closed as the tape utility closes it: `close_first` says
// a filemark goes at `at`, behind its last whole entry, and the new volume
// behind that.
bool append_point(const Options& o, Report& r, int fd, uint64_t& at, uint16_t& id, bool& close_first) {
    at = 0;
    id = 0;
    close_first = false;
    Tape t;
    std::string why;
    if (!t.reader.open(fd, o.tape, why)) {
        r.error(why);
        return false;
    }
    t.volumes = std::make_unique<VolumeReader>(t.reader, r);
    t.volumes->accept_cut();
    VolumeHeader v;
    int got;
    uint8_t block[kBlockBytes];
    while ((got = t.volumes->next_volume(v)) > 0) {
        id = static_cast<uint16_t>(v.id + 1);
        if (v.name == o.label) {
            r.error(o.label + ": a volume of that name is already on " + o.tape);
            return false;
        }
        uint64_t whole_end = t.volumes->offset();
        int in;
        while ((in = t.volumes->next_record(block)) > 0) {
            if (v.type == VOLUME_TYPE_FILE) {
                FileRecord e;
                decode_file_record(block, e);
                if (!t.volumes->data(e.size, dos_full_name(e), [](const uint8_t*, size_t) { return true; })) {
                    if (!t.volumes->missing_filemark()) return false;
                    break;
                }
            }
            whole_end = t.volumes->offset();
        }
        if (in < 0) return false;
        if (t.volumes->missing_filemark()) {
            r.note(o.tape + ": volume " + printable(v.name) +
                   " has no filemark at its end; it is closed behind its last whole " +
                   (v.type == VOLUME_TYPE_FILE ? "file" : "sector"));
            at = whole_end;
            close_first = true;
            return true;
        }
    }
    if (got < 0) return false;
    at = t.volumes->end_offset();
    return true;
}

// The PATH arguments into the tree (all of DIR when there are none), and the
// header's selection text: for one PATH the tape utility's own for a backup
// of that folder (its DOS path, a backslash, "*.*") or of that one file (its
// DOS path), for several their DOS forms joined by blanks. False when one is
// refused.
bool add_paths(const Options& o, HostTree& tree, std::string& selection) {
    const std::vector<std::string> paths = o.operands.empty() ? std::vector<std::string>{""} : o.operands;
    bool ok = true;
    for (const std::string& p : paths) {
        const HostTree::Added added = tree.add(p);
        if (added == HostTree::Added::Refused) {
            ok = false;
            continue;
        }
        std::string text = HostTree::dos_path(p);
        if (paths.size() == 1 && added == HostTree::Added::Folder) text += text.back() == '\\' ? "*.*" : "\\*.*";
        selection += (selection.empty() ? "" : " ") + text;
    }
    return ok;
}

bool write_files(const Options& o, Report& r, TapWriter& w, int root_fd, const HostTree& tree) {
    Progress progress(r.err, o.progress);
    std::vector<uint8_t> chunk(kChunkBytes);
    bool tape_ok = true;
    tree.each([&](const std::string& folder, const std::string& name, const HostFile& f) {
        if (!tape_ok) return;
        const int fd = open_beneath(root_fd, f.rel, O_RDONLY | O_NONBLOCK);  // never wait on a FIFO
        if (fd < 0) {
            r.error(f.rel + ": " + std::strerror(errno) + ", left out");
            return;
        }
        FileRecord e{};
        e.attributes = f.attributes;
        e.time = f.time;
        e.date = f.date;
        e.size = static_cast<uint32_t>(f.size);
        std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
        std::snprintf(e.directory, sizeof e.directory, "%s", folder.c_str());
        if (o.verbose) {
            progress.done();
            r.out << dos_full_name(e) << '\n' << std::flush;
        }
        uint8_t block[kBlockBytes] = {};
        encode_file_record(e, block);
        tape_ok = w.block(block);
        uint64_t left = f.size;
        bool short_read = false;
        while (tape_ok && left > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
            size_t have = 0;
            while (!short_read && have < want) {
                const ssize_t n = read(fd, chunk.data() + have, want - have);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    short_read = true;
                    r.error(f.rel + ": " + (n < 0 ? std::string(std::strerror(errno)) : "shrank") +
                            " while being read; the rest of its data is zeros on the tape");
                    break;
                }
                have += static_cast<size_t>(n);
            }
            std::fill(chunk.begin() + static_cast<long>(have), chunk.begin() + static_cast<long>(want), 0);
            const size_t blocks = (want + kBlockBytes - 1) / kBlockBytes;
            std::fill(chunk.begin() + static_cast<long>(want), chunk.begin() + static_cast<long>(blocks * kBlockBytes),
                      0);
            for (size_t b = 0; tape_ok && b < blocks; ++b) tape_ok = w.block(chunk.data() + b * kBlockBytes);
            left -= want;
            progress.add(want);
        }
        close(fd);
        progress.add(0, 1);
    });
    return tape_ok;
}

bool write_image(Report& r, TapWriter& w, const ImageSource& img, bool show) {
    Progress progress(r.err, show);
    std::vector<uint8_t> chunk(kChunkBytes);
    const uint64_t total = img.geometry.total();
    for (uint64_t sector = 0; sector < total;) {
        const uint64_t n = std::min<uint64_t>(total - sector, chunk.size() / kBlockBytes);
        const ssize_t got = pread(img.file.fd, chunk.data(), n * kBlockBytes, static_cast<off_t>(sector * kBlockBytes));
        if (got != static_cast<ssize_t>(n * kBlockBytes)) {
            r.error("the image: sector " + std::to_string(sector) + ": cannot be read");
            return false;
        }
        for (uint64_t b = 0; b < n; ++b)
            if (!w.block(chunk.data() + b * kBlockBytes)) return false;
        sector += n;
        progress.add(n * kBlockBytes);
    }
    return true;
}

}  // namespace

// Everything that can be checked is checked before the first byte goes to
// the tape: the command line and what it names, then, with the tape open,
// the tape's own volumes. Only then is the tape cut where the new volume
// goes (at its start for -c) and written; it is opened once, and never
// replaced by another file, so whatever holds it keeps holding the same one.
int write_volume(const Options& o, Report& r) {
    const auto refused = [&]() {
        r.error(o.tape + ": nothing written");
        return r.status;
    };
    VolumeHeader v{};
    std::snprintf(v.name, sizeof v.name, "%s", o.label.c_str());
    const time_t now = time(nullptr);
    formats::dos_stamp(now, &v.time, &v.date);  // outside DOS's years the stamp stays 0
    ImageSource img;
    std::unique_ptr<HostTree> tree;
    FileCloser root;
    if (!o.image.empty()) {
        if (!open_image(o, r, img)) return refused();
        v.type = VOLUME_TYPE_IMAGE;
        v.geometry = {img.geometry.cylinders, img.geometry.heads, img.geometry.sectors};
    } else {
        root.fd = ::open(o.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root.fd < 0) {
            r.error(o.dir + ": " + std::strerror(errno));
            return refused();
        }
        tree = std::make_unique<HostTree>(root.fd, r);
        std::string selection;
        if (!add_paths(o, *tree, selection)) return refused();
        std::snprintf(v.selection, sizeof v.selection, "%s", selection.c_str());
    }

    std::string why;
    FileCloser tape;
    tape.fd = open_tape_for_writing(o.tape, why);
    if (tape.fd < 0) {
        r.error(why);
        return r.status;
    }
    uint64_t at = 0;
    bool close_first = false;
    if (o.mode == 'r' && !append_point(o, r, tape.fd, at, v.id, close_first)) return refused();
    struct stat tape_st{};
    if (fstat(tape.fd, &tape_st) != 0) {
        r.error(o.tape + ": " + std::strerror(errno));
        return refused();
    }
    if (tree) {
        if (!tree->exclude(tape_st)) return refused();
        tree->scan();
    }

    TapWriter w;
    if (!w.start(tape.fd, o.tape, at, why)) {
        r.error(why);
        return r.status;
    }
    uint8_t header[kBlockBytes] = {};
    encode_header_block(v, header);
    bool ok = (!close_first || w.filemark()) && w.block(header);
    if (ok) ok = tree ? write_files(o, r, w, root.fd, *tree) : write_image(r, w, img, o.progress);
    if (ok) ok = w.filemark();
    if (ok) ok = w.finish();
    if (!ok) {
        r.error(w.error().empty() ? o.tape + ": the volume was not written" : w.error());
        if (o.mode == 'r') w.undo();  // the earlier volumes stay as they were
    }
    if (close(std::exchange(tape.fd, -1)) != 0 && ok) r.error(o.tape + ": " + std::strerror(errno));
    return r.status;
}

}  // namespace tapearc
