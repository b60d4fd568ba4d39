#include "qelserver/pkg/events/engine/rawdata/rawdatastore/rawdatastore.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/rawdata/rawdatastore/internal/window.h"

namespace qelserver::events::engine::rawdata::rawdatastore {

namespace {

using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;
using eventmodel::variant::Variant;
using internal::Reads;
using internal::SatAdd;
using internal::Window;

// Room made beyond a new handle, so that the handles after it need no growth.
constexpr std::size_t kGrowBeyond = 1024;

void insertSorted(SortedMemRawData& list, MemRawData rd) {
    // Reads mostly arrive in time order: the walk back from the end is short.
    auto pos = list.end();
    while (pos != list.begin() && rd.Time < std::prev(pos)->Time) --pos;
    list.insert(pos, rd);
}

bool removeFirstAt(SortedMemRawData& list, Decimal time) {
    auto it = std::find_if(list.begin(), list.end(), [time](const MemRawData& r) { return r.Time == time; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

Variant decimalOrEmpty(const std::optional<Decimal>& d) { return d ? RDecimal(*d) : Variant(); }

// The value less by, or empty.
Variant minus(const std::optional<Decimal>& d, Decimal by) { return d ? RDecimal(*d - by) : Variant(); }

// The i-th entry of an input list; 0 where the list is shorter.
template <class T>
T at(std::span<const T> values, std::size_t i) noexcept {
    return i < values.size() ? values[i] : T{};
}

// The per-participant values of one row of a Calc… operation.
struct Row {
    Decimal t0, minLap;
    std::int64_t laps;
    Limit limit;
    Decimal shift;  // t0 with subtract-T0, else 0: what makes a time relative
    Decimal fromT0() const noexcept { return SatAdd(t0, minLap); }
};

}  // namespace

MemRawData FromReduced(const eventmodel::RawDataReduced& row) noexcept {
    return MemRawData{
        .Time = row.Time,
        .RSSI = static_cast<std::int8_t>(std::clamp<std::int64_t>(row.RSSI, INT8_MIN, INT8_MAX)),
        .IsManual = row.Result == eventmodel::RawData::kManualResult,
    };
}

RawDataStore::RawDataStore(dependencies::Dependencies* graph, std::string_view timingPoint) : graph_(graph) {
    if (graph_ == nullptr) return;
    entityID_ = graph_->RegisterEntity("RawData_" + std::string(timingPoint), "", *this);
    entityIDMarkers_ = graph_->RegisterEntity("Marker_" + std::string(timingPoint), "", *this);
}

RawDataStore::~RawDataStore() {
    if (graph_ == nullptr) return;
    graph_->UnregisterEntity(entityIDMarkers_);
    graph_->UnregisterEntity(entityID_);
}

std::unique_ptr<RawDataStore> NewRawDataStore(dependencies::Dependencies* graph, std::string_view timingPoint) {
    return std::make_unique<RawDataStore>(graph, timingPoint);
}

// ---- changes ----

void RawDataStore::addUnlocked(PartID pid, MemRawData rd) {
    if (pid < 0) return;
    const auto index = static_cast<std::size_t>(pid);
    if (index >= items_.size()) items_.resize(index + kGrowBeyond);
    insertSorted(items_[index], rd);
}

void RawDataStore::AddInitial(PartID pid, Decimal time, std::int8_t rssi, bool isManual) {
    addUnlocked(pid, {time, rssi, isManual});
}

void RawDataStore::Add(PartID pid, Decimal time, std::int8_t rssi, bool isManual) {
    if (pid < 0) return;
    std::unique_lock lock(mux_);
    addUnlocked(pid, {time, rssi, isManual});
}

void RawDataStore::AddMarkerInitial(Decimal time, std::int8_t rssi, bool isManual) {
    insertSorted(markers_, {time, rssi, isManual});
}

void RawDataStore::AddMarker(Decimal time, std::int8_t rssi, bool isManual) {
    std::unique_lock lock(mux_);
    insertSorted(markers_, {time, rssi, isManual});
}

void RawDataStore::Clear() {
    std::unique_lock lock(mux_);
    for (auto& list : items_) list.clear();
    markers_.clear();
}

void RawDataStore::Remove(PartID pid) {
    std::unique_lock lock(mux_);
    if (pid >= 0 && static_cast<std::size_t>(pid) < items_.size()) items_[static_cast<std::size_t>(pid)].clear();
}

bool RawDataStore::RemoveTime(PartID pid, Decimal time) {
    std::unique_lock lock(mux_);
    if (pid < 0 || static_cast<std::size_t>(pid) >= items_.size()) return false;
    return removeFirstAt(items_[static_cast<std::size_t>(pid)], time);
}

bool RawDataStore::RemoveMarker(Decimal time) {
    std::unique_lock lock(mux_);
    return removeFirstAt(markers_, time);
}

bool RawDataStore::Swap(PartID a, PartID b) {
    if (a < 0 || b < 0) return false;
    std::unique_lock lock(mux_);
    const auto ia = static_cast<std::size_t>(a), ib = static_cast<std::size_t>(b);
    const std::size_t top = std::max(ia, ib);
    if (ia >= items_.size() && ib >= items_.size()) return false;
    if (top >= items_.size()) items_.resize(top + 1);
    std::swap(items_[ia], items_[ib]);
    return true;
}

std::int64_t RawDataStore::Count() const {
    std::shared_lock lock(mux_);
    std::size_t n = 0;
    for (const auto& list : items_) n += list.size();
    return static_cast<std::int64_t>(n);
}

// ---- queries on one participant or on the markers ----

std::span<const MemRawData> RawDataStore::reads(PartID pid) const noexcept {
    if (pid < 0 || static_cast<std::size_t>(pid) >= items_.size()) return {};
    return items_[static_cast<std::size_t>(pid)];
}

namespace {

std::optional<MemRawData> firstOf(Reads w) { return w.empty() ? std::nullopt : std::optional(w.front()); }
std::optional<MemRawData> lastOf(Reads w) { return w.empty() ? std::nullopt : std::optional(w.back()); }
std::optional<Decimal> firstTime(Reads w) { return w.empty() ? std::nullopt : std::optional(w.front().Time); }
std::optional<Decimal> lastTime(Reads w) { return w.empty() ? std::nullopt : std::optional(w.back().Time); }

std::optional<MemRawData> strongest(Reads w) {
    if (w.empty()) return std::nullopt;
    const MemRawData* best = &w.front();
    for (const MemRawData& r : w) {
        if (r.RSSI > best->RSSI) best = &r;
    }
    return *best;
}

std::optional<Decimal> closest(Reads w, Decimal target) {
    if (w.empty()) return std::nullopt;
    // Unsigned: a distance between two 64-bit times can exceed the signed range.
    auto distance = [target](Decimal t) {
        const auto a = static_cast<std::uint64_t>(t.Raw()), b = static_cast<std::uint64_t>(target.Raw());
        return t >= target ? a - b : b - a;
    };
    Decimal best = w.front().Time;
    std::uint64_t bestDistance = distance(best);
    for (const MemRawData& r : w) {
        if (const std::uint64_t d = distance(r.Time); d < bestDistance) best = r.Time, bestDistance = d;
    }
    return best;
}

}  // namespace

void RawDataStore::Reader::Prefetch(PartID pid) const noexcept {
    const Reads rs = store_.reads(pid);
    // The lines a search through the list touches first: its middle, then its start.
    if (!rs.empty()) {
        __builtin_prefetch(rs.data() + rs.size() / 2);
        __builtin_prefetch(rs.data());
    }
}

// The first and the last read of the window with one search each: the ends of Window's range.
std::optional<MemRawData> RawDataStore::Reader::Min(PartID pid, Decimal from, Decimal until, Limit limit) const {
    const Reads rs = store_.reads(pid);
    const std::size_t begin = internal::FirstAtOrAfter(rs, from);
    if (begin == rs.size() || rs[begin].Time >= internal::UpperBound(rs, until, limit)) return std::nullopt;
    return rs[begin];
}

std::optional<MemRawData> RawDataStore::Reader::Max(PartID pid, Decimal from, Decimal until, Limit limit) const {
    const Reads rs = store_.reads(pid);
    const std::size_t end = internal::FirstAtOrAfter(rs, internal::UpperBound(rs, until, limit));
    if (end == 0 || rs[end - 1].Time < from) return std::nullopt;
    return rs[end - 1];
}

std::optional<MemRawData> RawDataStore::Reader::MinMarker(Decimal from, Decimal until, Limit limit) const {
    return firstOf(Window(store_.markers_, from, until, limit));
}

std::optional<MemRawData> RawDataStore::Reader::MaxMarker(Decimal from, Decimal until, Limit limit) const {
    return lastOf(Window(store_.markers_, from, until, limit));
}

std::optional<MemRawData> RawDataStore::Reader::MaxRSSI(PartID pid, Decimal from, Decimal until, Limit limit) const {
    return strongest(Window(store_.reads(pid), from, until, limit));
}

std::optional<Decimal> RawDataStore::Reader::ClosestTo(PartID pid, Decimal from, Decimal until, Limit limit,
                                                       Decimal target) const {
    return closest(Window(store_.reads(pid), from, until, limit), target);
}

std::optional<Decimal> RawDataStore::Reader::NthRead(PartID pid, std::int64_t n, Decimal from, Decimal until,
                                                     Limit limit, Decimal minLap) const {
    return internal::NthCounted(Window(store_.reads(pid), from, until, limit), n, minLap);
}

std::optional<Decimal> RawDataStore::Reader::LapNth(PartID pid, std::int64_t n, Decimal from, Decimal until,
                                                    Limit limit, Decimal minLap) const {
    return internal::NthLap(Window(store_.reads(pid), from, until, limit), n, minLap);
}

std::optional<MemRawData> RawDataStore::Min(PartID pid, Decimal from, Decimal until, Limit limit) const {
    return Read([&](const Reader& rd) { return rd.Min(pid, from, until, limit); });
}

std::optional<MemRawData> RawDataStore::Max(PartID pid, Decimal from, Decimal until, Limit limit) const {
    return Read([&](const Reader& rd) { return rd.Max(pid, from, until, limit); });
}

std::optional<MemRawData> RawDataStore::MinMarker(Decimal from, Decimal until, Limit limit) const {
    return Read([&](const Reader& rd) { return rd.MinMarker(from, until, limit); });
}

std::optional<MemRawData> RawDataStore::MaxMarker(Decimal from, Decimal until, Limit limit) const {
    return Read([&](const Reader& rd) { return rd.MaxMarker(from, until, limit); });
}

std::optional<MemRawData> RawDataStore::MaxRSSI(PartID pid, Decimal from, Decimal until, Limit limit) const {
    return Read([&](const Reader& rd) { return rd.MaxRSSI(pid, from, until, limit); });
}

std::optional<Decimal> RawDataStore::ClosestTo(PartID pid, Decimal from, Decimal until, Limit limit,
                                               Decimal target) const {
    return Read([&](const Reader& rd) { return rd.ClosestTo(pid, from, until, limit, target); });
}

std::optional<Decimal> RawDataStore::NthRead(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit,
                                             Decimal minLap) const {
    return Read([&](const Reader& rd) { return rd.NthRead(pid, n, from, until, limit, minLap); });
}

std::optional<Decimal> RawDataStore::ChipTime(PartID pid, std::int64_t n, Decimal from, Limit limit,
                                              Decimal minLap) const {
    std::shared_lock lock(mux_);
    return internal::Chip(reads(pid), n, from, limit, minLap);
}

std::int64_t RawDataStore::LapCount(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit,
                                    Decimal minLap) const {
    std::shared_lock lock(mux_);
    return internal::ForCounted(Window(reads(pid), from, until, limit), n, minLap, [](Decimal) {});
}

std::optional<Decimal> RawDataStore::LapMin(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit,
                                            Decimal minLap, Decimal start) const {
    std::shared_lock lock(mux_);
    return internal::Laps(Window(reads(pid), from, until, limit), n, minLap, start).Min();
}

std::optional<Decimal> RawDataStore::LapMax(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit,
                                            Decimal minLap, Decimal start) const {
    std::shared_lock lock(mux_);
    return internal::Laps(Window(reads(pid), from, until, limit), n, minLap, start).Max();
}

std::optional<Decimal> RawDataStore::LapLast(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit,
                                             Decimal minLap, Decimal start) const {
    std::shared_lock lock(mux_);
    return internal::Laps(Window(reads(pid), from, until, limit), n, minLap, start).Last();
}

std::optional<Decimal> RawDataStore::LapSum(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit,
                                            Decimal minLap, Decimal start) const {
    std::shared_lock lock(mux_);
    return internal::Laps(Window(reads(pid), from, until, limit), n, minLap, start).Sum();
}

std::optional<Decimal> RawDataStore::LapAvg(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit,
                                            Decimal minLap, Decimal start) const {
    std::shared_lock lock(mux_);
    return internal::Laps(Window(reads(pid), from, until, limit), n, minLap, start).Avg();
}

std::optional<Decimal> RawDataStore::LapNth(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit,
                                            Decimal minLap) const {
    return Read([&](const Reader& rd) { return rd.LapNth(pid, n, from, until, limit, minLap); });
}

std::span<const MemRawData> RawDataStore::Reader::GetEntries(PartID pid, Decimal from, Limit limit) const {
    return Window(store_.reads(pid), from, kNoUntil, limit);
}

SortedMemRawData RawDataStore::GetEntries(PartID pid, Decimal from, Limit limit) const {
    std::shared_lock lock(mux_);
    const Reads w = Window(reads(pid), from, kNoUntil, limit);
    return SortedMemRawData(w.begin(), w.end());
}

SortedMemRawData RawDataStore::GetMarker(Decimal from, Limit limit) const {
    std::shared_lock lock(mux_);
    const Reads w = Window(markers_, from, kNoUntil, limit);
    return SortedMemRawData(w.begin(), w.end());
}

// ---- queries on a participant list ----

template <class PerRow>
VariantListPtr RawDataStore::calc(const PartIDList& pids, const CalcInputs& in, PerRow perRow) const {
    auto out = eventmodel::variant::lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    auto& values = out->Values();
    std::shared_lock lock(mux_);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const Row row{.t0 = at(in.t0, i),
                      .minLap = at(in.minLap, i),
                      .laps = at(in.laps, i),
                      .limit = Limit{at(in.limit, i), in.limitMode},
                      .shift = in.subtractT0 ? at(in.t0, i) : Decimal{}};
        values[i] = perRow(reads(pids[i]), row);
    }
    return out;
}

VariantListPtr RawDataStore::CalcStart(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in,
                [](Reads rs, const Row& r) { return minus(lastTime(Window(rs, r.t0, r.fromT0(), r.limit)), r.shift); });
}

VariantListPtr RawDataStore::CalcFinish(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in, [](Reads rs, const Row& r) {
        return minus(internal::NthCounted(Window(rs, r.fromT0(), kNoUntil, r.limit), r.laps, r.minLap), r.shift);
    });
}

VariantListPtr RawDataStore::CalcChip(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in, [](Reads rs, const Row& r) {
        return decimalOrEmpty(internal::Chip(rs, r.laps, r.t0, r.limit, r.minLap));
    });
}

