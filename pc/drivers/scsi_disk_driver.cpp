/*
 * Serves INT 13h for a set of disk images, numbered after the hard drives already counted in the
 * BIOS data area. The interrupt handler answers the driver-wide functions first, then the drive
 * functions for its own numbers, and hands other drives to the handler that was there before.
 * Reads and writes turn cylinder, head and sector into a linear sector number; writes also advance
 * a running count that scripted faults and power cuts are measured against. A format is checked,
 * recorded, reported and then carried out as a zero fill. Installation checks the configuration
 * before building the driver, because the constructor relies on it.
 */
#include "pc/drivers/scsi_disk_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pc {

namespace {

constexpr uint16_t kBdaHardDiskCount = 0x75;  // byte: hard drives the BIOS (and drivers) serve

// INT 13h functions (AH).
constexpr uint8_t kReset = 0x00;
constexpr uint8_t kRead = 0x02;
constexpr uint8_t kWrite = 0x03;
constexpr uint8_t kParameters = 0x08;
constexpr uint8_t kDiskType = 0x15;
constexpr uint8_t kAdapterQuery = 0x80;
constexpr uint8_t kScsiCommand = 0x82;
constexpr uint8_t kDriveInfo = 0x83;
constexpr uint8_t kFormatUnitCall = 0x06;  // AL of function 82h
constexpr uint8_t kFixedDisk = 0x03;       // AH of function 15h: a hard drive

// Information block offsets.
constexpr size_t kInfoCylinders = 0x00;
constexpr size_t kInfoHeads = 0x02;
constexpr size_t kInfoTarget = 0x03;
constexpr size_t kInfoChsSectors = 0x04;
constexpr size_t kInfoMediumSectors = 0x08;
constexpr size_t kInfoSectorUnits = 0x0C;
constexpr size_t kInfoSectorsPerTrack = 0x0E;
constexpr size_t kInfoPeripheralType = 0x0F;

// FORMAT UNIT command block (SCSI-2, 6 bytes).
constexpr uint8_t kFormatUnitOpcode = 0x04;
constexpr uint8_t kCdbLun = 0xE0;          // byte 1: logical unit, only 0 exists
constexpr uint8_t kCdbFmtData = 0x10;      // byte 1: a parameter list follows
constexpr uint8_t kCdbCmpLst = 0x08;       // byte 1: the list is the complete grown list
constexpr uint8_t kCdbListFormat = 0x07;   // byte 1: defect descriptor format
constexpr uint8_t kCdbLinkFlag = 0x03;     // byte 5: linked commands are not supported

// Defect descriptor formats.
constexpr uint8_t kBlockFormat = 0;         // 4 bytes: logical block address
constexpr uint8_t kBytesFromIndex = 4;      // 8 bytes: cylinder, head, bytes from index
constexpr uint8_t kPhysicalSector = 5;      // 8 bytes: cylinder, head, sector
constexpr uint32_t kWholeTrack = 0xFFFFFFFF;  // position that marks the whole track

// Defect list header byte 1.
constexpr uint8_t kListFov = 0x80;      // format options valid: the bits below count
constexpr uint8_t kListOptions = 0x7C;  // DPRY, DCRT, STPF, IP, DSP
constexpr uint8_t kListIp = 0x08;       // an initialisation pattern follows (not supported)
constexpr size_t kListHeaderBytes = 4;

constexpr uint32_t kZeroChunkSectors = 128;

// SCSI command data is big-endian, while put16 and put32 below store little-endian. The bytes 00
// 01 02 03 read as 00010203h, which put32 would write as 03 02 01 00.
uint32_t be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
uint32_t be32(const uint8_t* p) { return be24(p) << 8 | p[3]; }
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// AH holds the status and carry tells whether it is an error, so the two cannot disagree.
void finish(Regs& r, ScsiDiskStatus s) {
    r.h.ah = static_cast<uint8_t>(s);
    r.set_carry(s != ScsiDiskStatus::Ok);
}

}  // namespace

