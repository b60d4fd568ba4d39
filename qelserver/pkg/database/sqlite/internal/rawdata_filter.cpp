#include "qelserver/pkg/database/sqlite/internal/rawdata_filter.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "qelserver/pkg/database/sqlite/internal/values.h"
#include "qelserver/pkg/database/sqlite/timeform.h"

namespace qelserver::database::sqlite::internal {

namespace errors = lib::log::errors;
using dbmodel::RawDataOptions;

namespace {

// Indexed by the value of RawDataStatusFlagFilter; index 0 has no test.
constexpr std::array<std::string_view, 5> kStatusFlagConditions = {
    "",
    "((StatusFlags / 64) % 2 = 1)",
    "((StatusFlags / 8) % 8 > 0)",
    "(StatusFlags % 8 > 0)",
    "((StatusFlags / 128) % 2 = 1)",
};

// Indexed by the value of RawDataSortOrder; the columns in table order.
constexpr std::array<std::string_view, 28> kSortColumns = {
    "",          "ID",       "TimingPoint", "PID",      "Time",          "DeviceID", "DeviceName",  "Hits",
    "RSSI",      "LoopID",   "ChannelID",   "OrderID",  "WakeupCounter", "Battery",  "Temperature", "StatusFlags",
    "Result",    "Invalid",  "Transponder", "Latitude", "Longitude",     "Port",     "IsMarker",    "FileNo",
    "PassingNo", "Customer", "Received",    "UTCTime",
};

// A bound list: one "?" per element; the builder writes (1=0) for an empty one.
template <class T>
void whereInBound(Builder& b, std::string_view column, const std::vector<T>& values) {
    b.WhereIn(column, std::span<const T>(values));
}

void whereInBound(Builder& b, std::string_view column, const std::vector<dbmodel::Decimal>& values) {
    std::vector<Builder::Value> raw;
    raw.reserve(values.size());
    for (const dbmodel::Decimal& d : values) raw.emplace_back(d.Raw());
    b.WhereIn(column, std::span<const Builder::Value>(raw));
}

// The status-flag tests, OR-ed as one condition; empty when the list is empty.
std::string statusFlagGroup(const std::vector<dbmodel::RawDataStatusFlagFilter>& flags) {
    if (flags.empty()) return {};
    std::string group = "(";
    bool any = false;
    for (auto f : flags) {
        const std::string_view cond = RawDataStatusFlagCondition(f);
        if (cond.empty()) continue;
        if (any) group += " OR ";
        group += cond;
        any = true;
    }
    if (!any) return "(1=0)";  // none of the listed tests exists: no row passes
    group += ')';
    return group;
}

// The conditions of both forms, in their fixed order. `emptyNumbers` is what an empty ID, PID, loop or
// channel list gives. Returns how many criteria were set.
int applyRawDataConditions(Builder& b, const RawDataOptions& o, EmptyList emptyNumbers) {
    int n = 0;
    if (o.MinTimeFilter) ++n, b.Where("Time >= ?", {o.MinTime.Raw()});
    if (o.MaxTimeFilter) ++n, b.Where("Time <= ?", {o.MaxTime.Raw()});
    if (o.MinIDFilter) ++n, b.Where("ID >= ?", {o.MinID});
    if (o.InvalidFilter) ++n, b.Where("Invalid = ?", {std::int64_t{o.Invalid ? 1 : 0}});
    if (o.ReceivedSetFilter) ++n, b.Where("Received > ?", {std::string(kZeroTimeText)});
    if (o.MaxIDFilter) ++n, b.Where("ID <= ?", {o.MaxID});
    if (o.DeviceIDFilter) ++n, whereInBound(b, "DeviceID", o.DeviceID);
    if (o.TransponderFilter) ++n, whereInBound(b, "Transponder", o.Transponder);
    if (o.PIDFilter) ++n, b.Where(intsToWhereClause("PID", o.PID, emptyNumbers));
    if (o.TimingPointFilter) ++n, whereInBound(b, "TimingPoint", o.TimingPoint);
    if (o.ResultFilter) ++n, whereInBound(b, "Result", o.Result);
    if (o.OrderIDFilter) ++n, whereInBound(b, "OrderID", o.OrderID);
    if (o.HitsFilter) ++n, whereInBound(b, "Hits", o.Hits);
    if (o.LoopIDFilter) ++n, b.Where(bytesToWhereClause("LoopID", o.LoopID, emptyNumbers));
    if (o.ChannelIDFilter) ++n, b.Where(bytesToWhereClause("ChannelID", o.ChannelID, emptyNumbers));
    if (o.BatteryFilter) ++n, whereInBound(b, "Battery", o.Battery);
    if (o.PortFilter) ++n, whereInBound(b, "Port", o.Port);
    if (o.DeviceNameFilter) ++n, whereInBound(b, "DeviceName", o.DeviceName);
    if (o.IDFilter) ++n, b.Where(intsToWhereClause("ID", o.ID, emptyNumbers));
    if (o.RSSIFilter) ++n, whereInBound(b, "RSSI", o.RSSI);
    if (o.FileNoFilter) ++n, whereInBound(b, "FileNo", o.FileNo);
    if (o.PassingNoFilter) ++n, whereInBound(b, "PassingNo", o.PassingNo);
    if (o.IsMarkerFilter) ++n, b.Where("IsMarker = ?", {std::int64_t{o.IsMarker ? 1 : 0}});
    if (o.StatusFlagsFilter) {
        ++n;
        if (std::string group = statusFlagGroup(o.StatusFlags); !group.empty()) b.Where(group);
    }
    return n;
}

}  // namespace

std::string_view RawDataStatusFlagCondition(dbmodel::RawDataStatusFlagFilter filter) {
    const auto v = static_cast<std::int64_t>(filter);
    if (v < 0 || v >= std::int64_t(kStatusFlagConditions.size())) return {};
    return kStatusFlagConditions[std::size_t(v)];
}

std::string_view RawDataSortColumn(dbmodel::RawDataSortOrder order) {
    const auto v = static_cast<std::int64_t>(order);
    if (v < 0 || v >= std::int64_t(kSortColumns.size())) return {};
    return kSortColumns[std::size_t(v)];
}

void ApplyRawDataColumnFilterSelect(Builder& b, const RawDataOptions& o) {
    applyRawDataConditions(b, o, EmptyList::MatchesAll);
}

errors::Result<void> ApplyRawDataColumnFilterDelete(Builder& b, const RawDataOptions& o) {
    // With no criterion nothing was added to the builder.
    if (applyRawDataConditions(b, o, EmptyList::MatchesNone) == 0)
        return std::unexpected(errors::New("Not enough options for RawDataDeleteWithOptions"));
    return {};
}

errors::Result<std::string> RawDataSortTerms(const RawDataOptions& o) {
    const std::string_view dir = o.SortDirectionReverse ? "DESC" : "ASC";
    if (!o.SortOrderFilter) return fmt::format("[ID] {}", dir);
    const std::string_view column = RawDataSortColumn(o.SortOrder);
    if (column.empty())
        return std::unexpected(
            errors::New(fmt::format("unknown raw-data sort order {}", static_cast<std::int64_t>(o.SortOrder))));
    return fmt::format("[{}] {}, [ID] {}", column, dir, dir);
}

}  // namespace qelserver::database::sqlite::internal
