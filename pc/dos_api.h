// What a DOS C program reaches of its machine: software interrupts, ports,
// memory, and the few run-time services the programs use. Everything acts on
// the current machine (pc::current_machine()).
#pragma once

#include <cstdint>

#include "pc/core/machine.h"
#include "pc/core/regs.h"

using pc::Regs;

// Software interrupt `vector` with the register set `r` (in and out).
void int86(int vector, Regs& r);

// Hooks an interrupt vector (DOS 25h/35h); the break handler is vector 23h.
pc::InterruptHandler getvect(int vector);
void setvect(int vector, pc::InterruptHandler handler);

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

// Memory by segment and offset (the BIOS data area lives at 0040h).
uint8_t peekb(uint16_t seg, uint16_t off);
uint16_t peek(uint16_t seg, uint16_t off);
uint32_t peekl(uint16_t seg, uint16_t off);
void pokeb(uint16_t seg, uint16_t off, uint8_t value);
void poke(uint16_t seg, uint16_t off, uint16_t value);

// The shortest processor-level pause, one unit.
void io_delay_unit();

// The C library's time(): seconds since 1970 by the machine's clock (local time
// as DOS keeps it, so the value follows the DOS date and time).
long dos_time(long* out = nullptr);

// The C library's far heap, as a real-mode compiler's farmalloc/farfree keep
// it: every block is DOS memory (INT 21h 48h, whole paragraphs, released with
// 49h), so what a program holds on the heap is gone from what DOS can give.
// Null when DOS has not that much left (or for 0 bytes, or more than 1 MB).
void* farmalloc(unsigned long nbytes);
void farfree(void* block);

// Ends the program with `status` (INT 21h 4Ch). Does not return.
[[noreturn]] void dos_exit(int status);
