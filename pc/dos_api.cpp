/*
 * Forwards a DOS C program's calls to the current machine, which is looked up at call time, so no
 * state is kept here. Word and long memory accesses are built from byte ones, low part first. The
 * heap and exit calls load registers and raise INT 21h through int86, so their outcome depends on
 * the handler that answers.
 */
#include "pc/dos_api.h"

#include <ctime>

using pc::current_machine;

void int86(int vector, Regs& r) { current_machine().int86(static_cast<uint8_t>(vector), r); }

pc::InterruptHandler getvect(int vector) { return current_machine().vector(static_cast<uint8_t>(vector)); }

void setvect(int vector, pc::InterruptHandler handler) {
    current_machine().set_vector(static_cast<uint8_t>(vector), std::move(handler));
}

uint8_t inportb(uint16_t port) { return current_machine().io().read(port); }
void outportb(uint16_t port, uint8_t value) { current_machine().io().write(port, value); }

uint8_t peekb(uint16_t seg, uint16_t off) { return current_machine().peek8(seg, off); }
// The offset wraps inside the segment: at FFFFh the high byte comes from offset 0. Bytes 34h, 12h
// read as 1234h.
uint16_t peek(uint16_t seg, uint16_t off) {
    return static_cast<uint16_t>(peekb(seg, off) | peekb(seg, static_cast<uint16_t>(off + 1)) << 8);
}
uint32_t peekl(uint16_t seg, uint16_t off) {
    return peek(seg, off) | static_cast<uint32_t>(peek(seg, static_cast<uint16_t>(off + 2))) << 16;
}
void pokeb(uint16_t seg, uint16_t off, uint8_t value) { current_machine().poke8(seg, off, value); }
void poke(uint16_t seg, uint16_t off, uint16_t value) {
    pokeb(seg, off, static_cast<uint8_t>(value));
    pokeb(seg, static_cast<uint16_t>(off + 1), static_cast<uint8_t>(value >> 8));
}

void io_delay_unit() { current_machine().io_delay_unit(); }

long dos_time(long* out) {
    pc::Machine& m = current_machine();
    m.clock().charge_service_call();
    // DOS keeps local time and the C library of the era assumed it was UTC-free:
    // the seconds count local wall time, so they agree with the DOS clock.
    const pc::LocalTime lt = m.clock().local_now();
    // Drops the fraction: day 1 at 1,500,000 us gives 86401.
    const long t = static_cast<long>(lt.day_number * 86400 + lt.us_since_midnight / 1000000);
    m.clock_polled(static_cast<uint64_t>(t));
    if (out) *out = t;
    return t;
}

void* farmalloc(unsigned long nbytes) {
    constexpr unsigned long kMostParagraphs = 0xFFFF;
    // Rounds up, so 16 bytes take 1 paragraph and 17 take 2; the count must fit the 16 bits of BX.
    const unsigned long paragraphs = (nbytes + 15) / 16;
    if (nbytes == 0 || paragraphs > kMostParagraphs) return nullptr;
    Regs r;
    r.h.ah = 0x48;
    r.x.bx = static_cast<uint16_t>(paragraphs);
    int86(0x21, r);
    return r.carry() ? nullptr : const_cast<void*>(r.far_result);
}

void farfree(void* block) {
    // A null result of farmalloc may be passed back; no interrupt is raised for it.
    if (!block) return;
    Regs r;
    r.h.ah = 0x49;
    r.es_bx = block;
    int86(0x21, r);
}

// Only the low byte of the status counts on either way out: 259 ends as 3.
void dos_exit(int status) {
    Regs r;
    r.h.ah = 0x4C;
    r.h.al = static_cast<uint8_t>(status);
    int86(0x21, r);
    // Without a DOS installed the call above returns; end the run all the same.
    throw pc::ProgramExit{status & 0xFF};
}
