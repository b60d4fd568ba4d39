#include "qelserver/pkg/events/engine/settings/settings.h"

#include "lib/log/log.h"

namespace qelserver::events::engine::settings {

Settings::Settings(Store& store, Dependencies* graph) : TableAccess(store), dependencies_(graph) {
    if (!dependencies_) {
        lib::log::Msg("Warning, Dependencies nil, should only happen in testing");
        return;
    }
    entityID_ = dependencies_->RegisterEntity("Settings", "", *this);
    auto& l = dependencies_->Listeners();
    l.AddResultDeletedListener(this);
    l.AddResultIDChangedListener(this);
    l.AddContestDeletedListener(this);
    l.AddContestIDChangedListener(this);
}

Settings::~Settings() {
    if (!dependencies_) return;
    auto& l = dependencies_->Listeners();
    l.RemoveResultDeletedListener(this);
    l.RemoveResultIDChangedListener(this);
    l.RemoveContestDeletedListener(this);
    l.RemoveContestIDChangedListener(this);
    dependencies_->UnregisterEntity(entityID_);
}

Result<bool> Settings::SaveValue(std::string_view name, const Variant& value, std::int64_t resultID,
                                 std::int64_t contestID) {
    auto saved = store_.SaveValue(name, value, resultID, contestID);
    if (!saved || !*saved) return saved;
    if (auto r = changed(name, resultID, contestID); !r) return std::unexpected(r.error());
    return true;
}

Result<void> Settings::Delete(std::string_view name, std::int64_t resultID, std::int64_t contestID) {
    if (auto r = store_.Delete(name, resultID, contestID); !r) return r;
    return changed(name, resultID, contestID);
}

Result<void> Settings::changed(std::string_view name, std::int64_t resultID, std::int64_t contestID) {
    if (!dependencies_) return {};
    dependencies_->EntityDataChanged(entityID_, 0);
    return dependencies_->Listeners().SettingChanged(name,
                                                     memdb::settings::CreateKey(name, resultID, contestID).foreignID);
}

}  // namespace qelserver::events::engine::settings
