// listeners.h: the change listeners of an open event, sixteen kinds of structural change (a contest
// or result deleted or renumbered, a setting changed, participants added, changed or deleted, a new
// change counter, new raw data, a new time, timing points added, changed, renamed or deleted).
//
// The part that makes a change fires its kind; the parts that must react registered a listener of
// that kind when they were built. A firing calls the listeners registered at its start, in
// registration order, each under the crash guard (a crash is an error like any other), and stops at the
// first error, which it returns. Listeners run without the registry's lock, so they may add or remove
// listeners and fire other kinds. The registry does not own its listeners: remove one before it goes.
//
//   class Splits : public ListenerContestDeleted {
//     Result<void> OnContestDeleted(std::int64_t contestID) override { ... }
//   };
//   graph.Listeners().AddContestDeletedListener(&splits);
//   if (auto r = graph.Listeners().ContestDeleted(5); !r) return r;   // the first listener's error
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "eventmodel/timing.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"
#include "qelserver/pkg/events/memdb/gen/partid.h"

namespace qelserver::events::engine::dependencies {

using lib::log::errors::Result;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

// One interface per kind; each operation returns success or the error that stops the firing.
class ListenerContestDeleted {
public:
    virtual ~ListenerContestDeleted() = default;
    virtual Result<void> OnContestDeleted(std::int64_t contestID) = 0;
};
class ListenerContestChanged {
public:
    virtual ~ListenerContestChanged() = default;
    virtual Result<void> OnContestChanged(std::int64_t contestID) = 0;
};
class ListenerContestIDChanged {
public:
    virtual ~ListenerContestIDChanged() = default;
    virtual Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID) = 0;
};
class ListenerResultDeleted {
public:
    virtual ~ListenerResultDeleted() = default;
    virtual Result<void> OnResultDeleted(std::int64_t resultID) = 0;
};
class ListenerResultIDChanged {
public:
    virtual ~ListenerResultIDChanged() = default;
    virtual Result<void> OnResultIDChanged(std::int64_t oldID, std::int64_t newID) = 0;
};
class ListenerSettingChanged {
public:
    virtual ~ListenerSettingChanged() = default;
    // name is upper case.
    virtual Result<void> OnSettingChanged(std::string_view name, std::int64_t foreignID) = 0;
};
class ListenerParticipantAdded {
public:
    virtual ~ListenerParticipantAdded() = default;
    virtual Result<void> OnParticipantAdded(PartID pid) = 0;
};
class ListenerParticipantUpdated {
public:
    virtual ~ListenerParticipantUpdated() = default;
    virtual Result<void> OnParticipantUpdated(PartID pid) = 0;
};
class ListenerParticipantDeleted {
public:
    virtual ~ListenerParticipantDeleted() = default;
    virtual Result<void> OnParticipantDeleted(const PartIDList& pids) = 0;
};
class ListenerNewModJobID {
public:
    virtual ~ListenerNewModJobID() = default;
    virtual Result<void> OnNewMobJobID(std::int64_t modJobID, std::int64_t modJobIDAllSettings) = 0;
};
class ListenerRawDataAdded {
public:
    virtual ~ListenerRawDataAdded() = default;
    virtual Result<void> OnRawDataAdded(PartID pid, const eventmodel::RawData& rawData, bool isNew) = 0;
};
class ListenerTimeAdded {
public:
    virtual ~ListenerTimeAdded() = default;
    virtual Result<void> OnTimeAdded(PartID pid, std::int64_t resultID) = 0;
};
class ListenerTimingPointDeleted {
public:
    virtual ~ListenerTimingPointDeleted() = default;
    virtual Result<void> OnTimingPointDeleted(std::string_view name) = 0;
};
class ListenerTimingPointRenamed {
public:
    virtual ~ListenerTimingPointRenamed() = default;
    virtual Result<void> OnTimingPointRenamed(std::string_view oldName, std::string_view newName) = 0;
};
class ListenerTimingPointChanged {
public:
    virtual ~ListenerTimingPointChanged() = default;
    virtual Result<void> OnTimingPointChanged(const eventmodel::TimingPoint& before,
                                              const eventmodel::TimingPoint& after) = 0;
};
class ListenerTimingPointAdded {
public:
    virtual ~ListenerTimingPointAdded() = default;
    virtual Result<void> OnTimingPointAdded(const eventmodel::TimingPoint& timingPoint) = 0;
};

