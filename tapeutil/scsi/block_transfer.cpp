#include "tapeutil/scsi/block_transfer.h"

#include "pc/dos_api.h"
#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/scsi_phases.h"
#include "tapeutil/scsi/tape_commands.h"

uint16_t blocks_left = 0;
uint8_t* transfer_buffer = nullptr;
uint32_t transfer_deadline_start = 0;
uint16_t poll_countdown = 0;
uint8_t pad_pending = 0;

namespace {

constexpr uint16_t BIOS_SEGMENT = 0x0040;
constexpr uint16_t BIOS_TICK_COUNT = 0x006C;
constexpr uint8_t DMA_MODE = MODE_DMA | MODE_EOP_INTERRUPT | MODE_PARITY_CHECK;

struct Ports {
    uint16_t data, status, control;
};

Ports ports() {
    return {static_cast<uint16_t>(port_base + PORT_DATA), static_cast<uint16_t>(port_base + PORT_STATUS),
            static_cast<uint16_t>(port_base + PORT_CONTROL)};
}

// A port write of the block loops; the delayed timing pauses after each one.
template <bool Delayed>
inline void out(uint16_t port, uint8_t value) {
    outportb(port, value);
    if constexpr (Delayed) io_delay();
}

template <bool Delayed>
inline void block_address(const Ports& p, uint8_t address) {
    out<Delayed>(p.data, address);
    out<Delayed>(p.control, CONTROL_IDLE);
    out<Delayed>(p.control, CONTROL_ADDRESS);
    out<Delayed>(p.control, CONTROL_IDLE);
}

void dma_setup(uint8_t start_register) {
    read_register(REG_RESET_INTERRUPT);
    write_register(REG_INITIATOR_COMMAND, ICR_ASSERT_DATA_BUS);
    write_register(REG_MODE, DMA_MODE);
    write_register(start_register, 0xFF);  // any value starts the DMA
    timeout_start();
}

int block_transfer_timeout(ScsiRequest& request) {
    request.status = STATUS_TRANSFER_FAILED;
    write_register(REG_MODE, 0x00);
    write_register(REG_INITIATOR_COMMAND, 0x00);
    return -1;
}

int block_transfer_finish(ScsiRequest& request) {
    outportb(ports().control, CONTROL_IDLE);
    io_delay();
    if (read_register(REG_BUS_AND_STATUS) & BAS_PARITY_ERROR) return block_transfer_timeout(request);
    write_register(REG_MODE, 0x00);
    write_register(REG_INITIATOR_COMMAND, 0x00);
    return 0;
}

template <bool Delayed>
int read_blocks(ScsiRequest& request) {
    const Ports p = ports();
    dma_setup(REG_RESET_INTERRUPT);
    uint8_t* at = transfer_buffer;
    uint16_t in_block = BLOCK_BYTES;
    --blocks_left;
    block_address<Delayed>(p, ADDRESS_BLOCK_READ);
    for (;;) {
        if (!(inportb(p.status) & STATUS_READY)) {
            if (--poll_countdown != 0) continue;
            if (timeout_expired()) return block_transfer_timeout(request);
            // A short read is no error here: the status phase tells the caller.
            if ((read_register(REG_BUS_STATUS) & BUS_PHASE_MASK) != PHASE_DATA_IN) break;
            block_address<Delayed>(p, ADDRESS_BLOCK_READ);  // the register read moved the latch
            continue;
        }
        outportb(p.control, CONTROL_STROBE);
        if constexpr (Delayed) io_delay(); else io_delay_unit();
        const uint8_t s1 = inportb(p.status);
        out<Delayed>(p.data, ADDRESS_BLOCK_READ | ADDRESS_HIGH_NIBBLE);
        const uint8_t s2 = inportb(p.status);
        *at++ = static_cast<uint8_t>(((s1 >> 4) | (s2 & 0xF0)) ^ STATUS_NIBBLE_XOR);
        out<Delayed>(p.data, ADDRESS_BLOCK_READ);
        out<Delayed>(p.control, CONTROL_IDLE);
        if (--in_block != 0) continue;
        if (blocks_left == 0) break;
        // Host pointers are flat: crossing 64 KB needs no renormalising.
        --blocks_left;
        in_block = BLOCK_BYTES;
    }
    transfer_buffer = at;
    return block_transfer_finish(request);
}

// Polls the ready line; false once the deadline has passed.
inline bool wait_ready(uint16_t status) {
    while (!(inportb(status) & STATUS_READY))
        if (--poll_countdown == 0 && timeout_expired()) return false;
    return true;
}

template <bool Delayed>
int write_blocks(ScsiRequest& request) {
    const Ports p = ports();
    dma_setup(REG_BUS_AND_STATUS);
    uint8_t* at = transfer_buffer;
    --blocks_left;
    pad_pending = Delayed ? 0 : 1;
    block_address<Delayed>(p, ADDRESS_BLOCK_WRITE);
    for (;;) {
        for (uint16_t i = 0; i < BLOCK_BYTES; ++i) {
            if (!wait_ready(p.status)) return block_transfer_timeout(request);
            out<Delayed>(p.data, *at++);
            out<Delayed>(p.control, CONTROL_STROBE);
            out<Delayed>(p.control, CONTROL_IDLE);
        }
        if (blocks_left == 0) break;
        --blocks_left;
    }
    if (pad_pending) {
        // The shortest timing strobes one byte more, so that the last real byte
        // has left the adapter before the data phase is given up.
        pad_pending = 0;
        if (!wait_ready(p.status)) return block_transfer_timeout(request);
        outportb(p.data, WRITE_PAD_BYTE);
        outportb(p.control, CONTROL_STROBE);
        outportb(p.control, CONTROL_IDLE);
    }
    transfer_buffer = at;
    return block_transfer_finish(request);
}

}  // namespace

uint32_t bios_ticks() { return peekl(BIOS_SEGMENT, BIOS_TICK_COUNT); }

uint32_t bios_ticks_since(uint32_t start) {
    uint32_t now = bios_ticks();
    // The count restarts at midnight. A count below the start is the roll-over;
    // the midnight flag cannot tell it, since it may be set before the wait
    // starts and DOS clears it whenever the date is read.
    if (now < start) now += BIOS_TICKS_PER_DAY;
    return now - start;
}

void timeout_start() {
    transfer_deadline_start = bios_ticks();
    poll_countdown = 0;
}

int timeout_expired() { return bios_ticks_since(transfer_deadline_start) >= TRANSFER_DEADLINE_TICKS ? 1 : 0; }

int block_read(ScsiRequest& request) { return read_blocks<false>(request); }
int block_read_delayed(ScsiRequest& request) { return read_blocks<true>(request); }
int block_write(ScsiRequest& request) { return write_blocks<false>(request); }
int block_write_delayed(ScsiRequest& request) { return write_blocks<true>(request); }
