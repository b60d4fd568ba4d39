#include "qelserver/pkg/events/memdb/gen/partid.h"

#include <algorithm>

#include "qelserver/pkg/events/memdb/gen/internal/flags.h"

namespace qelserver::events::memdb::gen {

bool PartIDList::Contains(PartID pid) const noexcept { return std::find(begin(), end(), pid) != end(); }

PartIDList PartIDList::Intersect(const PartIDList& other) const {
    PartIDList out;
    if (empty() || other.empty()) return out;
    out.reserve(std::min(size(), other.size()));
    // A handle or two (a bib looked up) is cheaper to find by scanning than to flag the whole list.
    if (other.size() <= 2) {
        for (PartID pid : other) {
            if (Contains(pid)) out.push_back(pid);
        }
        return out;
    }
    const internal::HandleFlags mine(*this);
    for (PartID pid : other) {
        if (mine.Has(pid)) out.push_back(pid);
    }
    return out;
}

PartIDList PartIDList::Sub(const PartIDList& other) const& {
    if (empty() || other.empty()) return *this;
    const internal::HandleFlags theirs(other);
    PartIDList out;
    out.reserve(size());
    for (PartID pid : *this) {
        if (!theirs.Has(pid)) out.push_back(pid);
    }
    return out;
}

PartIDList PartIDList::Sub(const PartIDList& other) && {
    if (empty() || other.empty()) return std::move(*this);
    return static_cast<const PartIDList&>(*this).Sub(other);
}

std::pair<PartID, PartID> PartIDList::MinMax() const noexcept {
    PartID lo = kMinMaxStart;
    PartID hi = 0;
    for (PartID pid : *this) {
        lo = std::min(lo, pid);
        hi = std::max(hi, pid);
    }
    return {lo, hi};
}

}  // namespace qelserver::events::memdb::gen
