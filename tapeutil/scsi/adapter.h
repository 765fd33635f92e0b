// The SCSI adapter on the parallel port: register access, the I/O delay, the
// probes and the start-up search for the tape drive.
//
// The adapter shows a 5380 register set (0 to 7) through the port's three
// registers. One register access is an address cycle followed by a strobe:
//
//   data    <- address byte (10h|reg write, 18h|reg read, 00h/08h block write/read)
//   control <- 04h, 06h, 04h        AUTOFD pulse: the adapter latches the address
//   write:  data <- value; control <- 05h, 04h
//   read:   control <- 05h; S1 = status; data <- 58h; S2 = status; control <- 04h
//           value = ((S1 >> 4) | (S2 & F0h)) ^ 88h    (low nibble, then high)
#pragma once

#include <cstdint>

struct ScsiRequest;

// Parallel-port registers, offsets from port_base.
inline constexpr uint16_t PORT_DATA = 0;
inline constexpr uint16_t PORT_STATUS = 1;
inline constexpr uint16_t PORT_CONTROL = 2;

// Control register values.
inline constexpr uint8_t CONTROL_IDLE = 0x04;       // INIT high, STROBE/AUTOFD/SELECT IN inactive
inline constexpr uint8_t CONTROL_ADDRESS = 0x06;    // AUTOFD asserted: address latch
inline constexpr uint8_t CONTROL_STROBE = 0x05;     // STROBE asserted: move a byte or gate a read
inline constexpr uint8_t CONTROL_SELECT_IN = 0x08;  // asserted when the port is given back

// Address bytes of the address cycle.
inline constexpr uint8_t ADDRESS_WRITE_REGISTER = 0x10;
inline constexpr uint8_t ADDRESS_READ_REGISTER = 0x18;
inline constexpr uint8_t ADDRESS_BLOCK_WRITE = 0x00;
inline constexpr uint8_t ADDRESS_BLOCK_READ = 0x08;
inline constexpr uint8_t ADDRESS_HIGH_NIBBLE = 0x40;  // data bit 6 while a read is gated

// Status register: bits 4 to 7 carry a nibble, bit 7 inverted by the port; in
// the combined byte that inversion sits at bit 3 (low nibble) and bit 7 (high).
inline constexpr uint8_t STATUS_NIBBLE_XOR = 0x88;
inline constexpr uint8_t STATUS_READY = 0x40;  // ACK line: the adapter's DMA ready signal

// 5380 registers by number (read meaning / write meaning).
enum AdapterRegister : uint8_t {
    REG_DATA = 0,               // current SCSI data / output data
    REG_INITIATOR_COMMAND = 1,  // initiator command
    REG_MODE = 2,               // mode
    REG_TARGET_COMMAND = 3,     // target command (expected phase)
    REG_BUS_STATUS = 4,         // current SCSI bus status / select enable
    REG_BUS_AND_STATUS = 5,     // bus and status / start DMA send
    REG_RESET_INTERRUPT = 7,    // reset parity and interrupt / start DMA initiator receive
};

// Initiator command register bits.
inline constexpr uint8_t ICR_ASSERT_RST = 0x80;
inline constexpr uint8_t ICR_ARBITRATION_IN_PROGRESS = 0x40;  // read
inline constexpr uint8_t ICR_LOST_ARBITRATION = 0x20;         // read
inline constexpr uint8_t ICR_ASSERT_ACK = 0x10;
inline constexpr uint8_t ICR_ASSERT_BSY = 0x08;
inline constexpr uint8_t ICR_ASSERT_SEL = 0x04;
inline constexpr uint8_t ICR_ASSERT_DATA_BUS = 0x01;

// Mode register bits.
inline constexpr uint8_t MODE_ARBITRATE = 0x01;
inline constexpr uint8_t MODE_DMA = 0x02;
inline constexpr uint8_t MODE_EOP_INTERRUPT = 0x08;
inline constexpr uint8_t MODE_PARITY_CHECK = 0x20;

// Bus and status register bits.
inline constexpr uint8_t BAS_PARITY_ERROR = 0x20;
inline constexpr uint8_t BAS_INTERRUPT_REQUEST = 0x10;
inline constexpr uint8_t BAS_PHASE_MATCH = 0x08;

inline constexpr uint8_t IO_DELAY_MAX_STEPS = 9;
inline constexpr uint8_t IO_DELAY_START_TRIES = 10;
inline constexpr int PORT_COUNT = 3;
inline constexpr uint16_t port_table[PORT_COUNT] = {0x3BC, 0x378, 0x278};

using BlockRoutine = int (*)(ScsiRequest& request);

extern uint16_t port_base;
extern uint8_t tape_target_bit;       // 1 << SCSI id of the tape drive
extern uint16_t no_tape_drive;        // 1 until find_tape_drive finds one
extern uint16_t settle_after_reset;   // the drive's vendor begins with "SHINWA"
extern uint8_t io_delay_steps;        // delay units after each port write, 0 to 9
extern uint8_t io_delay_tries;        // attempts left for probe_adapter_with_delay
extern BlockRoutine block_read_routine;
extern BlockRoutine block_write_routine;

void port_open();
void port_close();
void write_register(uint8_t reg, uint8_t value);
uint8_t read_register(uint8_t reg);
uint8_t read_register_fast(uint8_t reg);
void io_delay();
// A counted pause of `count` delay units, the program's busy-wait loops.
void spin_delay(uint16_t count);

// 0 when the adapter answers on port_base, 1 when not.
int probe_adapter();
int probe_adapter_with_delay();
// 0 when 512 values written to register 0 read back through `read`, else -1.
int loopback_test(uint8_t (*read)(uint8_t reg));
// 1 when a tape drive was found (port_base, tape_target_bit set), else 0.
int find_tape_drive();
