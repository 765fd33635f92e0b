/*
 * Turns single port writes into accesses to the SCSI controller's registers, and uses those to
 * find the tape drive at start-up. Every register access goes through port_base, so the search
 * sets that first, then probes the controller, then sends an INQUIRY to each target id. A probe
 * opens the port and closes it again before the scan begins. The result stays in globals: the
 * port, the target bit, the delay and the choice of block routines, which later transfers depend
 * on.
 */
#include "tapeutil/scsi/adapter.h"

#include "pc/dos_api.h"
#include "tapeutil/scsi/block_transfer.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/shell/screen.h"

uint16_t port_base = 0x378;
uint8_t tape_target_bit = 0x01;
uint16_t no_tape_drive = 1;
uint16_t settle_after_reset = 0;
uint8_t io_delay_steps = 0;
uint8_t io_delay_tries = IO_DELAY_START_TRIES;
BlockRoutine block_read_routine = block_read;
BlockRoutine block_write_routine = block_write;

namespace {

// One pair of saved values serves the whole program, so port_open and port_close must not nest,
// and port_base must not change between them.
uint8_t saved_data = 0;
uint8_t saved_control = 0;

constexpr uint8_t SDT_SEQUENTIAL_ACCESS = 0x01;  // INQUIRY byte 0, peripheral qualifier 0
constexpr uint8_t INQUIRY_REMOVABLE = 0x80;      // INQUIRY byte 1
constexpr int INQUIRY_VENDOR_OFFSET = 8;
constexpr char settle_vendor[] = "SHINWA";

void out_delayed(uint16_t offset, uint8_t value) {
    outportb(static_cast<uint16_t>(port_base + offset), value);
    io_delay();
}

// Control is idle before and after the pulse, so the address byte is stable on the data lines
// while AUTOFD latches it.
void address_cycle(uint8_t address) {
    out_delayed(PORT_DATA, address);
    out_delayed(PORT_CONTROL, CONTROL_IDLE);
    out_delayed(PORT_CONTROL, CONTROL_ADDRESS);
    out_delayed(PORT_CONTROL, CONTROL_IDLE);
}

// For the value A5h the port shows S1 = D0h and S2 = 20h: 0Dh | 20h gives 2Dh, and the XOR with
// 88h gives A5h.
uint8_t combine_nibbles(uint8_t s1, uint8_t s2) {
    return static_cast<uint8_t>(((s1 >> 4) | (s2 & 0xF0)) ^ STATUS_NIBBLE_XOR);
}

// Steps shared by both probes: the reset pulse must raise the interrupt
// request, reading register 7 must clear it, and the data lines must loop back.
int probe_steps(uint8_t (*read)(uint8_t)) {
    write_register(REG_INITIATOR_COMMAND, ICR_ASSERT_RST);
    write_register(REG_INITIATOR_COMMAND, 0x00);
    if (!(read_register(REG_BUS_AND_STATUS) & BAS_INTERRUPT_REQUEST)) return 1;
    read_register(REG_RESET_INTERRUPT);
    // Both tests are needed: a port whose status lines all read 1 yields FFh ^ 88h = 77h, which
    // has the interrupt bit set and passes the first test, but the bit never clears.
    if (read_register(REG_BUS_AND_STATUS) & BAS_INTERRUPT_REQUEST) return 1;
    return loopback_test(read) == 0 ? 0 : 1;
}

int loopback_value(uint8_t value, uint8_t (*read)(uint8_t)) {
    write_register(REG_DATA, value);
    return read(REG_DATA) == value ? 0 : -1;
}

// Byte 0 is compared whole, so a nonzero peripheral qualifier rules the device out as well as
// another device type.
bool is_tape_drive(const uint8_t* inquiry) {
    return inquiry[0] == SDT_SEQUENTIAL_ACCESS && (inquiry[1] & INQUIRY_REMOVABLE);
}

bool vendor_needs_settle(const uint8_t* inquiry) {
    for (int i = 0; i < 6; ++i)
        if (inquiry[INQUIRY_VENDOR_OFFSET + i] != static_cast<uint8_t>(settle_vendor[i])) return false;
    return true;
}

// The early return leaves tape_target_bit on the drive's id and its INQUIRY data in the request
// buffer, where find_tape_drive looks for the vendor.
int scan_targets() {
    tape_target_bit = 0x01;
    for (int id = 0; id <= 6; ++id, tape_target_bit = static_cast<uint8_t>(tape_target_bit << 1))
        if (tape_inquiry() == 0 && is_tape_drive(tape_request.buffer)) return 1;
    return 0;
}

}  // namespace

void io_delay() {
    const uint8_t steps = io_delay_steps < IO_DELAY_MAX_STEPS ? io_delay_steps : IO_DELAY_MAX_STEPS;
    for (uint8_t i = 0; i < steps; ++i) io_delay_unit();
}

void spin_delay(uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) io_delay_unit();
}

