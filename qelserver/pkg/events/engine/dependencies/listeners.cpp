#include "qelserver/pkg/events/engine/dependencies/listeners.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "eventmodel/collate/collate.h"
#include "lib/helpers/rpanic/rpanic.h"

namespace qelserver::events::engine::dependencies {

template <class L>
void Listeners::add(std::vector<L*>& list, L* l) {
    std::unique_lock write(mux_);
    list.push_back(l);
}

template <class L>
void Listeners::remove(std::vector<L*>& list, L* l) {
    std::unique_lock write(mux_);
    if (auto it = std::find(list.begin(), list.end(), l); it != list.end()) list.erase(it);
}

template <class L, class Call>
Result<void> Listeners::fire(const std::vector<L*>& list, std::string_view place, Call call) {
    std::vector<L*> copy;
    {
        std::shared_lock read(mux_);
        if (list.empty()) return {};
        copy = list;
    }
    for (L* l : copy) {
        // The guard turns a crash into an error, so a change whose followers failed is not reported done.
        Result<void> r = lib::helpers::rpanic::Handler(place, [&]() -> Result<void> { return call(*l); });
        if (!r) return r;
    }
    return {};
}

#define ZV_LISTENER_KIND(Kind, list)                                         \
    void Listeners::Add##Kind##Listener(Listener##Kind* l) { add(list, l); } \
    void Listeners::Remove##Kind##Listener(Listener##Kind* l) { remove(list, l); }

ZV_LISTENER_KIND(ContestDeleted, contestDeleted_)
ZV_LISTENER_KIND(ContestChanged, contestChanged_)
ZV_LISTENER_KIND(ContestIDChanged, contestIDChanged_)
ZV_LISTENER_KIND(ResultDeleted, resultDeleted_)
ZV_LISTENER_KIND(ResultIDChanged, resultIDChanged_)
ZV_LISTENER_KIND(SettingChanged, settingChanged_)
ZV_LISTENER_KIND(ParticipantAdded, participantAdded_)
ZV_LISTENER_KIND(ParticipantUpdated, participantUpdated_)
ZV_LISTENER_KIND(ParticipantDeleted, participantDeleted_)
ZV_LISTENER_KIND(NewModJobID, newModJobID_)
ZV_LISTENER_KIND(RawDataAdded, rawDataAdded_)
ZV_LISTENER_KIND(TimeAdded, timeAdded_)
ZV_LISTENER_KIND(TimingPointDeleted, timingPointDeleted_)
ZV_LISTENER_KIND(TimingPointRenamed, timingPointRenamed_)
ZV_LISTENER_KIND(TimingPointChanged, timingPointChanged_)
ZV_LISTENER_KIND(TimingPointAdded, timingPointAdded_)

#undef ZV_LISTENER_KIND

Result<void> Listeners::ContestDeleted(std::int64_t contestID) {
    return fire(contestDeleted_, "ContestDeleted", [&](auto& l) { return l.OnContestDeleted(contestID); });
}

Result<void> Listeners::ContestChanged(std::int64_t contestID) {
    return fire(contestChanged_, "ContestChanged", [&](auto& l) { return l.OnContestChanged(contestID); });
}

Result<void> Listeners::ContestIDChanged(std::int64_t oldID, std::int64_t newID) {
    return fire(contestIDChanged_, "ContestIDChanged", [&](auto& l) { return l.OnContestIDChanged(oldID, newID); });
}

Result<void> Listeners::ResultDeleted(std::int64_t resultID) {
    return fire(resultDeleted_, "ResultDeleted", [&](auto& l) { return l.OnResultDeleted(resultID); });
}

Result<void> Listeners::ResultIDChanged(std::int64_t oldID, std::int64_t newID) {
    return fire(resultIDChanged_, "ResultIDChanged", [&](auto& l) { return l.OnResultIDChanged(oldID, newID); });
}

Result<void> Listeners::SettingChanged(std::string_view name, std::int64_t foreignID) {
    const std::string upper = eventmodel::collate::ToUpper(name);
    return fire(settingChanged_, "SettingChanged", [&](auto& l) { return l.OnSettingChanged(upper, foreignID); });
}

Result<void> Listeners::ParticipantAdded(PartID pid) {
    return fire(participantAdded_, "ParticipantAdded", [&](auto& l) { return l.OnParticipantAdded(pid); });
}

Result<void> Listeners::ParticipantUpdated(PartID pid) {
    return fire(participantUpdated_, "ParticipantUpdated", [&](auto& l) { return l.OnParticipantUpdated(pid); });
}

Result<void> Listeners::ParticipantDeleted(const PartIDList& pids) {
    return fire(participantDeleted_, "ParticipantDeleted", [&](auto& l) { return l.OnParticipantDeleted(pids); });
}

Result<void> Listeners::NewModJobID(std::int64_t modJobID, std::int64_t modJobIDAllSettings) {
    // The place keeps the listener operation's spelling.
    return fire(newModJobID_, "NewMobJobID", [&](auto& l) { return l.OnNewMobJobID(modJobID, modJobIDAllSettings); });
}

Result<void> Listeners::RawDataAdded(PartID pid, const eventmodel::RawData& rawData, bool isNew) {
    return fire(rawDataAdded_, "RawDataAdded", [&](auto& l) { return l.OnRawDataAdded(pid, rawData, isNew); });
}

Result<void> Listeners::TimeAdded(PartID pid, std::int64_t resultID) {
    return fire(timeAdded_, "TimeAdded", [&](auto& l) { return l.OnTimeAdded(pid, resultID); });
}

Result<void> Listeners::TimingPointDeleted(std::string_view name) {
    return fire(timingPointDeleted_, "TimingPointDeleted", [&](auto& l) { return l.OnTimingPointDeleted(name); });
}

Result<void> Listeners::TimingPointRenamed(std::string_view oldName, std::string_view newName) {
    return fire(timingPointRenamed_, "TimingPointRenamed",
                [&](auto& l) { return l.OnTimingPointRenamed(oldName, newName); });
}

Result<void> Listeners::TimingPointChanged(const eventmodel::TimingPoint& before,
                                           const eventmodel::TimingPoint& after) {
    return fire(timingPointChanged_, "TimingPointChanged",
                [&](auto& l) { return l.OnTimingPointChanged(before, after); });
}

Result<void> Listeners::TimingPointAdded(const eventmodel::TimingPoint& timingPoint) {
    return fire(timingPointAdded_, "TimingPointAdded", [&](auto& l) { return l.OnTimingPointAdded(timingPoint); });
}

}  // namespace qelserver::events::engine::dependencies
