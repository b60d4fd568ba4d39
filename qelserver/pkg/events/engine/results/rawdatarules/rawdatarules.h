// rawdatarules: the raw-data rules as the engine uses them. A rule gives the value of one result for
// all contests or for one contest: one read of the result's timing point (or one of its markers),
// picked by the rule's mode inside a window whose bounds are other results' times, a fixed time or
// the finish time limit, each shifted by an offset.
//
// RawDataRules keeps a cache of rule items (the stored rule with the fields of its three references
// parsed once), indexed by result; the rule of a participant is the item of the result with the
// lowest rule ID whose contest is 0 or the participant's. It is the entity "RawDataRules" of the
// graph: every change of a rule marks it changed for all participants and makes its readers collect
// their inputs again. It follows deleted and renumbered contests and results as listeners.
//
//   auto rules = NewRawDataRules(registry, graph, mdb.RawDataRules());
//   auto ids = rules->InsertChange({rule});                      // the IDs the file gave
//   auto values = rules->GetValueMulti(pids, 5, store, inputs, ignorePreStart, env);   // decimal or empty
//   rules->AddDependency(dep, 5, store.EntityIDMarkers());        // in the calculator's inputs
//
// A reference (Min, Max, Ref) of 0 or above names a result, read through the field "T" + number;
// -2 (kOffsetOnly) is the offset alone; -3 (kFinishTimeLimit) reads the field "FinishTimeLimit";
// other negative numbers are no reference. One step is 1/10000 s.
//   from (inclusive):  reference + MinOffset + one step; no time for a result: no value; -3 with an
//                      empty or 0 limit: no read qualifies; no reference: no lower bound. With
//                      ignorePreStart a bound below T0 is raised to T0.
//   until (exclusive): reference + MaxOffset; -3: limit + MaxOffset + one step; no time, an empty or
//                      0 limit or no reference: no upper bound.
//   target (mode 6):   reference + RefOffset; no time, an empty limit or no reference: no value.
// A result reference above 0 is shifted by T0 when subtractT0 is set (such times are relative to T0).
// Modes: 0 first read, 1 last, 2 N-th counted read, 3 N-th lap (lap 1 the first counted read), 4 first
// marker, 5 last marker, 6 closest to the target, 7 strongest signal; others give no value. With
// subtractT0 the value is made relative to T0, except a lap of N above 1 (a duration).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "eventmodel/timing.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/rawdata/rawdatastore/rawdatastore.h"
#include "qelserver/pkg/events/memdb/gen/locked/list.h"
#include "qelserver/pkg/events/memdb/results/rawdatarules/rawdatarules.h"

namespace qelserver::events::engine::results::rawdatarules {

using dependencies::Dependencies;
using dependencies::Dependency;
using fields::FieldPtr;
using lib::log::errors::Result;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using memdb::gen::PartIDList;
using memdb::gen::locked::Ref;
using rawdata::rawdatastore::CalcInputs;
using rawdata::rawdatastore::RawDataStore;
using Store = memdb::results::rawdatarules::RawDataRules;
namespace lists = eventmodel::variant::lists;

// A rule item of the cache: the stored rule and the parsed fields of its references (null where a
// reference has no field or the registry knows none). Never changed once made.
struct RawDataRule : eventmodel::RawDataRule {
    FieldPtr fieldMin;
    FieldPtr fieldMax;
    FieldPtr fieldRef;
};

class RawDataRules final : public dependencies::dependency::SourceEntity,
                           public dependencies::ListenerContestIDChanged,
                           public dependencies::ListenerContestDeleted,
                           public dependencies::ListenerResultIDChanged,
                           public dependencies::ListenerResultDeleted {
public:
    // How long an unused cache stays.
    static constexpr std::chrono::seconds kCacheTTL{600};

    // The part over the rules table: registers "RawDataRules" (empty label) and its listeners (contest
    // ID changed, contest deleted, result ID changed, result deleted, in this order). The cache is
    // empty until first used. All arguments must outlive the part.
    RawDataRules(fields::Fields& fields, Dependencies& graph, Store& store,
                 const memdb::gen::locked::Clock& clock = memdb::gen::locked::CoarseClock());
    // Takes the listeners and the entity out of the graph.
    ~RawDataRules() override;
    RawDataRules(const RawDataRules&) = delete;
    RawDataRules& operator=(const RawDataRules&) = delete;

    // Returns one value per entry of pids: the decimal time the participant's rule of the result takes
    // from store, or empty (no rule, no read, a missing bound). in gives per participant T0, the limit
    // time and the minimum lap time (missing entries read as 0; laps is not used), the limit mode and
    // subtractT0. A cache that cannot be loaded is logged ("could not get raw data rules") and gives
    // empty values.
    lists::VariantListPtr GetValueMulti(const PartIDList& pids, std::int64_t resultID, const RawDataStore& store,
                                        const CalcInputs& in, bool ignorePreStart, GetValueEnv* env);

    // Stores the rules (all or, on error, none; new rules have ID 0) and returns their IDs in the order
    // given; then refreshes their cache items and marks the rules changed. The table's error leaves
    // cache and graph alone.
    Result<std::vector<std::int64_t>> InsertChange(const std::vector<eventmodel::RawDataRule>& rules);
    // Deletes the rule; a missing ID is "raw data rule <id> not found" (-400). Then as InsertChange.
    Result<void> Delete(std::int64_t id);

    // Adds the inputs of a result with rules to dep: this part, the inputs of every reference field of
    // the result's rules and, for a rule of mode 4 or 5, markersEntityID (each once).
    void AddDependency(Dependency& dep, std::int64_t resultID, std::int64_t markersEntityID);

    // Drops the cache when it has been idle for kCacheTTL.
    void ReduceMem() { items_.ReduceMem(); }

    // ---- listeners: the table follows, then the cache; the rules are marked changed ----

    Result<void> OnContestDeleted(std::int64_t contestID) override;
    Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID) override;
    Result<void> OnResultDeleted(std::int64_t resultID) override;
    Result<void> OnResultIDChanged(std::int64_t oldID, std::int64_t newID) override;

