#include "qelserver/pkg/events/engine/customfields/customfields.h"

namespace qelserver::events::engine::customfields {

CustomFields::CustomFields(Store& store, memdb::history::History& history, memdb::gen::PartIDs& partIDs,
                           Dependencies& graph)
    : TableAccess(store),
      history_(history),
      partIDs_(partIDs),
      dependencies_(graph),
      entityID_(graph.RegisterEntity("CustomFields", "", *this)) {
    auto& l = dependencies_.Listeners();
    l.AddParticipantDeletedListener(this);
    l.AddParticipantAddedListener(this);
}

CustomFields::~CustomFields() {
    auto& l = dependencies_.Listeners();
    l.RemoveParticipantDeletedListener(this);
    l.RemoveParticipantAddedListener(this);
    dependencies_.UnregisterEntity(entityID_);
}

Result<std::vector<std::int64_t>> CustomFields::InsertChange(const std::vector<CustomField>& definitions) {
    auto saved = store_.InsertChange(definitions);
    // Definitions saved before a failure change what names mean just as well.
    if (!saved.ids.empty()) {
        dependencies_.EntityDataChanged(entityID_, 0);
        dependencies_.FieldMeaningsChanged();
    }
    if (saved.err) return std::unexpected(std::move(saved.err));
    return std::move(saved.ids);
}

Result<void> CustomFields::Delete(std::int64_t id) {
    if (auto r = store_.Delete(id); !r) return r;
    // The new analysis marks the readers of the deleted field.
    dependencies_.FieldMeaningsChanged();
    return {};
}

ValueSaved CustomFields::SaveValue(PartID pid, std::int64_t fieldID, const Variant& value, bool noHistory,
                                   const QELJob* job) {
    auto store = store_.GetValueStore(fieldID);
    if (!store) return {false, std::move(store).error()};
    auto saved = (*store)->SaveValue(pid, value);
    if (!saved) return {false, std::move(saved).error()};
    if (!saved->changed) return {};
    if (!noHistory && job && pid > 0) {
        auto id = partIDs_.IDByPID(pid);
        if (!id) return {false, std::move(id).error()};
        if (auto h = history_.Add(*id, fieldID, saved->oldValue, saved->newValue, job->UserNameForHistory,
                                  job->ConnectionName);
            !h) {
            return {true, std::move(h).error()};
        }
    }
    dependencies_.EntityDataChanged(entityID_, pid);
    return {true, {}};
}

}  // namespace qelserver::events::engine::customfields
