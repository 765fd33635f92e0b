// INT 13h over disk images: floppies 00h and 01h, hard drives from 80h.
//
// Addresses come as INT 13h packs them: CH the low 8 bits of the cylinder, CL
// bits 6-7 its bits 8-9 and bits 0-5 the 1-based sector, DH the head. A transfer
// of several sectors runs on across heads and cylinders in the order of the
// geometry, sector by sector through the image, and stops at the first sector
// that fails; AL then tells how many were done.
#include <algorithm>

#include "pc/bios/bios_services.h"

namespace pc::bios {
namespace {

enum Function : uint8_t {
    kReset = 0x00,
    kLastStatus = 0x01,
    kRead = 0x02,
    kWrite = 0x03,
    kGetParams = 0x08,
    kGetType = 0x15,
};

constexpr uint8_t kFirstHardDrive = 0x80;
constexpr uint8_t kFloppyDrives = 2;
// The most that the packed CHS of INT 13h can name.
constexpr uint16_t kMaxCylinders = 1024, kMaxHeads = 256, kMaxSectors = 63;

bool is_hard(uint8_t drive) { return drive >= kFirstHardDrive; }

struct Address {
    uint16_t cylinder, head, sector;  // sector 1-based
};

Address unpack(const Regs& r) {
    return {static_cast<uint16_t>(r.h.ch | (r.h.cl & 0xC0) << 2), r.h.dh, static_cast<uint16_t>(r.h.cl & 0x3F)};
}

// The geometry the drive shows through INT 13h: no larger than it can name.
Chs addressable(const Chs& g) {
    return {std::min(g.cylinders, kMaxCylinders), std::min(g.heads, kMaxHeads), std::min(g.sectors, kMaxSectors)};
}

class Disks : public Component {
public:
    Disks(Machine& m, std::map<uint8_t, std::unique_ptr<DiskImage>> disks) : m_(m) {
        for (auto& [number, image] : disks) {
            if (!image) continue;
            if (number < kFloppyDrives) {
                ++floppies_;
            } else if (!is_hard(number)) {
                continue;  // 02h-7Fh name no BIOS drive
            }
            drives_[number] = std::move(image);
        }
        while (drives_.count(static_cast<uint8_t>(kFirstHardDrive + hard_drives_))) ++hard_drives_;
        std::erase_if(drives_, [this](const auto& d) { return d.first >= kFirstHardDrive + hard_drives_; });
    }

    uint8_t floppies() const { return floppies_; }
    uint8_t hard_drives() const { return hard_drives_; }

    void handle(Regs& r);

private:
    DiskImage* find(uint8_t drive) {
        auto it = drives_.find(drive);
        return it == drives_.end() ? nullptr : it->second.get();
    }
    static DiskStatus missing(uint8_t drive) { return is_hard(drive) ? kDiskNotReady : kDiskTimeout; }
    DiskStatus transfer(DiskImage& d, bool write, const Address& a, uint8_t count, void* buffer, uint8_t& done);
    DiskStatus get_params(uint8_t drive, Regs& r);
    void get_type(uint8_t drive, Regs& r);
    void finish(Regs& r, uint8_t drive, DiskStatus status);

