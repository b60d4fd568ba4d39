#include "qelserver/pkg/events/engine/table/table.h"

namespace qelserver::events::engine::table {

Table::Table(Store& store, Dependencies& graph)
    : TableAccess(store), dependencies_(graph), entityID_(graph.RegisterEntity("Table", "", *this)) {}

Table::~Table() { dependencies_.UnregisterEntity(entityID_); }

Result<void> Table::SaveTable(const std::vector<eventmodel::TableValue>& rows) {
    if (auto r = store_.SaveTable(rows); !r) return r;
    dependencies_.EntityDataChanged(entityID_, 0);
    return {};
}

std::unique_ptr<Table> NewTable(Store& store, Dependencies& graph) { return std::make_unique<Table>(store, graph); }

}  // namespace qelserver::events::engine::table
