// entryfees: the entry-fee definitions of an open event in memory. The fees of single contests come
// first, by contest, then the fees of every contest (Contest 0) and those on the total (below 0, by
// absolute value); within one contest by OrderPos, then ID.
//
//   EntryFees fees(db, aug);
//   auto all = fees.Get();                  // Result<std::vector<Ref<EntryFee>>>, in that order
//   auto id = fees.InsertChange(fee);       // the file first; a new ID for ID 0
//   fees.OnContestIDChanged(3, 7);          // forwarded by the engine after contest 3 became 7
#pragma once

#include <cstdint>

#include "eventmodel/contest.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::entryfees {

using entitytable::Ref;
using entitytable::Result;
using eventmodel::EntryFee;

class EntryFees : public entitytable::ListTable<EntryFee> {
public:
    // A table that is not loaded; no file access. Deleting a stored fee logs "Deleting entry fee <id>".
    EntryFees(database::Connection& db, const gen::LogAugmentor& aug,
              const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Saves a copy (ID 0: a new fee) as the pattern does; returns its ID, or "could not save entry fee"
    // around the file's error with memory unchanged.
    Result<std::int64_t> InsertChange(const EntryFee& fee);

    // Listeners: every fee of the old contest moves to the new one / is deleted (each logged as by
    // Delete), all in one transaction of the file, then in memory. Returns the file's error unchanged,
    // and then nothing changed.
    Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID);
    Result<void> OnContestDeleted(std::int64_t contestID);

    // Get, GetByID ("entry fee <id> not found", -404), Delete (-400 for a missing ID, nothing written
    // or logged) and the list operations come from ListTable.
};

}  // namespace qelserver::events::memdb::entryfees