class Listeners {
public:
    Listeners() = default;
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    // Add…Listener appends the listener to its kind (twice added, twice called); Remove…Listener takes
    // out its first registration, if any.
    void AddContestDeletedListener(ListenerContestDeleted* l);
    void RemoveContestDeletedListener(ListenerContestDeleted* l);
    void AddContestChangedListener(ListenerContestChanged* l);
    void RemoveContestChangedListener(ListenerContestChanged* l);
    void AddContestIDChangedListener(ListenerContestIDChanged* l);
    void RemoveContestIDChangedListener(ListenerContestIDChanged* l);
    void AddResultDeletedListener(ListenerResultDeleted* l);
    void RemoveResultDeletedListener(ListenerResultDeleted* l);
    void AddResultIDChangedListener(ListenerResultIDChanged* l);
    void RemoveResultIDChangedListener(ListenerResultIDChanged* l);
    void AddSettingChangedListener(ListenerSettingChanged* l);
    void RemoveSettingChangedListener(ListenerSettingChanged* l);
    void AddParticipantAddedListener(ListenerParticipantAdded* l);
    void RemoveParticipantAddedListener(ListenerParticipantAdded* l);
    void AddParticipantUpdatedListener(ListenerParticipantUpdated* l);
    void RemoveParticipantUpdatedListener(ListenerParticipantUpdated* l);
    void AddParticipantDeletedListener(ListenerParticipantDeleted* l);
    void RemoveParticipantDeletedListener(ListenerParticipantDeleted* l);
    void AddNewModJobIDListener(ListenerNewModJobID* l);
    void RemoveNewModJobIDListener(ListenerNewModJobID* l);
    void AddRawDataAddedListener(ListenerRawDataAdded* l);
    void RemoveRawDataAddedListener(ListenerRawDataAdded* l);
    void AddTimeAddedListener(ListenerTimeAdded* l);
    void RemoveTimeAddedListener(ListenerTimeAdded* l);
    void AddTimingPointDeletedListener(ListenerTimingPointDeleted* l);
    void RemoveTimingPointDeletedListener(ListenerTimingPointDeleted* l);
    void AddTimingPointRenamedListener(ListenerTimingPointRenamed* l);
    void RemoveTimingPointRenamedListener(ListenerTimingPointRenamed* l);
    void AddTimingPointChangedListener(ListenerTimingPointChanged* l);
    void RemoveTimingPointChangedListener(ListenerTimingPointChanged* l);
    void AddTimingPointAddedListener(ListenerTimingPointAdded* l);
    void RemoveTimingPointAddedListener(ListenerTimingPointAdded* l);

    // Returns the listeners of one kind (L one of the Listener… interfaces) in firing order.
    template <class L>
    std::vector<L*> Registered();

