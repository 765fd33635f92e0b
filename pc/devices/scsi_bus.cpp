#include "pc/devices/scsi_bus.h"

namespace pc::scsi {

namespace {

// A target reacts to what it sees and may change its lines, which others see in
// turn. Real exchanges settle in two or three rounds; the bound only stops a
// pair of misbehaving targets from chasing each other for ever.
constexpr int kMaxSettleRounds = 64;

// What counts as a change of a target's lines for settling.
bool moved(const TargetLines& before, const TargetLines& now) {
    return now.signals != before.signals || now.drives_data != before.drives_data ||
           (now.drives_data && now.data != before.data);
}

}  // namespace

const TargetLines Bus::kIdle;

Bus::Bus() = default;
Bus::~Bus() = default;

void Bus::attach(int id, std::unique_ptr<BusTarget> target) {
    if (id < 0 || id >= kInitiatorId) return;
    if (target) target->attached(id);
    targets_[static_cast<size_t>(id)] = std::move(target);
    attached_count_ = 0;
    for (const auto& t : targets_) {
        if (!t) continue;
        attached_[attached_count_] = t.get();
        lines_[attached_count_++] = &t->lines();
    }
    if (attached_count_ == 0) lines_[0] = &kIdle;
    TargetStream* run = attached_count_ == 1 ? attached_[0]->published_stream() : nullptr;
    run_ = run ? run : &no_run_;
    settle();
}

void Bus::initiator_drive(uint16_t signals, bool drive_data, uint8_t data) {
    initiator_signals_ = signals;
    initiator_drives_data_ = drive_data;
    initiator_data_ = data;
    settle();
}

void Bus::poll_targets() {
    for (size_t k = 0; k < attached_count_; ++k)
        if (lines_[k]->timed) attached_[k]->poll();
    settle();
}

void Bus::settle() {
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        bool changed = false;
        for (size_t k = 0; k < attached_count_; ++k) {
            uint16_t others = initiator_signals_;
            for (size_t o = 0; o < attached_count_; ++o)
                if (o != k) others |= lines_[o]->signals;
            const TargetLines before = *lines_[k];
            attached_[k]->bus_changed(others, data());
            if (moved(before, *lines_[k])) changed = true;
        }
        if (!changed) return;
    }
}

}  // namespace pc::scsi
