// INT 1Ah: the timer tick count with its midnight flag, and the real-time
// clock's time and date in BCD. Both read the machine's clock.
#include "pc/bios/bios_services.h"

namespace pc::bios {
namespace {

enum Function : uint8_t {
    kGetTicks = 0x00,
    kGetRtcTime = 0x02,
    kGetRtcDate = 0x04,
};

uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10); }

void time_of_day(Machine& m, Regs& r) {
    switch (r.h.ah) {
        case kGetTicks: {
            m.update_timer();
            const uint32_t ticks = m.bda().read32(bda::kTickCount);
            r.x.cx = static_cast<uint16_t>(ticks >> 16);
            r.x.dx = static_cast<uint16_t>(ticks);
            // Whoever reads the flag owns the day change: it is reported once.
            r.h.al = m.bda().read8(bda::kMidnightFlag);
            m.bda().write8(bda::kMidnightFlag, 0);
            break;
        }
        case kGetRtcTime: {
            const LocalTime t = m.clock().local_now();
            r.h.ch = bcd(t.hour);
            r.h.cl = bcd(t.minute);
            r.h.dh = bcd(t.second);
            r.h.dl = 0;  // no daylight saving option
            r.set_carry(false);
            break;
        }
        case kGetRtcDate: {
            const LocalTime t = m.clock().local_now();
            r.h.ch = bcd(t.year / 100);
            r.h.cl = bcd(t.year % 100);
            r.h.dh = bcd(t.month);
            r.h.dl = bcd(t.day);
            r.set_carry(false);
            break;
        }
        default:
            break;
    }
}

}  // namespace

void install_time_of_day(Machine& m) {
    m.set_vector(0x1A, [&m](Regs& r) { time_of_day(m, r); });
}

}  // namespace pc::bios