    // Each fires its kind: returns success, or the first listener's error (a crash included), after
    // which no further listener of this firing is called.
    Result<void> ContestDeleted(std::int64_t contestID);
    Result<void> ContestChanged(std::int64_t contestID);
    Result<void> ContestIDChanged(std::int64_t oldID, std::int64_t newID);
    Result<void> ResultDeleted(std::int64_t resultID);
    Result<void> ResultIDChanged(std::int64_t oldID, std::int64_t newID);
    // The listeners get the name upper-cased.
    Result<void> SettingChanged(std::string_view name, std::int64_t foreignID);
    Result<void> ParticipantAdded(PartID pid);
    Result<void> ParticipantUpdated(PartID pid);
    Result<void> ParticipantDeleted(const PartIDList& pids);
    Result<void> NewModJobID(std::int64_t modJobID, std::int64_t modJobIDAllSettings);
    Result<void> RawDataAdded(PartID pid, const eventmodel::RawData& rawData, bool isNew);
    Result<void> TimeAdded(PartID pid, std::int64_t resultID);
    Result<void> TimingPointDeleted(std::string_view name);
    Result<void> TimingPointRenamed(std::string_view oldName, std::string_view newName);
    Result<void> TimingPointChanged(const eventmodel::TimingPoint& before, const eventmodel::TimingPoint& after);
    Result<void> TimingPointAdded(const eventmodel::TimingPoint& timingPoint);

private:
    template <class L>
    std::vector<L*>& listOf();
    template <class L>
    void add(std::vector<L*>& list, L* l);
    template <class L>
    void remove(std::vector<L*>& list, L* l);
    template <class L, class Call>
    Result<void> fire(const std::vector<L*>& list, std::string_view place, Call call);

    memdb::gen::locked::RwLock mux_;  // guards all lists
    std::vector<ListenerContestDeleted*> contestDeleted_;
    std::vector<ListenerContestChanged*> contestChanged_;
    std::vector<ListenerContestIDChanged*> contestIDChanged_;
    std::vector<ListenerResultDeleted*> resultDeleted_;
    std::vector<ListenerResultIDChanged*> resultIDChanged_;
    std::vector<ListenerSettingChanged*> settingChanged_;
    std::vector<ListenerParticipantAdded*> participantAdded_;
    std::vector<ListenerParticipantUpdated*> participantUpdated_;
    std::vector<ListenerParticipantDeleted*> participantDeleted_;
    std::vector<ListenerNewModJobID*> newModJobID_;
    std::vector<ListenerRawDataAdded*> rawDataAdded_;
    std::vector<ListenerTimeAdded*> timeAdded_;
    std::vector<ListenerTimingPointDeleted*> timingPointDeleted_;
    std::vector<ListenerTimingPointRenamed*> timingPointRenamed_;
    std::vector<ListenerTimingPointChanged*> timingPointChanged_;
    std::vector<ListenerTimingPointAdded*> timingPointAdded_;
};

template <class L>
std::vector<L*>& Listeners::listOf() {
    if constexpr (std::is_same_v<L, ListenerContestDeleted>)
        return contestDeleted_;
    else if constexpr (std::is_same_v<L, ListenerContestChanged>)
        return contestChanged_;
    else if constexpr (std::is_same_v<L, ListenerContestIDChanged>)
        return contestIDChanged_;
    else if constexpr (std::is_same_v<L, ListenerResultDeleted>)
        return resultDeleted_;
    else if constexpr (std::is_same_v<L, ListenerResultIDChanged>)
        return resultIDChanged_;
    else if constexpr (std::is_same_v<L, ListenerSettingChanged>)
        return settingChanged_;
    else if constexpr (std::is_same_v<L, ListenerParticipantAdded>)
        return participantAdded_;
    else if constexpr (std::is_same_v<L, ListenerParticipantUpdated>)
        return participantUpdated_;
    else if constexpr (std::is_same_v<L, ListenerParticipantDeleted>)
        return participantDeleted_;
    else if constexpr (std::is_same_v<L, ListenerNewModJobID>)
        return newModJobID_;
    else if constexpr (std::is_same_v<L, ListenerRawDataAdded>)
        return rawDataAdded_;
    else if constexpr (std::is_same_v<L, ListenerTimeAdded>)
        return timeAdded_;
    else if constexpr (std::is_same_v<L, ListenerTimingPointDeleted>)
        return timingPointDeleted_;
    else if constexpr (std::is_same_v<L, ListenerTimingPointRenamed>)
        return timingPointRenamed_;
    else if constexpr (std::is_same_v<L, ListenerTimingPointChanged>)
        return timingPointChanged_;
    else
        return timingPointAdded_;
}

template <class L>
std::vector<L*> Listeners::Registered() {
    std::shared_lock read(mux_);
    return listOf<L>();
}

}  // namespace qelserver::events::engine::dependencies