// The printer port's own state is kept before the first write here destroys it.
void port_open() {
    saved_data = inportb(static_cast<uint16_t>(port_base + PORT_DATA));
    saved_control = inportb(static_cast<uint16_t>(port_base + PORT_CONTROL));
    out_delayed(PORT_CONTROL, CONTROL_IDLE);
}

// Control is restored before data, with SELECT IN forced on whatever was saved.
void port_close() {
    out_delayed(PORT_CONTROL, static_cast<uint8_t>(saved_control | CONTROL_SELECT_IN));
    out_delayed(PORT_DATA, saved_data);
}

void write_register(uint8_t reg, uint8_t value) {
    address_cycle(static_cast<uint8_t>(ADDRESS_WRITE_REGISTER | reg));
    out_delayed(PORT_DATA, value);
    out_delayed(PORT_CONTROL, CONTROL_STROBE);
    out_delayed(PORT_CONTROL, CONTROL_IDLE);
}

uint8_t read_register(uint8_t reg) {
    const uint16_t status = static_cast<uint16_t>(port_base + PORT_STATUS);
    address_cycle(static_cast<uint8_t>(ADDRESS_READ_REGISTER | reg));
    out_delayed(PORT_CONTROL, CONTROL_STROBE);
    const uint8_t s1 = inportb(status);
    // The register number may leave the data lines now because the address is already latched; bit
    // 6 switches the status lines to the high nibble while STROBE stays asserted.
    out_delayed(PORT_DATA, ADDRESS_READ_REGISTER | ADDRESS_HIGH_NIBBLE);
    const uint8_t s2 = inportb(status);
    out_delayed(PORT_CONTROL, CONTROL_IDLE);
    return combine_nibbles(s1, s2);
}

// Same sequence as read_register, but with a single fixed delay unit instead of one pause per
// write.
uint8_t read_register_fast(uint8_t reg) {
    const uint16_t data = static_cast<uint16_t>(port_base + PORT_DATA);
    const uint16_t status = static_cast<uint16_t>(port_base + PORT_STATUS);
    const uint16_t control = static_cast<uint16_t>(port_base + PORT_CONTROL);
    outportb(data, static_cast<uint8_t>(ADDRESS_READ_REGISTER | reg));
    outportb(control, CONTROL_IDLE);
    outportb(control, CONTROL_ADDRESS);
    outportb(control, CONTROL_IDLE);
    outportb(control, CONTROL_STROBE);
    io_delay_unit();  // the nibble needs a moment to settle after STROBE
    const uint8_t s1 = inportb(status);
    outportb(data, ADDRESS_READ_REGISTER | ADDRESS_HIGH_NIBBLE);
    const uint8_t s2 = inportb(status);
    outportb(control, CONTROL_IDLE);
    return combine_nibbles(s1, s2);
}

int loopback_test(uint8_t (*read)(uint8_t)) {
    // Driving the data bus makes the value written to register 0 readable there as the current bus
    // data; the final write of 0 releases the bus.
    write_register(REG_INITIATOR_COMMAND, ICR_ASSERT_DATA_BUS);
    int result = 0;
    for (int t = 0; t <= 0xFF && result == 0; ++t) result = loopback_value(static_cast<uint8_t>(t), read);
    // Complementary pairs catch a data line stuck to its neighbour or a nibble swap
    // that the ascending run alone can mask.
    for (int k = 0; k <= 0x7F && result == 0; ++k) {
        result = loopback_value(static_cast<uint8_t>(k), read);
        if (result == 0) result = loopback_value(static_cast<uint8_t>(~k), read);
    }
    write_register(REG_INITIATOR_COMMAND, 0x00);
    return result;
}

int probe_adapter() {
    port_open();
    const int result = probe_steps(read_register_fast);
    port_close();
    return result;
}

// With the starting values of 10 tries and 0 steps, the attempts run with 0, 1, ... 9 steps. The
// tenth failure brings the tries to 0 and restores both counters. Success keeps the delay that
// worked and switches the block routines to the delayed versions, so that transfers are paced too.
int probe_adapter_with_delay() {
    const uint8_t saved_steps = io_delay_steps;
    const uint8_t saved_tries = io_delay_tries;
    port_open();
    while (probe_steps(read_register) != 0) {
        if (--io_delay_tries == 0) {
            io_delay_steps = saved_steps;
            io_delay_tries = saved_tries;
            port_close();
            return 1;
        }
        ++io_delay_steps;
    }
    port_close();
    block_read_routine = block_read_delayed;
    block_write_routine = block_write_delayed;
    return 0;
}

int find_tape_drive() {
    no_tape_drive = 1;
    for (uint16_t port : port_table) {
        port_base = port;
        // The slow probe runs only when the fast one fails, so an adapter that keeps up is not
        // given extra delay.
        if (probe_adapter() != 0 && probe_adapter_with_delay() != 0) continue;
        if (!scan_targets()) continue;
        if (vendor_needs_settle(tape_request.buffer)) settle_after_reset = 1;
        no_tape_drive = 0;
        return 1;
    }
    require_tape_drive();
    return 0;
}