// Returns an empty string for a usable geometry. The sector and cylinder limits follow from the
// INT 13h registers: six bits of CL hold sectors 1 to 63, and ten bits hold cylinders 0 to 1023.
std::string scsi_disk_geometry_error(const Chs& g) {
    if (g.cylinders == 0 || g.heads == 0 || g.sectors == 0) return "geometry holds no cylinder";
    if (g.heads > 127) return "more than 127 heads";
    if (g.sectors > 63) return "more than 63 sectors per track";
    if (g.cylinders > 1024) return "more than 1024 cylinders";
    return {};
}

ScsiDiskDriver::ScsiDiskDriver(Machine& m, ScsiDiskDriverConfig config, uint8_t first_drive,
                               InterruptHandler previous)
    : m_(m), config_(std::move(config)), first_drive_(first_drive), previous_(std::move(previous)) {
    // Sized only here: info_block hands out pointers into this storage, and a later resize could
    // leave them dangling.
    info_.resize(config_.disks.size());
    formats_.resize(config_.disks.size());
    for (size_t i = 0; i < config_.disks.size(); ++i) {
        const DiskImage& d = *config_.disks[i];
        const Chs& g = d.geometry();
        uint8_t* b = info_[i].data();
        put16(b + kInfoCylinders, g.cylinders);
        b[kInfoHeads] = static_cast<uint8_t>(g.heads);
        b[kInfoTarget] = static_cast<uint8_t>(i);
        put32(b + kInfoChsSectors, static_cast<uint32_t>(g.total()));
        // The medium may be larger than the geometry reaches, so its size is kept apart from the
        // CHS total and held at the 32-bit maximum.
        put32(b + kInfoMediumSectors, static_cast<uint32_t>(std::min<uint64_t>(d.sector_count(), UINT32_MAX)));
        // The sector size in units of 128 bytes; 512 would be stored as 4.
        put16(b + kInfoSectorUnits, DiskImage::kSectorBytes / 128);
        b[kInfoSectorsPerTrack] = static_cast<uint8_t>(g.sectors);
        b[kInfoPeripheralType] = 0;
    }
}

// With a first drive of 81h and two disks, 81h gives 0, 82h gives 1, and 80h or 83h give -1.
int ScsiDiskDriver::disk_index(uint8_t drive) const {
    if (drive < first_drive_ || drive - first_drive_ >= static_cast<int>(drive_count())) return -1;
    return drive - first_drive_;
}

void ScsiDiskDriver::interrupt(Regs& r) {
    switch (r.h.ah) {
        // The functions handled in this switch are answered whatever DL holds, so they never reach
        // the previous handler.
        case kAdapterQuery:
            query(r);
            return;
        case kDriveInfo:
            r.far_result = info_block(r.h.dl);
            // A null block has two meanings: a drive number that is not served here is a bad
            // command, while a served drive whose block is set to fail is not ready.
            if (r.far_result) finish(r, ScsiDiskStatus::Ok);
            else finish(r, disk_index(r.h.dl) < 0 ? ScsiDiskStatus::BadCommand : ScsiDiskStatus::NotReady);
            return;
        case kScsiCommand:
            if (r.h.al != kFormatUnitCall) return finish(r, ScsiDiskStatus::BadCommand);
            return finish(r, format_unit(r.h.dl, static_cast<const uint8_t*>(r.ds_si),
                                         static_cast<const uint8_t*>(r.ds_bx)));
        default:
            break;
    }
    const int index = disk_index(r.h.dl);
    // For a drive that is not ours the registers go on unchanged. With no previous handler they
    // come back as they were, with no status set.
    if (index >= 0) serve_drive(r, index);
    else if (previous_) previous_(r);
}

void ScsiDiskDriver::query(Regs& r) const {
    if (!initialised()) return finish(r, ScsiDiskStatus::NotReady);
    r.h.dl = static_cast<uint8_t>(drive_count());
    // DH is the first drive number, or 0 when there are no drives.
    r.h.dh = drive_count() ? first_drive_ : 0;
    finish(r, ScsiDiskStatus::Ok);
}

