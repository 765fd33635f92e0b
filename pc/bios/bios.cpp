#include "pc/bios/bios.h"

#include "pc/bios/bios_services.h"

namespace pc {
namespace {

// Equipment word bits this BIOS decides; the others belong to whoever set them.
constexpr uint16_t kEquipFloppies = 0x0001;     // at least one floppy drive
constexpr uint16_t kEquipVideoMask = 0x0030;    // initial video mode
constexpr uint16_t kEquipVideoColour80 = 0x0020;
constexpr uint16_t kEquipVideoMono80 = 0x0030;
constexpr uint16_t kEquipFloppyCountMask = 0x00C0;  // floppy drives less one
constexpr int kEquipFloppyCountShift = 6;

uint16_t equipment_word(uint16_t old, bool monochrome, uint8_t floppies) {
    uint16_t w = old & ~(kEquipFloppies | kEquipVideoMask | kEquipFloppyCountMask);
    w |= monochrome ? kEquipVideoMono80 : kEquipVideoColour80;
    if (floppies) w |= kEquipFloppies | ((floppies - 1) << kEquipFloppyCountShift & kEquipFloppyCountMask);
    return w;
}

}  // namespace

void install_bios(Machine& m, BiosConfig config) {
    const bios::DriveCounts counts = bios::install_disks(m, std::move(config.disks));
    BiosDataArea& b = m.bda();
    b.write16(bda::kEquipment, equipment_word(b.read16(bda::kEquipment), config.monochrome, counts.floppies));
    b.write8(bios::kBdaHardDiskCount, counts.hard_drives);
    // The video mode follows the equipment word, as at power-on.
    const bool mono = (b.read16(bda::kEquipment) & kEquipVideoMask) == kEquipVideoMono80;
    bios::install_video(m, mono);
    bios::install_keyboard(m);
    bios::install_keyboard_controller(m);
    bios::install_time_of_day(m);
    m.set_vector(0x11, [&m](Regs& r) { r.x.ax = m.bda().read16(bda::kEquipment); });
}

uint64_t bios_default_image_bytes(uint8_t drive_number) {
    return drive_number < 0x80 ? kBiosDefaultFloppyBytes : kBiosDefaultHardDiskBytes;
}

std::optional<Chs> bios_geometry_for(uint64_t bytes, uint8_t drive_number) {
    if (drive_number < 0x80) return floppy_geometry(bytes);
    const Chs g = hard_disk_geometry(bytes);
    if (g.total() == 0) return std::nullopt;
    return g;
}

std::string bios_geometry_error(const Chs& g, uint8_t drive_number) {
    const bool floppy = drive_number < 0x80;
    const struct {
        unsigned value, most;
        const char* what;
    } fields[] = {
        {g.cylinders, floppy ? 80u : 1024u, " cylinders"},
        {g.heads, floppy ? 2u : 255u, " heads"},
        {g.sectors, floppy ? 36u : 63u, " sectors a track"},
    };
    for (const auto& f : fields)
        if (f.value > f.most)
            return std::to_string(f.value) + f.what + ", more than the " + std::to_string(f.most) +
                   (floppy ? " a floppy drive has" : " INT 13h can address");
    return {};
}

}  // namespace pc
