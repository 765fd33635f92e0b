/*
 * Carries one SCSI command from a free bus to its closing message. scsi_execute builds the command
 * block, wins the bus, selects the target and then lets scsi_run_phases follow whichever phase the
 * target asks for. Data moves either byte by byte with a REQ/ACK handshake or, when block_mode is
 * set, through the block routines chosen by the adapter probe. The steps return false on failure,
 * which stops the chain, and the failed waits record the reason in the request through
 * active_request.
 */
#include "tapeutil/scsi/scsi_phases.h"

#include "tapeutil/scsi/adapter.h"
#include "tapeutil/scsi/block_transfer.h"
#include "tapeutil/scsi/tape_commands.h"

// scsi_execute clears this before calling build_cdb, so a value set before scsi_execute is lost.
uint8_t block_mode = 0;
uint32_t byte_transfer_limit = 0;

namespace {

constexpr uint16_t ARBITRATION_DELAY_SPIN = 5;

ScsiRequest* active_request = nullptr;  // the request whose status a failed wait sets

// Returns false so that callers can fail in one expression; active_request must point to a request
// before any wait runs.
bool bus_failed() {
    active_request->status = STATUS_BUS_FAILED;
    return false;
}

// The bound is a number of register reads, not a time, so the wait grows longer when the I/O delay
// is raised.
bool wait_register(uint8_t reg, uint8_t mask, uint8_t expected) {
    for (uint32_t i = 0; i < WAIT_REGISTER_READS; ++i)
        if ((read_register(reg) & mask) == expected) return true;
    return bus_failed();
}

// REQ with the bus status it came with, so a data loop can see the new phase.
bool wait_request(uint8_t& bus) {
    for (uint32_t i = 0; i < WAIT_REGISTER_READS; ++i)
        if ((bus = read_register(REG_BUS_STATUS)) & BUS_REQ) return true;
    return bus_failed();
}

// The first REQ after the command block, bounded by the clock; a target that
// lets go of BSY before it will never ask for anything.
bool wait_first_request(uint8_t& bus) {
    // A tape command may move the tape before its next phase, so this wait goes by the BIOS clock
    // and not by a count of reads.
    const uint32_t start = bios_ticks();
    for (;;) {
        bus = read_register(REG_BUS_STATUS);
        if (bus & BUS_REQ) return true;
        if (!(bus & BUS_BSY) || bios_ticks_since(start) >= FIRST_REQUEST_WAIT_TICKS) return bus_failed();
    }
}

// Both lines must be clear, since BSY alone also drops for a moment during a selection while SEL
// is still held.
bool wait_bus_free() { return wait_register(REG_BUS_STATUS, BUS_BSY | BUS_SEL, 0x00); }

bool scsi_arbitrate() {
    write_register(REG_DATA, INITIATOR_ID_BIT);
    write_register(REG_MODE, MODE_ARBITRATE | MODE_PARITY_CHECK);
    if (!wait_register(REG_INITIATOR_COMMAND, ICR_ARBITRATION_IN_PROGRESS, ICR_ARBITRATION_IN_PROGRESS))
        return false;
    spin_delay(ARBITRATION_DELAY_SPIN);
    if (read_register(REG_INITIATOR_COMMAND) & ICR_LOST_ARBITRATION) return bus_failed();
    // Another id on the bus counts as a loss even if its priority is lower, because only an exact
    // match with our own bit passes.
    if (read_register(REG_DATA) != INITIATOR_ID_BIT) return bus_failed();
    return true;
}

bool scsi_select(const ScsiRequest& request) {
    write_register(REG_DATA, static_cast<uint8_t>(request.target_bit | INITIATOR_ID_BIT));
    // SEL and BSY are asserted by hand before the arbitration mode is switched off, so the bus is
    // not let go in between. The register goes 0Dh, 05h, 01h: our BSY falls first, so that the BSY
    // awaited next can only be the target's, and SEL falls last, answered or not.
    write_register(REG_INITIATOR_COMMAND, ICR_ASSERT_DATA_BUS | ICR_ASSERT_SEL | ICR_ASSERT_BSY);
    write_register(REG_MODE, 0x00);
    write_register(REG_BUS_STATUS, 0x00);  // select enable off
    write_register(REG_INITIATOR_COMMAND, ICR_ASSERT_DATA_BUS | ICR_ASSERT_SEL);
    const bool answered = wait_register(REG_BUS_STATUS, BUS_BSY, BUS_BSY);
    write_register(REG_INITIATOR_COMMAND, ICR_ASSERT_DATA_BUS);
    return answered;
}

bool receive_byte(uint8_t& byte) {
    if (!wait_register(REG_BUS_STATUS, BUS_REQ | BUS_IO, BUS_REQ | BUS_IO)) return false;
    // The byte is read before ACK, because after ACK the target may take it off the bus.
    byte = read_register(REG_DATA);
    write_register(REG_INITIATOR_COMMAND, ICR_ASSERT_ACK | ICR_ASSERT_DATA_BUS);
    if (!wait_register(REG_BUS_STATUS, BUS_REQ, 0x00)) return false;  // ACK stays up; scsi_execute drops it
    write_register(REG_INITIATOR_COMMAND, ICR_ASSERT_DATA_BUS);
    return true;
}

bool send_byte(uint8_t byte) {
    write_register(REG_DATA, byte);
    // I/O must be low as well, so a target that has turned to an input phase makes this wait fail
    // instead of receiving an ACK.
    if (!wait_register(REG_BUS_STATUS, BUS_REQ | BUS_IO, BUS_REQ)) return false;
    write_register(REG_INITIATOR_COMMAND, ICR_ASSERT_ACK | ICR_ASSERT_DATA_BUS);
    if (!wait_register(REG_BUS_STATUS, BUS_REQ, 0x00)) return false;
    write_register(REG_INITIATOR_COMMAND, ICR_ASSERT_DATA_BUS);
    return true;
}

bool send_command(const ScsiRequest& request) {
    if (!wait_register(REG_BUS_STATUS, BUS_BSY | BUS_REQ | BUS_PHASE_MASK, BUS_BSY | BUS_REQ | BUS_CD))
        return false;
    write_register(REG_TARGET_COMMAND, TCR_COMMAND);
    // The second bound keeps a wrong cdb_length from reading past the command array.
    for (uint8_t i = 0; i < request.cdb_length && i < sizeof request.cdb; ++i)
        if (!send_byte(request.cdb[i])) return false;
    return true;
}

// The next phase once the target has moved on from the one last expected; -1 on failure.
int wait_phase(bool after_command) {
    uint8_t bus = 0;
    if (!(after_command ? wait_first_request(bus) : wait_request(bus))) return -1;
    // The target command register still holds the phase just handled, so a cleared match bit
    // proves that the target has moved on. A target that keeps asking for the same phase uses up
    // this wait and fails.
    if (!wait_register(REG_BUS_AND_STATUS, BAS_PHASE_MATCH, 0x00)) return -1;
    bus = read_register(REG_BUS_STATUS);
    if (!(bus & BUS_BSY)) {  // the target left the bus
        bus_failed();
        return -1;
    }
    return bus & BUS_PHASE_MASK;
}

bool start_block_transfer(ScsiRequest& request) {
    blocks_left = static_cast<uint16_t>(request.count);
    transfer_buffer = request.buffer;
    if (blocks_left != 0) return true;
    // A zero count would make the block routines run through 65,536 blocks.
    request.status = STATUS_TRANSFER_FAILED;
    return false;
}

// The phase is ended by the target, not by the limit: with a limit of 4 and 6 bytes sent, bytes 0
// to 3 are stored and the other two are acknowledged and dropped, so the target can go on to its
// status.
bool data_in_phase(ScsiRequest& request) {
    write_register(REG_TARGET_COMMAND, TCR_DATA_IN);
    if (block_mode) return start_block_transfer(request) && block_read_routine(request) == 0;
    uint8_t bus = 0;
    uint32_t n = 0;
    do {
        uint8_t byte = 0;
        if (!receive_byte(byte)) return false;
        if (n < byte_transfer_limit) request.buffer[n] = byte;
        ++n;
        if (!wait_request(bus)) return false;
    } while ((bus & BUS_PHASE_MASK) == PHASE_DATA_IN);
    return true;
}

bool data_out_phase(ScsiRequest& request) {
    write_register(REG_TARGET_COMMAND, TCR_DATA_OUT);
    if (block_mode) return start_block_transfer(request) && block_write_routine(request) == 0;
    uint8_t bus = 0;
    uint32_t n = 0;
    do {
        // Past the limit the target is fed zeros, for the same reason that data_in_phase drops
        // extra bytes.
        if (!send_byte(n < byte_transfer_limit ? request.buffer[n] : 0x00)) return false;
        ++n;
        if (!wait_request(bus)) return false;
    } while ((bus & BUS_PHASE_MASK) == PHASE_DATA_OUT);
    return true;
}

bool status_phase(ScsiRequest& request) {
    write_register(REG_TARGET_COMMAND, TCR_STATUS);
    uint8_t byte = 0;
    if (!receive_byte(byte)) return false;
    const uint8_t code = byte & 0x1E;  // vendor and reserved bits masked off
    // CHECK CONDITION and BUSY still return true here, so that the closing message is fetched;
    // scsi_execute turns them into -1 afterwards and leaves the code in request.status.
    if (code != STATUS_GOOD && code != STATUS_CHECK_CONDITION && code != STATUS_BUSY) return bus_failed();
    request.status = code;
    return true;
}

bool message_in_phase(uint8_t& message) {
    write_register(REG_TARGET_COMMAND, TCR_MESSAGE_IN);
    return receive_byte(message);
}

bool scsi_run_phases(ScsiRequest& request) {
    if (!send_command(request)) return false;
    for (bool first = true;; first = false) {
        // Only the wait right after the command block uses the clock; later phases use the read
        // count.
        const int phase = wait_phase(first);
        bool ok = false;
        switch (phase) {
        case -1: return false;
        case PHASE_DATA_IN: ok = data_in_phase(request); break;
        case PHASE_DATA_OUT: ok = data_out_phase(request); break;
        case PHASE_STATUS: ok = status_phase(request); break;
        case PHASE_MESSAGE_IN: {
            uint8_t message = 0;
            if (!message_in_phase(message)) return false;
            // The message byte ends the command in either case, and any message but COMMAND
            // COMPLETE is a bus failure.
            return message == MESSAGE_COMMAND_COMPLETE || bus_failed();
        }
        default: return bus_failed();
        }
        if (!ok) return false;
    }
}

}  // namespace

int scsi_execute(ScsiRequest& request) {
    port_open();
    // Set before the first wait, since bus_failed writes through it.
    active_request = &request;
    request.status = STATUS_GOOD;
    block_mode = 0;
    write_register(REG_TARGET_COMMAND, 0x00);
    bool ok = build_cdb(request) == 0 || bus_failed();
    // Short-circuiting stops at the first step that fails, so a later step never runs on a bus
    // that is not ready for it.
    ok = ok && wait_bus_free() && scsi_arbitrate() && scsi_select(request) && scsi_run_phases(request);
    // Runs after failures too: it drops ACK, SEL, BSY and the data bus, whichever a broken-off
    // step left asserted, before the port is given back.
    write_register(REG_INITIATOR_COMMAND, 0x00);
    write_register(REG_MODE, 0x00);
    write_register(REG_TARGET_COMMAND, 0x00);
    port_close();
    return ok && request.status == STATUS_GOOD ? 0 : -1;
}

// Resets every device on the bus and returns without a settling wait, so a caller that needs one
// must add it.
void scsi_bus_reset() {
    port_open();
    write_register(REG_INITIATOR_COMMAND, ICR_ASSERT_RST);
    write_register(REG_INITIATOR_COMMAND, 0x00);
    port_close();
}