    Machine& m_;
    std::map<uint8_t, std::unique_ptr<DiskImage>> drives_;
    uint8_t floppies_ = 0, hard_drives_ = 0;
};

DiskStatus Disks::transfer(DiskImage& d, bool write, const Address& a, uint8_t count, void* buffer,
                           uint8_t& done) {
    done = 0;
    if (count == 0 || !buffer) return kDiskBadCommand;
    if (write && d.read_only()) return kDiskWriteProtected;
    const Chs g = addressable(d.geometry());
    if (a.cylinder >= g.cylinders || a.head >= g.heads || a.sector == 0 || a.sector > g.sectors)
        return kDiskSectorNotFound;
    uint64_t lba = (uint64_t{a.cylinder} * g.heads + a.head) * g.sectors + (a.sector - 1u);
    auto* p = static_cast<uint8_t*>(buffer);
    for (; done < count; ++done, ++lba, p += DiskImage::kSectorBytes) {
        if (lba >= g.total()) return kDiskSectorNotFound;  // ran past the last cylinder
        if (write ? !d.write(lba, 1, p) : !d.read(lba, 1, p)) return write ? kDiskWriteFault : kDiskBadCrc;
    }
    return kDiskOk;
}

DiskStatus Disks::get_params(uint8_t drive, Regs& r) {
    DiskImage* d = find(drive);
    if (!d) return is_hard(drive) ? kDiskParamsFailed : kDiskBadCommand;
    const Chs g = addressable(d->geometry());
    const uint16_t last_cylinder = g.cylinders ? g.cylinders - 1 : 0;
    r.h.ch = static_cast<uint8_t>(last_cylinder);
    r.h.cl = static_cast<uint8_t>((last_cylinder >> 2 & 0xC0) | g.sectors);
    r.h.dh = static_cast<uint8_t>(g.heads ? g.heads - 1 : 0);
    if (is_hard(drive)) {
        // The count in the data area, which a disk driver raises for drives it adds.
        r.h.dl = m_.bda().read8(kBdaHardDiskCount);
    } else {
        r.h.dl = floppies_;
        r.h.bl = floppy_drive_type(d->geometry());
    }
    return kDiskOk;
}

void Disks::get_type(uint8_t drive, Regs& r) {
    DiskImage* d = find(drive);
    r.set_carry(false);
    r.h.al = 0;
    if (!d) {
        r.h.ah = kDiskTypeNone;
        return;
    }
    if (!is_hard(drive)) {
        r.h.ah = kDiskTypeFloppy;
        return;
    }
    const auto sectors = static_cast<uint32_t>(addressable(d->geometry()).total());
    r.h.ah = kDiskTypeHard;
    r.x.cx = static_cast<uint16_t>(sectors >> 16);
    r.x.dx = static_cast<uint16_t>(sectors);
}

void Disks::finish(Regs& r, uint8_t drive, DiskStatus status) {
    m_.bda().write8(is_hard(drive) ? kBdaHardDiskStatus : kBdaFloppyStatus, status);
    r.h.ah = status;
    r.set_carry(status != kDiskOk);
}

void Disks::handle(Regs& r) {
    const uint8_t drive = r.h.dl;
    DiskImage* d = find(drive);
    switch (r.h.ah) {
        case kReset:
            finish(r, drive, d ? kDiskOk : missing(drive));
            break;
        case kLastStatus: {
            const auto last = static_cast<DiskStatus>(
                m_.bda().read8(is_hard(drive) ? kBdaHardDiskStatus : kBdaFloppyStatus));
            r.h.ah = last;
            r.set_carry(last != kDiskOk);
            break;
        }
        case kRead:
        case kWrite: {
            uint8_t done = 0;
            const DiskStatus s =
                d ? transfer(*d, r.h.ah == kWrite, unpack(r), r.h.al, r.es_bx, done) : missing(drive);
            r.h.al = done;
            finish(r, drive, s);
            break;
        }
        case kGetParams:
            finish(r, drive, get_params(drive, r));
            break;
        case kGetType:
            get_type(drive, r);
            break;
        default:
            finish(r, drive, kDiskBadCommand);
            break;
    }
}

}  // namespace

uint8_t floppy_drive_type(const Chs& g) {
    if (g.cylinders <= 40) return 1;  // 360K drive, which also reads the smaller formats
    if (g.sectors <= 9) return 3;     // 720K
    if (g.sectors <= 15) return 2;    // 1.2M
    if (g.sectors <= 18) return 4;    // 1.44M
    return 6;                         // 2.88M
}

DriveCounts install_disks(Machine& m, std::map<uint8_t, std::unique_ptr<DiskImage>> disks) {
    Disks& d = m.own(std::make_unique<Disks>(m, std::move(disks)));
    m.set_vector(0x13, [&d](Regs& r) { d.handle(r); });
    return {d.floppies(), d.hard_drives()};
}

}  // namespace pc::bios
