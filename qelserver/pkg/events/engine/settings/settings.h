// settings: the event settings as the engine holds them. Settings wraps the settings store of the
// in-memory tables and makes it one entity of the dependency graph: SaveValue and Delete mark it
// changed for all participants and tell the SettingChanged listeners which setting changed; every other
// operation passes straight through to the store. The store's own handlers for results and contests
// that are deleted or renumbered are registered as listeners, so a result's or contest's settings follow
// it (without SettingChanged: those moves are no changes of meaning).
//
//   Settings st(store, &graph);                          // entity "Settings", four store listeners
//   auto changed = st.SaveValue("Collation", RString("Swedish"), 0, 0);   // marks, fires, true
//   if (!changed) return std::unexpected(changed.error());
//   registry.SetSettings(&st);                           // the field engine reads collator and layout
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::engine::settings {

using dependencies::Dependencies;
using eventmodel::variant::Variant;
using lib::log::errors::Result;
using Store = memdb::settings::Settings;

class Settings final : public fields::Settings,
                       public dependencies::dependency::SourceEntity,
                       public dependencies::ListenerResultDeleted,
                       public dependencies::ListenerResultIDChanged,
                       public dependencies::ListenerContestDeleted,
                       public dependencies::ListenerContestIDChanged,
                       public tableaccess::TableAccess<Store> {
public:
    // Wraps the store and registers it in the graph as "Settings", with the store's four listeners
    // (result deleted, result ID changed, contest deleted, contest ID changed, in this order). A null
    // graph (only in tests) registers nothing. Store and graph must outlive the wrapper.
    Settings(Store& store, Dependencies* graph);
    // Takes the listeners and the entity out of the graph.
    ~Settings() override;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Saves the value in the store; returns whether it changed. A change marks the entity changed for
    // all participants and fires SettingChanged with the foreign ID (-resultID, else contestID, else 0).
    // A store error is returned with nothing marked; a listener's error is returned though the value
    // stays saved and marked.
    Result<bool> SaveValue(std::string_view name, const Variant& value, std::int64_t resultID, std::int64_t contestID);
    // Deletes the setting in the store ("setting not found", -400, when there is none), then marks and
    // fires as SaveValue; returns the store's or the first listener's error.
    Result<void> Delete(std::string_view name, std::int64_t resultID, std::int64_t contestID);

    // ---- passed through to the store ----

    Result<Variant> GetValue(std::string_view name) { return store_.GetValue(name); }
    Result<Variant> GetValueExt(std::string_view name, std::int64_t resultID, std::int64_t contestID) {
        return store_.GetValueExt(name, resultID, contestID);
    }
    Result<std::optional<memdb::settings::LongText>> GetLongText(std::string_view name, std::int64_t resultID,
                                                                 std::int64_t contestID) {
        return store_.GetLongText(name, resultID, contestID);
    }
    Variant GetValueNoError(std::string_view name) { return store_.GetValueNoError(name); }
    Result<std::vector<std::string>> NamesByPrefix(std::string_view prefix) { return store_.NamesByPrefix(prefix); }
    Result<std::vector<std::string>> ExternalSettingsVersionIDs() { return store_.ExternalSettingsVersionIDs(); }
    std::string EventID() const { return store_.EventID(); }
    Result<void> EventIDUpdate(std::string_view eventID) { return store_.EventIDUpdate(eventID); }
    eventmodel::collate::Collator GetCollator() const override { return store_.GetCollator(); }
    std::string LayoutDateFormat() const override { return store_.LayoutDateFormat(); }
    std::string CheckCellPhone(std::string_view text) { return store_.CheckCellPhone(text); }
    eventmodel::zone::Location TimeZone() { return store_.TimeZone(); }
    std::int32_t UTCOffset() { return store_.UTCOffset(); }
    std::int32_t UTCOffsetAtLocal(std::int64_t localSeconds) { return store_.UTCOffsetAtLocal(localSeconds); }
    Result<void> OnResultDeleted(std::int64_t resultID) override { return store_.OnResultDeleted(resultID); }
    Result<void> OnResultIDChanged(std::int64_t oldID, std::int64_t newID) override {
        return store_.OnResultIDChanged(oldID, newID);
    }
    Result<void> OnContestDeleted(std::int64_t contestID) override { return store_.OnContestDeleted(contestID); }
    Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID) override {
        return store_.OnContestIDChanged(oldID, newID);
    }
    // Returns the store itself, for what the list above leaves out.

    // ---- as a graph entity: a source that reads nothing ----

    // Returns the ID the settings are registered under (-1 without a graph).
    std::int64_t EntityID() const noexcept { return entityID_; }

private:
    // Marks the entity changed for all and fires SettingChanged.
    Result<void> changed(std::string_view name, std::int64_t resultID, std::int64_t contestID);

    Dependencies* dependencies_;
    std::int64_t entityID_ = -1;
};

}  // namespace qelserver::events::engine::settings
