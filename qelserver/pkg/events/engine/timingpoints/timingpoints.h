// timingpoints: the timing points as the engine holds them. TimingPoints wraps the timing-point table
// of the in-memory tables and makes it the source entity "TimingPoints" of the dependency graph: it
// answers the three timing switches, and its saves and deletes make the field engine parse again, the
// graph re-analyse, and the timing-point listeners fire. A change of one of the switch settings marks
// the entity changed for all participants. Reads pass straight through to the table.
//
// Listeners always get the names as stored: a rename reports the stored old name, a delete the stored
// name, whatever letter case the caller wrote, so the listeners that address file rows by name (byte
// for byte) find them.
//
//   TimingPoints tps(memdb.TimingPoints(), settingsEntity, graph);   // entity "TimingPoints"
//   if (tps.SubtractT0("Finish")) ...;                               // the point's switch, else the setting
//   auto r = tps.InsertChange("Finish", renamed);                    // FieldMeaningsChanged, Renamed, Changed
//   auto d = tps.Delete("finish");                                   // TimingPointDeleted("Finish")
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

namespace qelserver::events::engine::timingpoints {

using dependencies::Dependencies;
using eventmodel::TimingPoint;
using lib::log::errors::Result;
using Table = memdb::timingpoints::TimingPoints;

class TimingPoints final : public dependencies::dependency::SourceEntity, public dependencies::ListenerSettingChanged {
public:
    // Wraps the table, registers "TimingPoints" in the graph and listens to SettingChanged. Table,
    // settings and graph must outlive the wrapper.
    TimingPoints(Table& table, settings::Settings& settings, Dependencies& graph);
    // Takes the listener and the entity out of the graph.
    ~TimingPoints() override;
    TimingPoints(const TimingPoints&) = delete;
    TimingPoints& operator=(const TimingPoints&) = delete;

    // Return the timing point's IgnorePS / SubtractT0 switch: its own field when it is not 0 (1 yes,
    // anything else no), else (field 0 or no such point) the setting "TimingIgnorePrestart" /
    // "TimingSubstractT0".
    bool IgnorePreStart(std::string_view name);
    bool SubtractT0(std::string_view name);
    // Returns the setting "TimingIgnoreAfterFinishLimit2" (0 off, 1, 2), 0 when missing.
    std::int64_t IgnoreAfterFinishTimeLimit();

    // Creates or changes the timing point stored under oldName (empty: under the record's name). A new
    // point: FieldMeaningsChanged, TimingPointAdded. A changed one: when its stored name differs from the
    // new one byte for byte, FieldMeaningsChanged and TimingPointRenamed(stored name, new name); then
    // TimingPointChanged(stored record, saved record). Returns -400 "name must not be empty", the table's
    // error (nothing fired), or the first listener's error (the save stays).
    Result<void> InsertChange(std::string_view oldName, const TimingPoint& point);
    // Deletes the timing point of that name in any letter case, then FieldMeaningsChanged and
    // TimingPointDeleted(stored name). Returns the table's error (-400 when missing; nothing fired) or
    // the listeners' error.
    Result<void> Delete(std::string_view name);

    // Marks the entity changed for all when an event-wide switch setting changed; always succeeds.
    Result<void> OnSettingChanged(std::string_view name, std::int64_t foreignID) override;

    // Returns the ID "TimingPoints" is registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }

    // ---- passed through to the table ----

    auto Get() { return table_.Get(); }
    Result<memdb::timingpoints::Ref<TimingPoint>> GetByName(std::string_view name) { return table_.GetByName(name); }
    template <class F>
    auto Read(F&& fn) {
        return table_.Read(std::forward<F>(fn));
    }
    template <class F>
    auto Write(F&& fn) {
        return table_.Write(std::forward<F>(fn));
    }
    bool IsLoaded() const noexcept { return table_.IsLoaded(); }
    void ReduceMem() { table_.ReduceMem(); }
    template <class Key>
    void AddKey(Key&& key) {
        table_.AddKey(std::forward<Key>(key));
    }
    template <class Sorter>
    void SetSorter(Sorter&& sorter) {
        table_.SetSorter(std::forward<Sorter>(sorter));
    }
    // Returns the table itself.
    Table& GetTable() const noexcept { return table_; }

private:
    // The point's own switch when set (1 yes, other non-zero no), else the setting as a boolean.
    bool pointSwitch(std::string_view name, std::int64_t TimingPoint::*field, std::string_view setting);

    Table& table_;
    settings::Settings& settings_;
    Dependencies& graph_;
    std::int64_t entityID_ = -1;
};

}  // namespace qelserver::events::engine::timingpoints
