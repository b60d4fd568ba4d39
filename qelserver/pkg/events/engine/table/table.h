// table: the value table as the engine holds it. Table wraps the value-table store of the in-memory
// tables and makes it one entity of the dependency graph, so that every value read through the
// expression function "Table" is recalculated for all participants when the table is saved; reads pass
// straight through to the store.
//
//   auto table = NewTable(store, graph);                   // entity "Table"
//   if (auto r = table->SaveTable(rows); !r) return r;     // readers of the table pending for all
//   dep.AddEntity(table->EntityID());                      // in a field that reads it
//   auto values = table->GetValueMulti(keys);              // one value per participant, 0 for no row
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/memdb/table/table.h"

namespace qelserver::events::engine::table {

using dependencies::Dependencies;
using lib::log::errors::Result;
using Store = memdb::table::Table;

class Table final : public dependencies::dependency::SourceEntity, public tableaccess::TableAccess<Store> {
public:
    // Wraps the store and registers it in the graph as "Table"; both must outlive the wrapper.
    Table(Store& store, Dependencies& graph);
    // Takes the entity out of the graph.
    ~Table() override;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Replaces the whole table; on success marks it changed for all participants. Returns the store's
    // error, with nothing marked.
    Result<void> SaveTable(const std::vector<eventmodel::TableValue>& rows);

    // ---- passed through to the store ----

    // Returns one value per row asked for (key text j of row i is keys[j][i]; missing or empty: "0"):
    // the first matching row's value, as a number where it reads as one, else its text; 0 for no row.
    Store::Values GetValueMulti(std::span<const eventmodel::variant::lists::StringListPtr> keys) {
        return store_.GetValueMulti(keys);
    }
    Result<std::vector<memdb::table::Ref<eventmodel::TableValue>>> Get() { return store_.Get(); }

    // ---- as a graph entity: a source that reads nothing ----

    // Returns the ID the table is registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }

private:
    Dependencies& dependencies_;
    std::int64_t entityID_;
};

// Returns the wrapper of the event's value-table store, registered in the graph.
std::unique_ptr<Table> NewTable(Store& store, Dependencies& graph);

}  // namespace qelserver::events::engine::table