VariantListPtr RawDataStore::CalcFirst(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in,
                [](Reads rs, const Row& r) { return minus(firstTime(Window(rs, r.t0, kNoUntil, r.limit)), r.shift); });
}

VariantListPtr RawDataStore::CalcLast(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in,
                [](Reads rs, const Row& r) { return minus(lastTime(Window(rs, r.t0, kNoUntil, r.limit)), r.shift); });
}

namespace {

internal::LapStats lapsFromT0(Reads rs, const Row& r) {
    return internal::Laps(Window(rs, r.fromT0(), kNoUntil, r.limit), r.laps, r.minLap, r.t0);
}

}  // namespace

VariantListPtr RawDataStore::CalcSum(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in, [](Reads rs, const Row& r) { return decimalOrEmpty(lapsFromT0(rs, r).Sum()); });
}

VariantListPtr RawDataStore::CalcCount(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in, [](Reads rs, const Row& r) {
        return RInt(internal::ForCounted(Window(rs, r.fromT0(), kNoUntil, r.limit), r.laps, r.minLap, [](Decimal) {}));
    });
}

VariantListPtr RawDataStore::CalcLastLap(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in, [](Reads rs, const Row& r) { return decimalOrEmpty(lapsFromT0(rs, r).Last()); });
}

VariantListPtr RawDataStore::CalcMinLap(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in, [](Reads rs, const Row& r) { return decimalOrEmpty(lapsFromT0(rs, r).Min()); });
}

