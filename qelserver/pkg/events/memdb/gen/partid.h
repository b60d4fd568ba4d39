// PartID and PartIDList: the in-memory handle of a participant and ordered lists of handles.
//
// A handle of 1 and up names a stored participant of the open event (given out by PartIDs), a
// negative one a temporary record of the participants table, 0 no participant. Handles live only as
// long as the event is open and are never written to the event file. A PartIDList keeps its order
// (evaluations return one value per element, in the same order) and its duplicates.
//
//   PartIDList all{1, 2, 3, 4};
//   PartIDList started = all.Intersect(PartIDList{3, 3, 9, 1});  // 3, 3, 1
//   PartIDList rest = all.Sub(started);                          // 2, 4
//   auto [lo, hi] = rest.MinMax();                               // 2, 4
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

namespace qelserver::events::memdb::gen {

using PartID = std::int32_t;

// The minimum that MinMax starts from, and so returns for an empty list.
inline constexpr PartID kMinMaxStart = std::numeric_limits<PartID>::max();

class PartIDList : public std::vector<PartID> {
public:
    using vector::vector;
    PartIDList(std::vector<PartID> v) : vector(std::move(v)) {}

    // Returns whether the handle occurs in the list (linear search).
    bool Contains(PartID pid) const noexcept;

    // Returns the elements of other that also occur in this list, in other's order, its duplicates
    // kept; empty when either list is empty.
    PartIDList Intersect(const PartIDList& other) const;

    // Returns the elements of this list that do not occur in other, in this list's order, duplicates
    // kept; this list unchanged when either list is empty (moved out of an rvalue, not copied).
    PartIDList Sub(const PartIDList& other) const&;
    PartIDList Sub(const PartIDList& other) &&;

    // Returns {minimum, maximum} in one pass; the minimum starts at kMinMaxStart and the maximum at
    // 0, so an empty list gives {kMinMaxStart, 0} and negative handles alone a maximum of 0.
    std::pair<PartID, PartID> MinMax() const noexcept;
};

}  // namespace qelserver::events::memdb::gen
