// overwritevalues: the overwrite values as the engine holds them. OverwriteValues wraps the
// overwrite-value table of the in-memory tables and makes it the entity "OverwriteValues" of the
// dependency graph: a value set or deleted marks the entity changed for its participant (after the
// table's lock is released), so the results that list the entity recalculate that participant. The
// table's own handlers of deleted participants and of deleted or renumbered results are registered as
// listeners; they change nothing else and mark nothing. Reads pass straight through.
//
//   auto ov = NewOverwriteValues(registry, store, graph);   // entity "OverwriteValues"
//   if (auto r = ov->InsertChange(pid, 3, Decimal::FromRaw(125000)); !r) return r;   // 12.5 s
//   dep.AddEntity(ov->EntityID());                           // in every result's inputs
//   auto values = ov->Get(pids, 3);                          // one value per handle, empty for none
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/memdb/results/overwritevalues/overwritevalues.h"

namespace qelserver::events::engine::results::overwritevalues {

using dependencies::Dependencies;
using lib::log::errors::Result;
using memdb::gen::PartID;
using memdb::gen::PartIDList;
using Store = memdb::results::overwritevalues::OverwriteValues;
namespace lists = eventmodel::variant::lists;

class OverwriteValues final : public dependencies::dependency::SourceEntity,
                              public dependencies::ListenerParticipantDeleted,
                              public dependencies::ListenerResultIDChanged,
                              public dependencies::ListenerResultDeleted,
                              public tableaccess::TableAccess<Store> {
public:
    // Wraps the table and registers it in the graph as "OverwriteValues", then its three listeners
    // (participant deleted, result ID changed, result deleted, in this order). All three arguments must
    // outlive the wrapper.
    OverwriteValues(fields::Fields& fields, Store& store, Dependencies& graph);
    // Takes the listeners and the entity out of the graph.
    ~OverwriteValues() override;
    OverwriteValues(const OverwriteValues&) = delete;
    OverwriteValues& operator=(const OverwriteValues&) = delete;

    // Sets the participant's value for the result (file, then table) and marks the participant changed.
    // Returns the look-up's or the file's error, with nothing changed or marked.
    Result<void> InsertChange(PartID pid, std::int64_t resultID, eventmodel::Decimal value);
    // Deletes every value whose handle is in pids and whose result is in resultIDs (an empty list
    // matches all) and marks each deleted value's participant changed. Returns the file's error, with
    // nothing deleted or marked.
    Result<void> Delete(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs);

    // ---- passed through to the table ----

    // Returns the number of values that Delete would delete.
    Result<std::int64_t> Count(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs) {
        return store_.Count(pids, resultIDs);
    }
    // Returns one value per handle, in order: the decimal overwrite value for the result, or empty.
    Result<lists::VariantListPtr> Get(const PartIDList& pids, std::int64_t resultID) {
        return store_.Get(pids, resultID);
    }

    // ---- listeners: the table's own, marking nothing ----

    Result<void> OnParticipantDeleted(const PartIDList& pids) override { return store_.OnParticipantDeleted(pids); }
    Result<void> OnResultIDChanged(std::int64_t oldID, std::int64_t newID) override {
        return store_.OnResultIDChanged(oldID, newID);
    }
    Result<void> OnResultDeleted(std::int64_t resultID) override { return store_.OnResultDeleted(resultID); }

    // ---- as a graph entity: a source that reads nothing ----

    // Returns the ID the entity is registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }
    // Returns the event's field registry.
    fields::Fields& Fields() const noexcept { return fields_; }

private:
    fields::Fields& fields_;
    Dependencies& dependencies_;
    std::int64_t entityID_;
};

// Returns the wrapper of the event's overwrite-value table, registered in the graph.
std::unique_ptr<OverwriteValues> NewOverwriteValues(fields::Fields& fields, Store& store, Dependencies& graph);

}  // namespace qelserver::events::engine::results::overwritevalues