VariantListPtr RawDataStore::CalcAvgLap(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in, [](Reads rs, const Row& r) { return decimalOrEmpty(lapsFromT0(rs, r).Avg()); });
}

VariantListPtr RawDataStore::CalcMaxLap(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in, [](Reads rs, const Row& r) { return decimalOrEmpty(lapsFromT0(rs, r).Max()); });
}

VariantListPtr RawDataStore::CalcLap1MT0(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in, [](Reads rs, const Row& r) {
        if (r.laps < 1) return Variant();
        return minus(internal::NthLap(Window(rs, r.fromT0(), kNoUntil, r.limit), 1, r.minLap), r.t0);
    });
}

VariantListPtr RawDataStore::CalcAfterLastLap(const PartIDList& pids, const CalcInputs& in) const {
    // The sum is relative to T0 already; without subtract-T0 it becomes the time of day again.
    return calc(pids, in, [](Reads rs, const Row& r) { return minus(lapsFromT0(rs, r).Sum(), r.shift - r.t0); });
}

VariantListPtr RawDataStore::CalcLap1Net(const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in,
                [](Reads rs, const Row& r) { return decimalOrEmpty(internal::Chip(rs, 1, r.t0, r.limit, r.minLap)); });
}

VariantListPtr RawDataStore::CalcLapNo(std::int64_t k, const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in, [k](Reads rs, const Row& r) {
        if (r.laps < k) return Variant();
        // Only the first lap is a time of day; later laps are durations.
        return minus(internal::NthLap(Window(rs, r.fromT0(), kNoUntil, r.limit), k, r.minLap),
                     k == 1 ? r.shift : Decimal{});
    });
}

VariantListPtr RawDataStore::CalcReadNo(std::int64_t k, const PartIDList& pids, const CalcInputs& in) const {
    return calc(pids, in, [k](Reads rs, const Row& r) {
        if (r.laps < k) return Variant();
        return minus(internal::NthCounted(Window(rs, r.fromT0(), kNoUntil, r.limit), k, r.minLap), r.shift);
    });
}

}  // namespace qelserver::events::engine::rawdata::rawdatastore
