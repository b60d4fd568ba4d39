// valuecache: a user field's values by handle, kept as one column of the type its expression gives, so
// that storing and reading numbers copies numbers. Texts and columns of another type than the stored
// ones are kept as Variants (a text Variant shares its buffer, so reading texts never allocates).
//
//   ValueCache cache;
//   cache.Store(pids, *values);                       // the values of handles pids[r]
//   std::vector<std::uint8_t> missingRows;
//   PartIDList missing;
//   RListPtr cached = cache.Read(pids, missingRows, missing);
//   if (!missing.empty()) cached = FillRows(std::move(cached), missingRows, *computed);
#pragma once

#include <cstdint>
#include <vector>

#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/memdb/gen/partid.h"

namespace qelserver::events::engine::userfields::internal {

using eventmodel::variant::lists::RList;
using eventmodel::variant::lists::RListPtr;
using memdb::gen::PartIDList;

class ValueCache {
public:
    // Returns the cached values of pids in the cache's type, or null when nothing is cached. A row whose
    // handle has no value (negative, never stored or dropped) is flagged in missingRows (sized to pids
    // on the first such row) and its handle appended to missing; its element is the type's zero.
    RListPtr Read(const PartIDList& pids, std::vector<std::uint8_t>& missingRows, PartIDList& missing) const;
    // Stores element r of values as the value of handle pids[r] (negative handles are skipped); throws
    // std::out_of_range when values is shorter than pids.
    void Store(const PartIDList& pids, RList& values);
    // Drops the values of the handles above 0.
    void Drop(const PartIDList& pids);
    // Drops every value; a column of numbers or dates keeps its memory for the next Store.
    void Clear();

private:
    RListPtr values_;                // by handle; null when nothing is cached
    std::vector<std::uint8_t> has_;  // by handle: values_ holds that handle's value
    bool empty_ = false;             // cleared since the last Store: values_ is only memory
};

// Returns rows with each flagged row r replaced by the next element of computed, in order: rows itself
// when both have the same type, else a VariantList.
RListPtr FillRows(RListPtr rows, const std::vector<std::uint8_t>& flagged, RList& computed);

}  // namespace qelserver::events::engine::userfields::internal