void ScsiDiskDriver::serve_drive(Regs& r, int index) {
    const Chs& g = config_.disks[static_cast<size_t>(index)]->geometry();
    switch (r.h.ah) {
        case kReset:
            return finish(r, ScsiDiskStatus::Ok);
        case kRead:
        case kWrite: {
            // The top two bits of CL are bits 8 and 9 of the cylinder. CH = 2Ch with CL = 45h
            // gives 100h + 2Ch = cylinder 300, and the low six bits give sector 5.
            const uint16_t cylinder = static_cast<uint16_t>(r.h.ch | (r.h.cl & 0xC0) << 2);
            uint8_t done = 0;
            const ScsiDiskStatus s = transfer(r.h.dl, r.h.ah == kWrite, cylinder, r.h.dh,
                                              static_cast<uint8_t>(r.h.cl & 0x3F), r.h.al, r.es_bx, done);
            // Set on failure too, so the caller learns how many sectors went through before the
            // error.
            r.h.al = done;
            return finish(r, s);
        }
        case kParameters:
            return parameters(r, index);
        // AH returns the drive type here instead of a status, which is why finish() is not used.
        // CX:DX is the sector count, high word first: 100000 sectors (186A0h) give CX = 1 and DX =
        // 86A0h.
        case kDiskType: {
            const auto total = static_cast<uint32_t>(g.total());
            r.x.cx = static_cast<uint16_t>(total >> 16);
            r.x.dx = static_cast<uint16_t>(total);
            r.set_carry(false);
            r.h.ah = kFixedDisk;
            return;
        }
        default:
            return finish(r, ScsiDiskStatus::BadCommand);
    }
}

// As a BIOS reports a hard drive: the highest cylinder, head and sector
// numbers, and DL = how many hard drives there are in all.
void ScsiDiskDriver::parameters(Regs& r, int index) const {
    const Chs& g = config_.disks[static_cast<size_t>(index)]->geometry();
    const unsigned last_cylinder = g.cylinders - 1u;
    r.h.ch = static_cast<uint8_t>(last_cylinder);
    // Packs the cylinder the way serve_drive unpacks it. With 301 cylinders and 17 sectors the
    // last cylinder is 300 (12Ch): CH = 2Ch, and CL = 11h + 40h = 51h.
    r.h.cl = static_cast<uint8_t>((g.sectors & 0x3F) | (last_cylinder >> 2 & 0xC0));
    r.h.dh = static_cast<uint8_t>(g.heads - 1);
    // Read at each call, so drives added after this driver count as well.
    r.h.dl = m_.bda().read8(kBdaHardDiskCount);
    r.h.al = 0;
    finish(r, ScsiDiskStatus::Ok);
}

ScsiDiskStatus ScsiDiskDriver::transfer(uint8_t drive, bool write, uint16_t cylinder, uint8_t head,
                                        uint8_t sector, uint8_t count, void* buffer, uint8_t& done) {
    done = 0;
    const int index = disk_index(drive);
    if (index < 0 || count == 0 || buffer == nullptr) return ScsiDiskStatus::BadCommand;
    DiskImage& d = *config_.disks[static_cast<size_t>(index)];
    const Chs& g = d.geometry();
    // Sectors count from 1, heads and cylinders from 0. Passing this test also puts the start
    // below g.total(), so the subtraction further down cannot wrap.
    if (sector == 0 || sector > g.sectors || head >= g.heads || cylinder >= g.cylinders)
        return ScsiDiskStatus::SectorNotFound;
    if (write && d.read_only()) return ScsiDiskStatus::WriteProtected;

    // The sectors follow each other on the track, then on the next head, then
    // on the next cylinder, up to the last sector of the geometry.
    const uint64_t lba = (uint64_t{cylinder} * g.heads + head) * g.sectors + sector - 1u;
    // A request running past the end is cut, not refused: with 3 sectors left, a count of 8 moves
    // 3, and the last line then returns SectorNotFound with `done` at 3.
    const auto reachable = static_cast<uint8_t>(std::min<uint64_t>(count, g.total() - lba));
    auto* p = static_cast<uint8_t*>(buffer);
    if (write) {
        const ScsiDiskStatus s = write_sectors(static_cast<size_t>(index), lba, reachable, p, done);
        if (s != ScsiDiskStatus::Ok) return s;
    } else {
        uint32_t got = 0;
        const bool ok = d.read(lba, reachable, p, &got);
        done = static_cast<uint8_t>(got);
        if (!ok) return ScsiDiskStatus::ReadError;
    }
    return done < count ? ScsiDiskStatus::SectorNotFound : ScsiDiskStatus::Ok;
}

