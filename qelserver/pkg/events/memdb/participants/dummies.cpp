// The temporary records of the participants store (dummies.h).
#include <algorithm>
#include <mutex>

#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/memdb/customfields/customfields.h"
#include "qelserver/pkg/events/memdb/participants/participants.h"

namespace qelserver::events::memdb::participants {

namespace {

PartID pidOfSlot(std::size_t slot) { return -static_cast<PartID>(slot); }

}  // namespace

Participants::Row Participants::dummyByPID(PartID pid) const {
    if (pid >= 0) return nullptr;
    std::shared_lock lock(dummies_.mux_);
    const auto slot = static_cast<std::size_t>(-static_cast<std::int64_t>(pid));
    if (slot >= dummies_.slots_.size() || !dummies_.slots_[slot]) return nullptr;
    return dummies_.slots_[slot]->record;
}

void Participants::removeDummy(std::size_t slot) {
    if (customFields_ != nullptr) customFields_->RemoveDummy(pidOfSlot(slot));
    dummies_.slots_[slot].reset();
}

Result<std::shared_ptr<Participant>> Participants::GetDummyRecord(PartID copyOfPID, std::string_view key) {
    if (copyOfPID < 0) return std::unexpected(lib::log::errors::New("invalid copyOfPID"));
    if (!key.empty()) RemoveDummies("");

    // The record is made before the slots' lock is taken: reading the participant takes the
    // container's lock, and a lookup of a negative handle may hold that one while it waits for ours.
    std::shared_ptr<eventmodel::Participant> record;
    if (copyOfPID == 0) {
        auto model = NewParticipantModel();
        if (!model) return std::unexpected(std::move(model).error());
        record = std::make_shared<eventmodel::Participant>(std::move(*model));
    } else {
        auto source = ParticipantByPID(copyOfPID);
        if (!source) return std::unexpected(std::move(source).error());
        record = std::make_shared<eventmodel::Participant>(*(*source)->Data());
    }

    std::unique_lock lock(dummies_.mux_);
    auto& slots = dummies_.slots_;
    std::size_t slot = 0;
    if (!key.empty()) {
        for (std::size_t i = 1; i < slots.size() && slot == 0; ++i) {
            if (slots[i] && slots[i]->rndKey == key) {
                slot = i;
                removeDummy(i);
            }
        }
    }
    for (std::size_t i = 1; i < slots.size() && slot == 0; ++i) {
        if (!slots[i]) slot = i;
    }
    if (slot == 0) {
        slot = std::max<std::size_t>(slots.size(), 1);
        slots.resize(slot + 1);
    }
    const PartID pid = pidOfSlot(slot);
    auto wrapper = std::make_shared<Participant>(std::move(record), pid, &settings_);
    slots[slot] = Dummy{wrapper, std::string(key), dummies_.clock_.Now()};
    if (customFields_ != nullptr) {
        auto values =
            copyOfPID == 0 ? customFields_->SetDefaultValues(pid) : customFields_->CopyForDummy(copyOfPID, pid);
        if (!values) return std::unexpected(std::move(values).error());
    }
    return wrapper;
}

void Participants::RemoveDummies(std::string_view key) {
    std::unique_lock lock(dummies_.mux_);
    auto& slots = dummies_.slots_;
    if (slots.empty()) return;
    const std::int64_t now = dummies_.clock_.Now();
    bool anyLeft = false;
    for (std::size_t i = slots.size() - 1; i >= 1; --i) {
        if (!slots[i]) continue;
        const Dummy& d = *slots[i];
        bool remove = false;
        if (!d.rndKey.empty()) {
            remove = d.rndKey == key || (key.empty() && d.dummyCreated < now - kKeyedDummyLifetime);
        } else {
            remove = d.dummyCreated < now - kKeylessDummyLifetime;
        }
        if (remove) {
            removeDummy(i);
        } else {
            anyLeft = true;
        }
    }
    if (anyLeft) return;
    slots.clear();
    if (customFields_ != nullptr) customFields_->RemoveDummy(0);
}

std::int64_t Participants::CountDummies(std::int64_t contest, std::string_view key) const {
    std::shared_lock lock(dummies_.mux_);
    std::int64_t n = 0;
    for (const auto& slot : dummies_.slots_) {
        if (!slot || slot->rndKey.empty()) continue;
        if (!key.empty() && slot->rndKey.starts_with(key)) break;
        if (contest <= 0 || slot->record->Contest() == contest) ++n;
    }
    return n;
}

PartIDList Participants::GetDummyPIDs(PartID bound) const {
    std::shared_lock lock(dummies_.mux_);
    const auto& slots = dummies_.slots_;
    std::size_t last = slots.empty() ? 0 : slots.size() - 1;
    if (bound < 0) last = std::min(last, static_cast<std::size_t>(-static_cast<std::int64_t>(bound)));
    PartIDList out;
    for (std::size_t i = 1; i <= last; ++i) {
        if (slots[i] && !slots[i]->rndKey.empty()) out.push_back(pidOfSlot(i));
    }
    return out;
}

}  // namespace qelserver::events::memdb::participants