    // ---- passed through to the rules table (the stored rules, not the cache) ----

    Result<std::vector<Ref<eventmodel::RawDataRule>>> Get() { return store_.Get(); }
    Result<Ref<eventmodel::RawDataRule>> GetByID(std::int64_t id) { return store_.GetByID(id); }
    bool IsLoaded() const noexcept { return store_.IsLoaded(); }
    template <class F>
    auto Read(F&& fn) {
        return store_.Read(std::forward<F>(fn));
    }
    template <class F>
    auto Write(F&& fn) {
        return store_.Write(std::forward<F>(fn));
    }
    void AddKey(std::shared_ptr<memdb::gen::locked::ListKey<eventmodel::RawDataRule>> key) {
        store_.AddKey(std::move(key));
    }
    template <class Sorter>
    void SetSorter(Sorter&& sorter) {
        store_.SetSorter(std::forward<Sorter>(sorter));
    }

    // ---- as a graph entity: a source that reads nothing ----

    // Returns the ID the part is registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }

private:
    using Items = memdb::gen::locked::List<RawDataRule, std::int64_t>;
    using ItemsReader = memdb::gen::locked::ListReader<RawDataRule, std::int64_t>;
    using ItemsWriter = memdb::gen::locked::ListWriter<RawDataRule, std::int64_t>;

    // Returns the item of a stored rule with its reference fields parsed.
    Ref<RawDataRule> extend(const eventmodel::RawDataRule& rule);
    // Returns the field of a reference: "T" + n for n >= 0, "FinishTimeLimit" for -3, else null.
    FieldPtr getFieldByNumber(std::int64_t ref);
    // Returns the result's items in ascending rule ID; logs and returns none when the cache fails.
    std::vector<Ref<RawDataRule>> resultItems(std::int64_t resultID, GetValueEnv* env);
    // Replaces the cached items for which pred holds, or those with the given IDs, by fresh items of
    // the stored rules (removing those no longer stored); nothing while the cache is not loaded.
    template <class Pred>
    void refreshWhere(Pred&& pred);
    void refresh(const std::vector<std::int64_t>& ids);
    // Marks the rules changed for all participants and makes their readers collect their inputs again.
    void changed();

    fields::Fields& fields_;
    Dependencies& dependencies_;
    Store& store_;
    std::shared_ptr<memdb::gen::locked::IndexKey<RawDataRule, std::int64_t>> keyResult_;
    Items items_;
    std::int64_t entityID_;
};

// Returns the part over the event's rules table, registered in the graph.
std::unique_ptr<RawDataRules> NewRawDataRules(fields::Fields& fields, Dependencies& graph, Store& store);

}  // namespace qelserver::events::engine::results::rawdatarules