// The sectors up to the next scripted fault point go out in one image write.
ScsiDiskStatus ScsiDiskDriver::write_sectors(size_t index, uint64_t lba, uint8_t count, const uint8_t* p,
                                             uint8_t& done) {
    DiskImage& d = *config_.disks[index];
    // Positions within this write (0-based) of the first failing sector and of
    // the sector after which the power goes; `count` for none.
    const uint64_t first = sectors_written_ + 1;  // the run's number of the next sector
    uint64_t fail = count, power = count;
    // The first unwritable sector at or after the start decides. A write of 8 sectors at 100 with
    // 103 unwritable gives `fail` = 3; a write fault due sooner lowers it below.
    if (const auto u = config_.unwritable.find(index); u != config_.unwritable.end())
        if (auto bad = u->second.lower_bound(lba); bad != u->second.end() && *bad < lba + count) fail = *bad - lba;
    if (config_.write_fault_at >= first && config_.write_fault_at < first + count)
        fail = std::min(fail, config_.write_fault_at - first);
    if (config_.power_off_at >= first && config_.power_off_at < first + count) power = config_.power_off_at - first;

    // The failing sector is not written, but the sector after which the power goes is, hence the +
    // 1. For a count of 8, `fail` = 5 and `power` = 2 write 3 sectors, while `fail` = 2 and
    // `power` = 5 write 2.
    const uint64_t run = std::min(fail, power == count ? count : power + 1);
    uint32_t put = 0;
    const bool ok = d.write(lba, static_cast<uint32_t>(run), p, &put);
    done = static_cast<uint8_t>(put);
    sectors_written_ += put;
    // A real error of the image ends the call before any scripted event; only the sectors it did
    // write have been counted.
    if (!ok) return ScsiDiskStatus::WriteFault;
    // Counting the attempt uses up the fault's number, so a retry gets past `write_fault_at`,
    // whereas a sector listed as unwritable fails again. `done` leaves the failed sector out. If
    // the power goes at an earlier sector, the failing one was never tried.
    if (fail < count && fail <= power) ++sectors_written_;  // the failed one was tried
    // When both fall on the same sector, it is not written, yet the power still goes.
    if (power < count && power <= fail) {
        const uint64_t sector = lba + power;
        m_.power_off("power cut after disk write " + std::to_string(config_.power_off_at) + " (SCSI disk " +
                     std::to_string(index) + ", sector " + std::to_string(sector) + ")");
    }
    return fail < count ? ScsiDiskStatus::WriteFault : ScsiDiskStatus::Ok;
}

const uint8_t* ScsiDiskDriver::info_block(uint8_t drive) const {
    const int index = disk_index(drive);
    if (index < 0 || config_.info_fails.count(index)) return nullptr;
    return info_[static_cast<size_t>(index)].data();
}

// FORMAT UNIT as a SCSI disk takes it: the command block and the parameter
// list are checked in full before the medium is touched, so a refused
// command leaves the disk as it was.
ScsiDiskStatus ScsiDiskDriver::format_unit(uint8_t drive, const uint8_t* cdb, const uint8_t* list) {
    const int index = disk_index(drive);
    if (index < 0 || cdb == nullptr) return ScsiDiskStatus::BadCommand;
    if (cdb[0] != kFormatUnitOpcode || (cdb[1] & kCdbLun) || (cdb[5] & kCdbLinkFlag))
        return ScsiDiskStatus::BadCommand;
    ScsiFormatRecord rec;
    rec.fmt_data = cdb[1] & kCdbFmtData;
    rec.complete_list = cdb[1] & kCdbCmpLst;
    rec.list_format = cdb[1] & kCdbListFormat;
    // High byte first. The interleave is only recorded for the report; it does not change how
    // sectors are laid out.
    rec.interleave = static_cast<uint16_t>(cdb[3] << 8 | cdb[4]);
    DiskImage& d = *config_.disks[static_cast<size_t>(index)];
    if (!rec.fmt_data) {
        // Without data the other bits of byte 1 are reserved.
        if (rec.complete_list || rec.list_format) return ScsiDiskStatus::BadCommand;
    } else {
        const ScsiDiskStatus s = format_parameters(list, d, rec);
        if (s != ScsiDiskStatus::Ok) return s;
    }
    // Tested after the parameters, so a malformed command to a read-only disk is a bad command,
    // not a protection error.
    if (d.read_only()) return ScsiDiskStatus::WriteProtected;
    if (config_.format_duration_us > 0)
        if (FrontEnd* fe = m_.front_end()) fe->flush(m_);  // the program's last words stay in view meanwhile
    m_.clock().advance_us(config_.format_duration_us);
    // Recorded and reported before the fill, so an accepted command is on record even when
    // zero_fill then fails. A later format of the same disk replaces the record.
    formats_[static_cast<size_t>(index)] = std::move(rec);
    write_format_report(static_cast<size_t>(index));
    return zero_fill(d);
}

