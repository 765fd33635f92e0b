#include "pc/devices/scsi_bus.h"

namespace pc::scsi {

namespace {

// A target reacts to what it sees and may change its lines, which others see in
// turn. Real exchanges settle in two or three rounds; the bound only stops a
// pair of misbehaving targets from chasing each other for ever.
constexpr int kMaxSettleRounds = 64;

}  // namespace

Bus::Bus() = default;
Bus::~Bus() = default;

void Bus::attach(int id, std::unique_ptr<BusTarget> target) {
    if (id < 0 || id >= kInitiatorId) return;
    if (target) target->attached(id);
    targets_[static_cast<size_t>(id)] = std::move(target);
    settle();
}

void Bus::initiator_drive(uint16_t signals, bool drive_data, uint8_t data) {
    initiator_signals_ = signals;
    initiator_drives_data_ = drive_data;
    initiator_data_ = data;
    settle();
}

uint16_t Bus::signals() const {
    uint16_t s = initiator_signals_;
    for (const auto& t : targets_)
        if (t) s |= t->driven_signals();
    return s;
}

uint8_t Bus::data() const {
    uint8_t d = initiator_drives_data_ ? initiator_data_ : 0;
    for (const auto& t : targets_)
        if (t && t->drives_data()) d |= t->driven_data();
    return d;
}

bool Bus::parity_ok() const {
    // Each driver sends odd parity with its byte; a target that sends a bad
    // parity bit spoils the line whatever the others drive.
    for (const auto& t : targets_)
        if (t && t->drives_data() && !t->driven_parity_ok()) return false;
    return true;
}

void Bus::settle() {
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        bool changed = false;
        for (size_t i = 0; i < targets_.size(); ++i) {
            BusTarget* t = targets_[i].get();
            if (!t) continue;
            uint16_t others = initiator_signals_;
            for (size_t j = 0; j < targets_.size(); ++j)
                if (j != i && targets_[j]) others |= targets_[j]->driven_signals();
            const uint16_t before_signals = t->driven_signals();
            const bool before_drives = t->drives_data();
            const uint8_t before_data = t->driven_data();
            t->bus_changed(others, data());
            if (t->driven_signals() != before_signals || t->drives_data() != before_drives ||
                (t->drives_data() && t->driven_data() != before_data))
                changed = true;
        }
        if (!changed) return;
    }
}

}  // namespace pc::scsi
