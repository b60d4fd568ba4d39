// The raw-data queries and bulk changes: read from the file by filter, change the file first, then
// mirror the change into the stores and the graph.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/rawdata/internal/rows.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"

namespace qelserver::events::engine::rawdata {

namespace errors = lib::log::errors;
namespace dbmodel = database::dbmodel;
using database::Refs;

namespace {

// Rows read from the given first row to the end.
constexpr std::uint64_t kReadToEnd = 999999999;
constexpr std::int64_t kErrNoRefused = -400;

}  // namespace

std::optional<std::vector<std::int64_t>> RawData::participantIDs(const PartIDList& pids) {
    std::vector<std::int64_t> ids;
    if (pids.empty()) return ids;
    ids.reserve(pids.size());
    if (fields::FieldPtr f = fields_.GetField("ID", nullptr)) {
        auto values = f->GetValueMulti(pids, nullptr);
        for (std::int64_t i = 0; values && i < values->Len(); ++i) {
            const auto v = values->Item(i);
            if (eventmodel::variant::IsEmpty(v)) continue;
            if (const std::int64_t id = eventmodel::variant::ToInt(v); id > 0) ids.push_back(id);
        }
    } else {
        // No family knows "ID" yet: ask the participants table.
        for (PartID pid : pids)
            if (auto id = partIDs_.IDByPID(pid); id && *id > 0) ids.push_back(*id);
    }
    // Handles of no stored participant select nothing, never everyone.
    if (ids.empty()) return std::nullopt;
    return ids;
}

Result<Refs<eventmodel::RawData>> RawData::GetEntries(const PartIDList& pids, const eventmodel::RawDataFilter& filter,
                                                      std::int64_t first, std::int64_t count,
                                                      std::string_view sortKey) {
    auto ids = participantIDs(pids);
    if (!ids) return Refs<eventmodel::RawData>{};
    auto options = internal::FilterOptions(filter, *ids);
    bool reverse = false;
    if (first > 0) {
        const auto start = static_cast<std::uint64_t>(first - 1);
        options.push_back(dbmodel::RawDataOptionWithLimit(start, count < 1 ? kReadToEnd : std::uint64_t(count)));
    } else if (first == 0) {
        if (count >= 1) options.push_back(dbmodel::RawDataOptionWithLimit(0, std::uint64_t(count)));
    } else {
        // From the end: read backwards and turn the rows round afterwards.
        reverse = true;
        const std::uint64_t n = static_cast<std::uint64_t>(-(first + 1)) + 1;
        const std::uint64_t skip = count < 1 || std::uint64_t(count) >= n ? 0 : n - std::uint64_t(count);
        options.push_back(dbmodel::RawDataOptionWithLimit(skip, count < 1 ? n : std::uint64_t(count)));
    }
    options.push_back(internal::SortOption(sortKey, reverse));
    auto rows = db_.RawDataLoad(options);
    if (!rows) return std::unexpected(rows.error());
    if (reverse) std::reverse(rows->begin(), rows->end());
    return rows;
}

Result<std::int64_t> RawData::Count(const PartIDList& pids, const eventmodel::RawDataFilter& filter) {
    auto ids = participantIDs(pids);
    if (!ids) return 0;
    return db_.RawDataCount(internal::FilterOptions(filter, *ids));
}

Result<eventmodel::RawDataDistinctValues> RawData::DistinctValues() {
    eventmodel::RawDataDistinctValues out;
    auto devices = db_.RawDataDistinctDeviceIDValues();
    if (!devices) return std::unexpected(devices.error());
    out.DecoderID = std::move(*devices);
    auto orders = db_.RawDataDistinctOrderIDValues();
    if (!orders) return std::unexpected(orders.error());
    out.OrderID = std::move(*orders);
    auto battery = db_.RawDataDistinctBatteryValues();
    if (!battery) return std::unexpected(battery.error());
    out.BatteryVoltage = std::move(*battery);
    auto hits = db_.RawDataDistinctHitsValues();
    if (!hits) return std::unexpected(hits.error());
    out.Hits = std::move(*hits);
    auto rssi = db_.RawDataDistinctRSSIValues();
    if (!rssi) return std::unexpected(rssi.error());
    out.RSSI = std::move(*rssi);
    return out;
}

Result<std::int64_t> RawData::MaxID() { return db_.RawDataMaxID(); }

Result<void> RawData::Delete(const PartIDList& pids, const eventmodel::RawDataFilter& filter) {
    auto ids = participantIDs(pids);
    if (!ids) return {};
    const auto options = internal::FilterOptions(filter, *ids);
    if (auto r = options.empty() ? db_.RawDataDeleteAll() : db_.RawDataDeleteWithOptions(options); !r) return r;
    resetTimeInfoCache();
    {
        std::unique_lock lock(localMux_);
        if (!rawDataLoaded_.load(std::memory_order_relaxed)) return {};
        clearStores();
        rawDataLoaded_.store(false, std::memory_order_release);
    }
    notifyEntityDataChangedWithLock({}, 0);
    return {};
}

std::pair<std::int64_t, PartID> RawData::fileRow(RawDataStore& store, const eventmodel::RawData& row, bool add) {
    const MemRawData read = internal::ReadOf(row);
    if (const PartID pid = pidOf(row.PID); pid != 0) {
        if (add)
            store.Add(pid, read.Time, read.RSSI, read.IsManual);
        else if (!store.RemoveTime(pid, read.Time))
            return {0, 0};
        return {store.EntityID(), pid};
    }
    if (!row.Passing.IsMarker) return {0, 0};
    if (add)
        store.AddMarker(read.Time, read.RSSI, read.IsManual);
    else if (!store.RemoveMarker(read.Time))
        return {0, 0};
    return {store.EntityIDMarkers(), 0};
}

void RawData::markChanged(std::span<const std::pair<std::int64_t, PartID>> changes) {
    if (!dependencies_) return;
    for (auto [entity, pid] : changes)
        if (entity != 0) dependencies_->EntityDataChanged(entity, pid);
}

Result<void> RawData::DeleteByID(std::int64_t id) {
    auto row = db_.RawDataByID(id);
    if (!row) return std::unexpected(errors::WithErrNo(row.error(), kErrNoRefused));
    std::pair<std::int64_t, PartID> change{0, 0};
    {
        // Held across the file write, so that no fill comes between the file and the stores.
        std::shared_lock lock(localMux_);
        if (auto r = db_.RawDataDeleteByID(id); !r) return r;
        resetTimeInfoCacheOnDelete(*row);
        if (row->Invalid || !rawDataLoaded_.load(std::memory_order_relaxed) ||
            isIgnoredPassing(row->Passing.OrderID, row->TimingPoint, row->Passing.RSSI))
            return {};
        if (RawDataStore* store = getRawDataStore(row->TimingPoint)) change = fileRow(*store, *row, false);
    }
    markChanged({&change, 1});
    return {};
}

Result<void> RawData::SetInvalid(const PartIDList& pids, const eventmodel::RawDataFilter& filter, bool invalid) {
    auto rows = GetEntries(pids, filter, 0, 0, "id");
    if (!rows) return std::unexpected(rows.error());
    std::erase_if(*rows, [invalid](const auto& row) { return row->Invalid == invalid; });
    if (rows->empty()) return {};
    std::vector<std::int64_t> ids;
    ids.reserve(rows->size());
    for (const auto& row : *rows) ids.push_back(row->ID);
    std::vector<std::pair<std::int64_t, PartID>> changes;
    {
        std::shared_lock lock(localMux_);
        if (auto r = db_.RawDataBulkUpdateInvalid(ids, invalid); !r) return r;
        resetTimeInfoCache();
        if (!rawDataLoaded_.load(std::memory_order_relaxed)) return {};
        for (const auto& row : *rows) {
            if (isIgnoredPassing(row->Passing.OrderID, row->TimingPoint, row->Passing.RSSI)) continue;
            if (RawDataStore* store = getRawDataStore(row->TimingPoint))
                changes.push_back(fileRow(*store, *row, !invalid));
        }
    }
    markChanged(changes);
    return {};
}

Result<void> RawData::SetTimingPointBatch(const PartIDList& pids, const eventmodel::RawDataFilter& filter,
                                          std::string_view timingPoint) {
    auto rows = GetEntries(pids, filter, 0, 0, "id");
    if (!rows) return std::unexpected(rows.error());
    std::erase_if(*rows, [timingPoint](const auto& row) { return row->TimingPoint == timingPoint; });
    if (rows->empty()) return {};
    std::vector<std::int64_t> ids;
    ids.reserve(rows->size());
    for (const auto& row : *rows) ids.push_back(row->ID);
    const std::string target(timingPoint);
    std::vector<std::pair<std::int64_t, PartID>> changes;
    {
        std::unique_lock lock(localMux_);
        if (auto r = db_.RawDataBulkUpdateTimingPoint(ids, target); !r) return r;
        if (!rawDataLoaded_.load(std::memory_order_relaxed)) return {};
        // The target's store is made when missing, so that the moved reads stay filed.
        RawDataStore& to = addOrGetRawDataStore(target);
        for (const auto& row : *rows) {
            if (row->Invalid || isIgnoredPassing(row->Passing.OrderID, row->TimingPoint, row->Passing.RSSI)) continue;
            if (RawDataStore* from = getRawDataStore(row->TimingPoint)) changes.push_back(fileRow(*from, *row, false));
            changes.push_back(fileRow(to, *row, true));
        }
    }
    markChanged(changes);
    return {};
}

Result<void> RawData::Copy(PartID from, PartID to) {
    auto fromID = partIDs_.IDByPID(from);
    if (!fromID) return std::unexpected(fromID.error());
    auto toID = partIDs_.IDByPID(to);
    if (!toID) return std::unexpected(toID.error());
    auto rows = db_.RawDataByPID(*fromID);
    if (!rows) return std::unexpected(rows.error());
    // Equal rows of the target are stored and filed already; new ones are filed as Add files them.
    for (const auto& row : *rows) {
        eventmodel::RawData copy = *row;
        copy.PID = *toID;
        if (auto saved = saveAndFile(copy, false); !saved) return std::unexpected(saved.error());
    }
    return {};
}

Result<void> RawData::Swap(PartID a, PartID b) {
    auto idA = partIDs_.IDByPID(a);
    if (!idA) return std::unexpected(idA.error());
    auto idB = partIDs_.IDByPID(b);
    if (!idB) return std::unexpected(idB.error());
    auto rowsA = db_.RawDataByPID(*idA);
    if (!rowsA) return std::unexpected(rowsA.error());
    auto rowsB = db_.RawDataByPID(*idB);
    if (!rowsB) return std::unexpected(rowsB.error());
    {
        std::shared_lock lock(localMux_);
        for (const auto& row : *rowsA)
            if (auto r = db_.RawDataUpdatePID(row->ID, *idB); !r) return r;
        for (const auto& row : *rowsB)
            if (auto r = db_.RawDataUpdatePID(row->ID, *idA); !r) return r;
        if (!rawDataLoaded_.load(std::memory_order_relaxed)) return {};
        for (const auto& [key, store] : rawDataCache_) store->Swap(a, b);
    }
    notifyEntityDataChangedWithLock({}, a);
    notifyEntityDataChangedWithLock({}, b);
    return {};
}

}  // namespace qelserver::events::engine::rawdata