std::string ScsiDiskDriver::format_report(size_t index) const {
    const std::optional<ScsiFormatRecord>& f = formats_[index];
    if (!f) return {};
    // One heading line, then a line for each defect, such as "disk=0 format=5 interleave=1
    // complete=0 defects=1" followed by "12 3 7". In block format the last number is the block
    // address.
    std::string text = "disk=" + std::to_string(index) + " format=" + std::to_string(f->list_format) +
                       " interleave=" + std::to_string(f->interleave) + " complete=" + (f->complete_list ? "1" : "0") +
                       " defects=" + std::to_string(f->defects.size()) + "\n";
    for (const ScsiDefect& x : f->defects)
        text += std::to_string(x.cylinder) + " " + std::to_string(x.head) + " " + std::to_string(x.position) + "\n";
    return text;
}

void ScsiDiskDriver::write_format_report(size_t index) {
    if (report_fd_ < 0) return;
    const std::string text = format_report(index);
    // The file is emptied first so that a shorter report leaves no tail of a longer one. It holds
    // only the latest format, whichever disk that was.
    bool ok = ::ftruncate(report_fd_, 0) == 0;
    for (size_t at = 0; ok && at < text.size();) {
        const ssize_t n = ::pwrite(report_fd_, text.data() + at, text.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a failure, as otherwise the loop would never
        // advance.
        ok = n > 0;
        if (ok) at += static_cast<size_t>(n);
    }
    // The format command itself does not fail for this. The flag is never cleared, and the note
    // given at the end of the run tells of it.
    if (!ok) report_failed_ = true;
}

ScsiDiskDriver::~ScsiDiskDriver() {
    if (report_fd_ >= 0) ::close(report_fd_);
}

ScsiDiskStatus ScsiDiskDriver::format_parameters(const uint8_t* list, const DiskImage& d, ScsiFormatRecord& rec) {
    const Chs& g = d.geometry();
    const bool chs = rec.list_format == kBytesFromIndex || rec.list_format == kPhysicalSector;
    if (list == nullptr || (!chs && rec.list_format != kBlockFormat)) return ScsiDiskStatus::BadCommand;
    if (list[0] != 0) return ScsiDiskStatus::BadCommand;
    // Option bits are refused unless the bit that makes them valid is set. The initialisation
    // pattern is refused even then.
    if (!(list[1] & kListFov) && (list[1] & kListOptions)) return ScsiDiskStatus::BadCommand;
    if (list[1] & kListIp) return ScsiDiskStatus::BadCommand;
    // The length is in bytes and leaves out the four-byte header. 16 is two CHS descriptors or
    // four block addresses; 12 is refused for CHS. 0 is accepted and records no defects.
    const size_t length = size_t{list[2]} << 8 | list[3];
    const size_t descriptor = chs ? 8 : 4;
    if (length % descriptor) return ScsiDiskStatus::BadCommand;
    for (const uint8_t* p = list + kListHeaderBytes; p < list + kListHeaderBytes + length; p += descriptor) {
        ScsiDefect f;
        if (!chs) {
            f.position = be32(p);
            // Block addresses may lie anywhere on the medium, even beyond the part the geometry
            // reaches.
            if (f.position >= d.sector_count()) return ScsiDiskStatus::BadCommand;
        } else {
            // Three bytes of cylinder, one of head, four of position: 00 00 0C 03 00 00 00 07 is
            // cylinder 12, head 3, position 7. Unlike in INT 13h, a sector position counts from 0,
            // so 63 sectors per track allow 0 to 62.
            f = {be24(p), p[3], be32(p + 4)};
            if (f.cylinder >= g.cylinders || f.head >= g.heads) return ScsiDiskStatus::BadCommand;
            // The model keeps no physical track length, so any byte position is taken.
            if (rec.list_format == kPhysicalSector && f.position != kWholeTrack && f.position >= g.sectors)
                return ScsiDiskStatus::BadCommand;
        }
        // A later bad descriptor leaves earlier ones in `rec`; format_unit then drops the whole
        // record.
        rec.defects.push_back(f);
    }
    return ScsiDiskStatus::Ok;
}

// A freshly formatted disk reads back as zeros, over the whole medium and not
// only the part the geometry reaches.
ScsiDiskStatus ScsiDiskDriver::zero_fill(DiskImage& d) {
    static const std::vector<uint8_t> zeros(size_t{kZeroChunkSectors} * DiskImage::kSectorBytes, 0);
    for (uint64_t lba = 0; lba < d.sector_count(); lba += kZeroChunkSectors) {
        // The last piece is shortened to fit: 300 sectors go out as 128, 128 and 44.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kZeroChunkSectors, d.sector_count() - lba));
        if (!d.write(lba, n, zeros.data())) return ScsiDiskStatus::WriteFault;
    }
    return ScsiDiskStatus::Ok;
}

ScsiDiskDriver* install_scsi_disk_driver(Machine& m, ScsiDiskDriverConfig config) {
    if (!config.present) return nullptr;
    if (config.disks.size() > kScsiMaxDisks) throw std::invalid_argument("more SCSI disks than targets");
    // The constructor dereferences every image, and the CHS packing relies on these limits, so a
    // bad disk must be refused before the driver exists.
    for (const auto& d : config.disks) {
        if (!d) throw std::invalid_argument("SCSI disk without an image");
        const std::string why = scsi_disk_geometry_error(d->geometry());
        if (!why.empty()) throw std::invalid_argument(d->path() + ": " + why);
    }
    const uint8_t bios_drives = m.bda().read8(kBdaHardDiskCount);
    int report_fd = -1;
    if (!config.format_report_path.empty()) {
        // Opened at installation so that an unusable path stops the setup at once. This also
        // empties an old report, even if no format follows.
        report_fd = ::open(config.format_report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (report_fd < 0) throw std::invalid_argument(config.format_report_path + ": " + std::strerror(errno));
    }
    // With one BIOS drive the first number is 81h. The current handler is fetched before ours
    // replaces it; fetched afterwards, the driver would pass foreign drives to itself.
    auto driver = std::make_unique<ScsiDiskDriver>(m, std::move(config), static_cast<uint8_t>(0x80 + bios_drives),
                                                   m.vector(0x13));
    // From here the driver's destructor closes the descriptor.
    driver->report_fd_ = report_fd;
    ScsiDiskDriver& ref = m.own(std::move(driver));
    // Builds a note that is evaluated later and reads the sector count as it is then. It stays
    // empty when no event was asked for or the count has reached it.
    const auto not_reached = [&ref](const char* what, uint64_t at) {
        return [&ref, what, at]() -> std::string {
            if (at == 0 || ref.sectors_written() >= at) return {};
            return std::string(what) + " at disk write " + std::to_string(at) + " not reached: " +
                   std::to_string(ref.sectors_written()) + " sectors written";
        };
    };
    m.add_run_end_note(not_reached("fault", ref.config_.write_fault_at));
    m.add_run_end_note(not_reached("power-off", ref.config_.power_off_at));
    m.add_run_end_note([&ref]() -> std::string {
        return ref.report_failed_ ? ref.config_.format_report_path + ": the format report could not be written" : "";
    });
    m.set_vector(0x13, [&ref](Regs& r) { ref.interrupt(r); });
    // Raised by our disks, so one BIOS drive and two images give 3. Function 08h reports this
    // total, and a further driver installed the same way would number its drives after ours.
    m.bda().write8(kBdaHardDiskCount, static_cast<uint8_t>(bios_drives + ref.drive_count()));
    return &ref;
}

}  // namespace pc
