#include "qelserver/pkg/events/memdb/gen/partids.h"

#include <mutex>
#include <shared_mutex>

namespace qelserver::events::memdb::gen {

PartIDs::PartIDs(Participants& participants)
    : BibIndex(std::make_shared<BibOrIDIndex>()),
      IDIndex(std::make_shared<BibOrIDIndex>()),
      participants_(participants) {}

PartID PartIDs::GetNew() {
    std::unique_lock guard(mux_);
    items_.push_back(++maxPID_);
    return maxPID_;
}

PartIDList PartIDs::GetNewMulti(std::int64_t n) {
    PartIDList out;
    if (n <= 0) return out;
    out.reserve(static_cast<std::size_t>(n));
    std::unique_lock guard(mux_);
    items_.reserve(items_.size() + static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        items_.push_back(++maxPID_);
        out.push_back(maxPID_);
    }
    return out;
}

void PartIDs::Remove(PartID pid) {
    // Never handed out, and a negative start position must not index.
    if (pid <= 0) return;
    std::unique_lock guard(mux_);
    if (items_.empty()) return;
    // Handles are ascending from 1, so a handle sits at a position below its own value.
    std::size_t pos = static_cast<std::size_t>(pid) < items_.size() ? static_cast<std::size_t>(pid) : items_.size() - 1;
    for (;; --pos) {
        if (items_[pos] == pid) {
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
            return;
        }
        if (pos == 0) return;
    }
}

void PartIDs::RemoveAll() {
    std::unique_lock guard(mux_);
    items_.clear();
}

PartID PartIDs::MaxPID() const {
    std::shared_lock guard(mux_);
    return maxPID_;
}

PartIDList PartIDs::AllPIDs() const {
    std::shared_lock guard(mux_);
    return PartIDList(items_.begin(), items_.end());
}

}  // namespace qelserver::events::memdb::gen
