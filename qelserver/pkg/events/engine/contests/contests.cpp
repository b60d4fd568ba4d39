#include "qelserver/pkg/events/engine/contests/contests.h"

namespace qelserver::events::engine::contests {

Contests::Contests(Store& store, Dependencies& graph)
    : TableAccess(store), dependencies_(graph), entityID_(graph.RegisterEntity("contests", "", *this)) {}

Contests::~Contests() { dependencies_.UnregisterEntity(entityID_); }

Saved Contests::InsertChange(std::int64_t previousID, const eventmodel::Contest& rec) {
    // Which results start and finish a contest decides what the result calculation reads.
    bool resultsChanged = false;
    if (rec.ID != 0) {
        if (auto stored = store_.GetByID(rec.ID)) {
            resultsChanged =
                (*stored)->StartResult() != rec.StartResult || (*stored)->FinishResult() != rec.FinishResult;
        }
    }
    auto id = store_.InsertChange(previousID, rec);
    if (!id) return {0, std::move(id).error()};
    auto& listeners = dependencies_.Listeners();
    if (previousID > 0 && previousID != *id) {
        if (auto r = listeners.ContestIDChanged(previousID, *id); !r) return {*id, std::move(r).error()};
    }
    if (auto r = listeners.ContestChanged(*id); !r) return {*id, std::move(r).error()};
    if (resultsChanged) dependencies_.UpdateEntityDependenciesUsingMe(entityID_);
    dependencies_.EntityDataChanged(entityID_, 0);
    return {*id, {}};
}

Result<void> Contests::Delete(std::int64_t id) {
    if (auto r = store_.Delete(id); !r) return r;
    if (auto r = dependencies_.Listeners().ContestDeleted(id); !r) return r;
    dependencies_.EntityDataChanged(entityID_, 0);
    return {};
}

}  // namespace qelserver::events::engine::contests
