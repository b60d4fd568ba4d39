#include "qelserver/pkg/events/engine/agegroups/agegroups.h"

namespace qelserver::events::engine::agegroups {

AgeGroups::AgeGroups(Store& store, Dependencies& graph)
    : TableAccess(store), dependencies_(graph), entityID_(graph.RegisterEntity("AgeGroups", "", *this)) {
    auto& l = dependencies_.Listeners();
    l.AddContestIDChangedListener(this);
    l.AddContestDeletedListener(this);
}

AgeGroups::~AgeGroups() {
    auto& l = dependencies_.Listeners();
    l.RemoveContestIDChangedListener(this);
    l.RemoveContestDeletedListener(this);
    dependencies_.UnregisterEntity(entityID_);
}

Result<std::vector<std::int64_t>> AgeGroups::InsertChange(const std::vector<AgeGroup>& records) {
    auto ids = store_.InsertChange(records);
    if (ids) dependencies_.EntityDataChanged(entityID_, 0);
    return ids;
}

Result<void> AgeGroups::Delete(std::int64_t id, std::int64_t contestID, std::int64_t set) {
    if (auto r = store_.Delete(id, contestID, set); !r) return r;
    dependencies_.EntityDataChanged(entityID_, 0);
    return {};
}

}  // namespace qelserver::events::engine::agegroups
