// dummies: the temporary participant records of the participants store, which live in memory only
// under negative handles so that fields can be evaluated for a participant that is not stored (a
// registration being checked, a preview of unsaved changes).
//
// Slot i holds the record with handle -i (slot 0 is never used); a free slot is filled before the
// list grows, a record asked for again under the same key takes over its slot, and once the last one
// is gone the handles start again at -1. Their custom-field values live in the custom-field table.
// The store's operations on them (participants.h):
//
//   auto dummy = store.GetDummyRecord(pid, "REQ7_0");   // a copy of pid under handle -1
//   (*dummy)->ChangeField(participant::kContest, RInt(2));
//   store.CountDummies(2, "REQ7");                      // keyed records of contest 2 in lower slots
//   store.RemoveDummies("REQ7_0");
//
// Lock order: the slots' lock after the participants container; it is taken before the custom-field
// table's locks and never while the container's lock is held by the same call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/participants/participant.h"

namespace qelserver::events::memdb::participants {

// How long a record made under a key, and one made without, survive a removal with an empty key.
inline constexpr std::int64_t kKeyedDummyLifetime = 600;   // seconds
inline constexpr std::int64_t kKeylessDummyLifetime = 10;  // seconds

// One temporary record: its wrapper (changed in place by the job that asked for it), the key it was
// asked for under and when it was made (the clock's seconds).
struct Dummy {
    std::shared_ptr<Participant> record;
    std::string rndKey;
    std::int64_t dummyCreated = 0;
};

// The slots of the temporary records with their lock; only the participants store uses them.
class Dummies {
public:
    explicit Dummies(const gen::locked::Clock& clock) : clock_(clock) {}
    Dummies(const Dummies&) = delete;
    Dummies& operator=(const Dummies&) = delete;

private:
    friend class Participants;

    const gen::locked::Clock& clock_;
    std::vector<std::optional<Dummy>> slots_;  // slot i: handle -i
    mutable std::shared_mutex mux_;
};

}  // namespace qelserver::events::memdb::participants
