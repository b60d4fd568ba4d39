// timingpointrules: the timing-point rules as the engine holds them. TimingPointRules offers the rule
// table of the in-memory tables unchanged and keeps the rules in step with their timing points: it
// listens to TimingPointDeleted and then TimingPointRenamed and hands both to the table. It is no
// entity of the graph; saving or deleting a rule marks nothing changed.
//
//   TimingPointRules rules(memdb.TimingPointRules(), graph);
//   auto hit = rules.GetFirstMatchingRules(rawData);   // Result<Ref<TimingPointRule>>; empty: none
//   if (hit && *hit) rawData.TimingPoint = (*hit)->TimingPoint;
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/memdb/results/timingpointrules/timingpointrules.h"

namespace qelserver::events::engine::results::timingpointrules {

using dependencies::Dependencies;
using eventmodel::TimingPointRule;
using lib::log::errors::Result;
using memdb::results::timingpointrules::Ref;
using Table = memdb::results::timingpointrules::TimingPointRules;

class TimingPointRules final : public dependencies::ListenerTimingPointDeleted,
                               public dependencies::ListenerTimingPointRenamed {
public:
    // Wraps the table and listens to TimingPointDeleted, then TimingPointRenamed. Table and graph must
    // outlive the wrapper.
    TimingPointRules(Table& table, Dependencies& graph);
    // Takes the listeners out of the graph.
    ~TimingPointRules() override;
    TimingPointRules(const TimingPointRules&) = delete;
    TimingPointRules& operator=(const TimingPointRules&) = delete;

    // ---- passed through to the table ----

    // Returns all rules in the order they are tried.
    Result<std::vector<Ref<TimingPointRule>>> Get() { return table_.Get(); }
    // Returns the rule with that ID; -404 "timing point rule <id> not found" when missing.
    Result<Ref<TimingPointRule>> GetByID(std::int64_t id) { return table_.GetByID(id); }
    // Returns the first rule in order matching the read, an empty Ref when none does; an error only
    // when the rules cannot be loaded.
    Result<Ref<TimingPointRule>> GetFirstMatchingRules(const eventmodel::RawData& rd) {
        return table_.GetFirstMatchingRules(rd);
    }
    // Saves the rule (ID 0: new; OrderPos 0 or less: after the last) and returns its ID.
    Result<std::int64_t> InsertChange(const TimingPointRule& rule) { return table_.InsertChange(rule); }
    // Deletes the rule; -400 "timing point rule <id> not found" when missing.
    Result<void> Delete(std::int64_t id) { return table_.Delete(id); }
    // The rules of the timing point (any letter case) are deleted / take the new name; the first error
    // stops and is returned.
    Result<void> OnTimingPointDeleted(std::string_view name) override { return table_.OnTimingPointDeleted(name); }
    Result<void> OnTimingPointRenamed(std::string_view oldName, std::string_view newName) override {
        return table_.OnTimingPointRenamed(oldName, newName);
    }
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
    Table& table_;
    Dependencies& graph_;
};

}  // namespace qelserver::events::engine::results::timingpointrules
