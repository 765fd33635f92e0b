/*
 * Carries line changes between one initiator and up to seven targets until nobody reacts any more.
 * A change by the initiator is stored first and then settled: each target is shown what the others
 * drive, round after round, until a round leaves the targets' lines alone. Attaching a target
 * rebuilds the tables that let the bus read published lines directly; one target without them puts
 * the whole bus on the slower path of virtual calls.
 */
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
    // The initiator's own id is refused too, and a target passed with a refused id is destroyed on
    // return.
    if (id < 0 || id >= kInitiatorId) return;
    if (target) target->attached(id);
    targets_[static_cast<size_t>(id)] = std::move(target);
    // The tables are rebuilt from nothing because a replacement or a null target can change both
    // the count and the fast path. An empty bus counts as all published, and settling it ends
    // after one round without a change.
    attached_count_ = 0;
    all_published_ = true;
    for (size_t i = 0; i < targets_.size(); ++i) {
        if (!targets_[i]) continue;
        published_[attached_count_] = targets_[i]->published_lines();
        // A null pointer here counts as false, so `published_` may hold nulls and must not be
        // followed while `all_published_` is false.
        all_published_ = all_published_ && published_[attached_count_];
        attached_ids_[attached_count_++] = static_cast<uint8_t>(i);
    }
    const bool only = attached_count_ == 1 && all_published_;
    only_ = only ? targets_[attached_ids_[0]].get() : nullptr;
    only_lines_ = only ? published_[0] : nullptr;
    only_stream_ = only ? only_->published_stream() : nullptr;
    // The newcomer has not seen the present lines yet, so it gets a chance to react to them now.
    settle();
}

void Bus::initiator_drive(uint16_t signals, bool drive_data, uint8_t data) {
    initiator_signals_ = signals;
    initiator_drives_data_ = drive_data;
    initiator_data_ = data;
    settle();
}

uint16_t Bus::asked_signals() const {
    uint16_t s = initiator_signals_;
    for (const auto& t : targets_)
        if (t) s |= t->driven_signals();
    return s;
}

uint8_t Bus::asked_data() const {
    uint8_t d = initiator_drives_data_ ? initiator_data_ : 0;
    for (const auto& t : targets_)
        if (t && t->drives_data()) d |= t->driven_data();
    return d;
}

bool Bus::parity_ok_of_all() const {
    if (all_published_) {
        for (size_t k = 0; k < attached_count_; ++k)
            if (published_[k]->drives_data && !published_[k]->parity_ok) return false;
        return true;
    }
    for (const auto& t : targets_)
        if (t && t->drives_data() && !t->driven_parity_ok()) return false;
    return true;
}

void Bus::poll_targets() {
    for (const auto& t : targets_)
        if (t && t->timed()) t->poll();
    settle();
}

void Bus::settle() {
    if (all_published_)
        settle_published();
    else
        settle_asking();
}

void Bus::settle_asking() {
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        bool changed = false;
        for (size_t i = 0; i < targets_.size(); ++i) {
            BusTarget* t = targets_[i].get();
            if (!t) continue;
            // A target must not mistake its own signals for somebody else's, so they are left out
            // here. The data byte passed below is the full wired-OR, its own byte included.
            uint16_t others = initiator_signals_;
            for (size_t j = 0; j < targets_.size(); ++j)
                if (j != i && targets_[j]) others |= targets_[j]->driven_signals();
            const uint16_t before_signals = t->driven_signals();
            const bool before_drives = t->drives_data();
            const uint8_t before_data = t->driven_data();
            t->bus_changed(others, data());
            // A data byte that is not driven is ignored, since a change in it cannot be seen on
            // the bus.
            if (t->driven_signals() != before_signals || t->drives_data() != before_drives ||
                (t->drives_data() && t->driven_data() != before_data))
                changed = true;
        }
        if (!changed) return;
    }
}

bool Bus::moved(const TargetLines& before, const TargetLines& now) {
    return now.signals != before.signals || now.drives_data != before.drives_data ||
           (now.drives_data && now.data != before.data);
}

// The rounds of `settle_asking`, reading the lines where the targets keep them.
void Bus::settle_published() {
    if (attached_count_ == 1) {  // the usual bus: the target sees only the initiator's lines
        BusTarget& t = *targets_[attached_ids_[0]];
        // This is a reference, so it shows the new lines after `bus_changed`; `before` has to be a
        // copy.
        const TargetLines& now = *published_[0];
        for (int round = 0; round < kMaxSettleRounds; ++round) {
            const TargetLines before = now;
            t.bus_changed(initiator_signals_, data());
            if (!moved(before, now)) return;
        }
        return;
    }
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        bool changed = false;
        for (size_t k = 0; k < attached_count_; ++k) {
            uint16_t others = initiator_signals_;
            for (size_t o = 0; o < attached_count_; ++o)
                if (o != k) others |= published_[o]->signals;
            const TargetLines& now = *published_[k];
            const TargetLines before = now;
            // Later targets see in this same round what earlier ones have just changed; earlier
            // ones see the later changes in the next round.
            targets_[attached_ids_[k]]->bus_changed(others, data());
            if (moved(before, now)) changed = true;
        }
        if (!changed) return;
    }
}

}  // namespace pc::scsi
