// rawdatarules: the raw-data rules of an open event in memory.
//
// `RawDataRules` holds one eventmodel::RawDataRule per stored rule, in ascending ID order, over the
// file table rawdatarules (dropped after 600 s without use). Beyond the table pattern it saves a list
// of rules in one call and follows deletions and ID changes of contests and results; each of these
// writes runs in one level of the file's transaction, so it changes all its rules or none.
//
//   RawDataRules rules(db, aug);
//   auto ids = rules.InsertChange({first, second});  // IDs in the order given; new rules have ID 0
//   rules.OnResultIDChanged(5, 9);                   // every rule of result 5 now names result 9
//   rules.OnContestDeleted(2);                       // the rules of contest 2 are gone
#pragma once

#include <cstdint>
#include <vector>

#include "eventmodel/timing.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::results::rawdatarules {

using entitytable::Ref;
using entitytable::Result;
using eventmodel::RawDataRule;

class RawDataRules : public entitytable::ListTable<RawDataRule> {
public:
    // A table that is not loaded; no file access.
    RawDataRules(database::Connection& db, const gen::LogAugmentor& aug,
                 const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Saves copies of the rules (the file first; ID 0 gets a new ID). Returns their IDs in the order
    // given; when one fails, the error wrapped with "could not save raw data rule" and no rule saved.
    Result<std::vector<std::int64_t>> InsertChange(const std::vector<RawDataRule>& rules);

    // Listeners of contest and result changes. Each loads the table when needed, then deletes or
    // re-points the rules concerned in the file and in memory, all of them or (on error) none.
    Result<void> OnContestDeleted(std::int64_t contestID);
    Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID);
    Result<void> OnResultDeleted(std::int64_t resultID);
    Result<void> OnResultIDChanged(std::int64_t oldID, std::int64_t newID);

    // Get, GetByID (-404), Delete (-400 for a missing ID, nothing written) and the list operations
    // come from ListTable.
};

}  // namespace qelserver::events::memdb::results::rawdatarules
