// splits: the split definitions of an open event in memory, in OrderPos order (equal OrderPos by ID),
// with a cache of their distinct names.
//
// The names cache has its own lock, always taken before the list's; the changes that clear it do so
// after they have released the list. Changes of several splits (a contest's deletion, a timing point's
// rename) run in one transaction of the file and reach memory only when all were written.
//
//   Splits splits(db, aug);
//   auto saved = splits.InsertChange(split);        // Result<SaveResult>: ID, and whether new or renamed
//   auto names = splits.GetNames();                 // shared, read-only
//   auto first = splits.GetFirstContestSplit(3);    // empty Ref when the contest has none but legs
//   auto gone = splits.OnContestDeleted(3);         // Result<bool>: whether a split went
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/split.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::splits {

using entitytable::Ref;
using entitytable::Result;
using eventmodel::Split;

// SplitType of a leg, which the timing-point and first-split queries pass over.
inline constexpr std::int64_t kSplitTypeLeg = 9;

// What a save tells the caller.
struct SaveResult {
    std::int64_t ID = 0;
    bool NewOrRenamed = false;  // no stored split had this ID with this exact name
};

using Names = std::shared_ptr<const std::vector<std::string>>;

class Splits : public entitytable::ListTable<Split> {
public:
    // A table that is not loaded; no file access.
    Splits(database::Connection& db, const gen::LogAugmentor& aug,
           const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Returns the splits of the contest in list order (empty when none).
    Result<std::vector<Ref<Split>>> GetByContest(std::int64_t contestID);

    // Returns the distinct names in list order, each at its first occurrence (exact comparison); the
    // list is shared with other callers. Built on first use after a change and kept while not empty.
    Result<Names> GetNames();

    // Returns the distinct TimingPoint and Backup names of all splits but legs, in list order.
    Result<std::vector<std::string>> GetUsedTimingPoints();

    // Returns the first split of the contest in list order that is no leg; an empty Ref when none.
    Result<Ref<Split>> GetFirstContestSplit(std::int64_t contestID);

    // Saves the split (ID 0: a new one) in the file, then in memory; OrderPos 0 or below becomes the
    // highest stored OrderPos (at least 0) plus 100. A file error comes back as "could not save split"
    // with the cause, memory unchanged. The names cache is cleared in either case.
    Result<SaveResult> InsertChange(const Split& split);

    // Deletes the split from the file, then from memory; a split that is not stored is no error and
    // writes nothing. The names cache is cleared in either case.
    Result<void> Delete(std::int64_t id);

    // Listener: moves the contest's splits in the file, then in memory when the list is loaded.
    Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID);

    // Listener: deletes the contest's splits from the file, then from memory, all or none. Returns
    // whether any split went. The names cache is cleared in either case.
    Result<bool> OnContestDeleted(std::int64_t contestID);

    // Listener: the splits whose TimingPoint or Backup names the timing point (any letter case) take
    // the new name, in the file and then in memory, all or none.
    Result<void> OnTimingPointRenamed(std::string_view oldName, std::string_view newName);

    // Get, GetByID ("split <id> not found", -404) and the list operations come from ListTable.

private:
    void clearNames();

    std::shared_mutex namesCacheMux_;
    Names namesCache_;
};

}  // namespace qelserver::events::memdb::splits
