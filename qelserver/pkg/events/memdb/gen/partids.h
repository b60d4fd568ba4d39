// PartIDs: the per-event allocator of participant handles, with the indexes from bib and from
// stored participant ID to handle, and the reverse look-ups through the participants table.
//
// Handles are given out ascending from 1 and never twice while the event is open (the counter also
// survives RemoveAll). The participants table fills and maintains both indexes; readers anywhere use
// BibIndex and IDIndex directly. Lock order when several are held: a table's container, BibIndex,
// IDIndex, then this allocator's own lock (GetNew may be called inside both index locks).
//
//   PartIDs pids(memDB);                                   // memDB implements Participants
//   pids.BibIndex->Write([&](IndexWriter& bibs) -> Result<void> {
//     return pids.IDIndex->Write([&](IndexWriter& ids) -> Result<void> {
//       PartID pid = pids.GetNew();
//       if (auto r = bibs.Set(p.Bib, pid); !r) return r;
//       return ids.Set(p.ID, pid);
//     });
//   });
//   auto [pid, ok] = pids.BibIndex->Get(101);
//   PartIDList everyone = pids.AllPIDs();
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/index.h"
#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"
#include "qelserver/pkg/events/memdb/gen/partid.h"

namespace qelserver::events::memdb::gen {

// The reverse look-ups of a handle, answered by the participants table of the event.
class Participants {
public:
    virtual ~Participants() = default;
    // Returns the bib of the participant with the handle; for a handle without a record the error
    // "pid <handle> not found".
    virtual Result<std::int64_t> BibByPID(PartID pid) = 0;
    // Returns the stored participant ID of the participant with the handle; for a handle without a
    // record the error "pid <handle> not found".
    virtual Result<std::int64_t> IDByPID(PartID pid) = 0;
};

class PartIDs {
public:
    // Starts with no handles, two empty indexes and the reverse look-ups of participants, which must
    // outlive this object.
    explicit PartIDs(Participants& participants);
    PartIDs(const PartIDs&) = delete;
    PartIDs& operator=(const PartIDs&) = delete;

    // Returns a new handle, one above the highest given out so far, now in use.
    PartID GetNew();
    // Returns n new handles in ascending order (empty for n <= 0), all now in use.
    PartIDList GetNewMulti(std::int64_t n);
    // Takes the handle out of use; a handle not in use (0 and negative ones included) changes nothing.
    void Remove(PartID pid);
    // Takes every handle out of use; later handles continue the numbering.
    void RemoveAll();

    // Returns the highest handle given out so far (0 before the first).
    PartID MaxPID() const;
    // Returns a copy of the handles in use, ascending: the start of every query over all participants.
    PartIDList AllPIDs() const;

    // Return the participants table's answer, unchanged (no lock of this object is taken).
    Result<std::int64_t> BibByPID(PartID pid) const { return participants_.BibByPID(pid); }
    Result<std::int64_t> IDByPID(PartID pid) const { return participants_.IDByPID(pid); }

    // bib -> handle and stored participant ID -> handle.
    const std::shared_ptr<BibOrIDIndex> BibIndex;
    const std::shared_ptr<BibOrIDIndex> IDIndex;

private:
    PartID maxPID_ = 0;
    std::vector<PartID> items_;   // in use, ascending, no duplicates
    mutable locked::RwLock mux_;  // guards maxPID_ and items_
    Participants& participants_;
};

}  // namespace qelserver::events::memdb::gen
