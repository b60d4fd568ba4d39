#include "qelserver/pkg/events/engine/vouchers/vouchers.h"

#include <utility>

namespace qelserver::events::engine::vouchers {

Vouchers::Vouchers(Store& store, Dependencies& graph)
    : TableAccess(store), dependencies_(graph), entityID_(graph.RegisterEntity("Vouchers", "", *this)) {}

Vouchers::~Vouchers() { dependencies_.UnregisterEntity(entityID_); }

void Vouchers::changed(bool any) {
    if (!any) return;
    version_.fetch_add(1, std::memory_order_acq_rel);
    dependencies_.EntityDataChanged(entityID_, 0);
}

Result<std::vector<std::int64_t>> Vouchers::InsertChange(const std::vector<Voucher>& records) {
    std::vector<std::int64_t> ids;
    ids.reserve(records.size());
    for (const auto& record : records) {
        auto id = store_.InsertChange(record);
        if (!id) {
            // The records before this one are in the file and the table: their readers must know.
            changed(!ids.empty());
            return std::unexpected(std::move(id).error());
        }
        ids.push_back(*id);
    }
    changed(true);
    return ids;
}

Result<void> Vouchers::Delete(const std::vector<std::int64_t>& ids) {
    bool any = false;
    for (const std::int64_t id : ids) {
        if (auto r = store_.Delete(id); !r) {
            changed(any);
            return r;
        }
        any = true;
    }
    changed(true);
    return {};
}

}  // namespace qelserver::events::engine::vouchers
