// bibranges: the bib ranges of an open event in memory.
//
// A range gives a contest the bibs BibStart to BibEnd, both included; a range whose start is above
// its end holds none. Ranges may overlap; where a lookup answers one range or contest, the lowest
// ID among those that qualify wins. The lookups read only ID, the span and Contest: Disabled and
// Filter are the caller's business. The file moves and deletes a contest's ranges by itself
// (cascading foreign key), so the contest listeners change memory only, and only when loaded.
//
//   BibRanges ranges(db, aug);
//   auto ids = ranges.InsertChange({r1, r2});             // the file first, then memory
//   auto contest = ranges.GetContestByBib(75);            // Result<std::optional<int64_t>>
//   auto valid = ranges.ValidForContest(75, 2);           // Result<bool>
//   ranges.OnContestIDChanged(5, 7);                      // after the contest itself moved
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "eventmodel/contest.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::bibranges {

using entitytable::Ref;
using entitytable::Result;
using eventmodel::BibRange;

class BibRanges : public entitytable::ListTable<BibRange> {
public:
    // A table that is not loaded; no file access.
    BibRanges(database::Connection& db, const gen::LogAugmentor& aug,
              const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Returns the ranges of that contest in ID order.
    Result<std::vector<Ref<BibRange>>> GetByContest(std::int64_t contestID);

    // Returns one entry per bib: the first range of the contest at the same position of contestIDs
    // that holds the bib, or an empty Ref. A bib without a contest ID at its position has no match.
    Result<std::vector<Ref<BibRange>>> GetByBibAndContest(const std::vector<std::int64_t>& bibs,
                                                          const std::vector<std::int64_t>& contestIDs);

    // Returns whether some range of the contest holds the bib.
    Result<bool> ValidForContest(std::int64_t bib, std::int64_t contestID);

    // Returns the contest of the first range that holds the bib; nullopt when none does.
    Result<std::optional<std::int64_t>> GetContestByBib(std::int64_t bib);

    // Returns the largest BibEnd of all ranges, counted from 0.
    Result<std::int64_t> GetRangesEnd();

    // Saves each record (ID 0: a new range) in list order, all in one transaction of the file; memory
    // takes them only when all were saved. Returns their IDs in list order; on failure "could not
    // save bib range" with the cause, and nothing changed.
    Result<std::vector<std::int64_t>> InsertChange(const std::vector<BibRange>& records);

    // Listeners: the ranges of the contest, when loaded, follow its new ID / leave memory. They
    // write nothing (the file cascades) and always succeed.
    Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID);
    Result<void> OnContestDeleted(std::int64_t contestID);

    // Get, GetByID, Delete (-400 for a missing ID, nothing written) and the list operations come
    // from ListTable.
};

}  // namespace qelserver::events::memdb::bibranges
