// overwritevalues: the overwrite values of an open event in memory.
//
// An overwrite value takes the place of what one result would calculate for one participant.
// `OverwriteValues` holds them keyed by participant handle and result ID, in load order (new keys at
// the end), over the file table overwriteValues (dropped after 600 s without use). The file keys
// participants by their stored ID; the load turns those into handles through the IDIndex of PartIDs
// and leaves out rows whose participant has no handle. A change stores new records, never changes a
// held one, so a reader may keep what it got.
//
//   OverwriteValues values(db, pids, aug);
//   values.InsertChange(pid, 3, Decimal::FromRaw(125000));     // 12.5 s for result 3
//   auto v = values.Get(PartIDList{pid, other}, 3);            // [12.5, empty]
//   auto gone = values.Delete({}, {3});                        // every value of result 3
//   values.OnResultIDChanged(3, 8);                            // the file first, then memory
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "eventmodel/timing.h"
#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::memdb::results::overwritevalues {

using entitytable::Ref;
using entitytable::Result;
using gen::PartID;
using gen::PartIDList;
namespace lists = eventmodel::variant::lists;

// The key of an overwrite value: participant handle, then result ID.
struct Key {
    PartID PID = 0;
    std::int64_t ResultID = 0;
    bool operator==(const Key&) const = default;
};

// One held overwrite value: the stored record and the handle of its participant. Held values are
// shared and immutable (Ref<OverwriteValue>), the record with them.
struct OverwriteValue {
    eventmodel::Overwrite Overwrite;
    PartID PID = 0;
};

}  // namespace qelserver::events::memdb::results::overwritevalues

template <>
struct std::hash<qelserver::events::memdb::results::overwritevalues::Key> {
    std::size_t operator()(const qelserver::events::memdb::results::overwritevalues::Key& k) const noexcept {
        return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(k.ResultID) << 32) ^
                                          static_cast<std::uint32_t>(k.PID));
    }
};

namespace qelserver::events::memdb::results::overwritevalues {

class OverwriteValues : public entitytable::ListTable<OverwriteValue, Key> {
public:
    // A table that is not loaded; no file access. pids must outlive the table.
    OverwriteValues(database::Connection& db, gen::PartIDs& pids, const gen::LogAugmentor& aug,
                    const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Returns one value per handle: the decimal overwrite value of that participant for the result,
    // or the empty Variant.
    Result<lists::VariantListPtr> Get(const PartIDList& pids, std::int64_t resultID);
    // Sets the participant's value for the result (the file first): the held record's row is
    // updated, else a new row is added for the participant's stored ID. A handle without a stored
    // participant fails with PartIDs' error and changes nothing.
    Result<void> InsertChange(PartID pid, std::int64_t resultID, eventmodel::Decimal value);
    // Deletes every value whose handle is in pids and whose result is in resultIDs (an empty list
    // matches all), in the file and then in memory, all or (on error) none. Returns one handle per
    // deleted value, in table order.
    Result<PartIDList> Delete(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs);
    // Returns the number of values that Delete would delete.
    Result<std::int64_t> Count(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs);

    // Listeners. The file's participant rows take their values along, so this changes memory only,
    // and only when loaded; an empty list means every participant was deleted.
    Result<void> OnParticipantDeleted(const PartIDList& pids);
    // The file first; then memory, only when loaded: the values of oldID are found under newID only.
    Result<void> OnResultIDChanged(std::int64_t oldID, std::int64_t newID);
    // The file first; then memory, only when loaded.
    Result<void> OnResultDeleted(std::int64_t resultID);

    // Read, Write, ReduceMem and IsLoaded come from ListTable.

private:
    using Match = std::function<bool(const OverwriteValue&)>;
    static Match matcher(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs);
    // Keeps the rows for which keep holds, in order, then appends (or puts in place of the row with
    // the same key) the rows of added. One pass, where removing rows one by one rebuilds the keys
    // each time.
    static void rebuild(Writer& wr, const Match& keep, std::vector<Ref<OverwriteValue>> added = {});

    gen::PartIDs& pids_;
};

}  // namespace qelserver::events::memdb::results::overwritevalues
