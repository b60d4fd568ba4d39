#include "qelserver/pkg/events/engine/results/overwritevalues/overwritevalues.h"

namespace qelserver::events::engine::results::overwritevalues {

OverwriteValues::OverwriteValues(fields::Fields& fields, Store& store, Dependencies& graph)
    : TableAccess(store),
      fields_(fields),
      dependencies_(graph),
      entityID_(graph.RegisterEntity("OverwriteValues", "", *this)) {
    auto& l = dependencies_.Listeners();
    l.AddParticipantDeletedListener(this);
    l.AddResultIDChangedListener(this);
    l.AddResultDeletedListener(this);
}

OverwriteValues::~OverwriteValues() {
    auto& l = dependencies_.Listeners();
    l.RemoveParticipantDeletedListener(this);
    l.RemoveResultIDChangedListener(this);
    l.RemoveResultDeletedListener(this);
    dependencies_.UnregisterEntity(entityID_);
}

Result<void> OverwriteValues::InsertChange(PartID pid, std::int64_t resultID, eventmodel::Decimal value) {
    // The table's lock is released when it returns; the graph is told after that.
    if (auto r = store_.InsertChange(pid, resultID, value); !r) return r;
    dependencies_.EntityDataChanged(entityID_, pid);
    return {};
}

Result<void> OverwriteValues::Delete(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs) {
    auto gone = store_.Delete(pids, resultIDs);
    if (!gone) return std::unexpected(std::move(gone).error());
    for (PartID pid : *gone) dependencies_.EntityDataChanged(entityID_, pid);
    return {};
}

std::unique_ptr<OverwriteValues> NewOverwriteValues(fields::Fields& fields, Store& store, Dependencies& graph) {
    return std::make_unique<OverwriteValues>(fields, store, graph);
}

}  // namespace qelserver::events::engine::results::overwritevalues
