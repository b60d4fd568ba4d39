// rawdatastore: the reads of one timing point in memory, per participant in time order, and the
// markers (reads of the timing point that belong to no participant).
//
// The raw-data manager owns one store per timing point, fills it at load with the unlocked
// AddInitial / AddMarkerInitial and afterwards changes it through the locking operations; every
// time calculation from raw data queries it. A store is two source entities of the dependency graph,
// "RawData_<timing point>" and "Marker_<timing point>", which carry the change notices the owner raises.
//
// A query sees the reads of its window: from <= t < bound, the bound being the smaller of until and
// the limit bound (see Limit). Counted reads skip reads closer than the minimum lap time to the last
// counted one; a skipped read does not move the reference. Handles below 0 or beyond the list are
// participants without reads. One reader/writer lock guards the store; the Calc… list operations take
// it once for their whole list, so the list sees one state. It is a ReadMostlyLock (readers count on
// cache lines of their own), so tasks querying one store at once do not queue for one lock word.
//
//   RawDataStore store(&graph, "Finish");                          // "RawData_Finish", "Marker_Finish"
//   store.Add(pid, FromInt(3600), -40, false);
//   graph.EntityDataChanged(store.EntityID(), pid);                // the owner reports the change
//   auto last = store.Max(pid, FromInt(0), kNoUntil, Limit{});     // std::optional<MemRawData>
//   auto laps = store.CalcCount(pids, {.laps = laps, .t0 = t0, .minLap = minLap, .limit = ftl});
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/timing.h"
#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/memdb/gen/locked/read_mostly_lock.h"
#include "qelserver/pkg/events/memdb/gen/partid.h"

namespace qelserver::events::engine::rawdata::rawdatastore {

using eventmodel::decimal::Decimal;
using eventmodel::variant::lists::VariantListPtr;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

// The until of a query without upper bound (the largest 64-bit value).
inline constexpr Decimal kNoUntil = Decimal::FromRaw(std::numeric_limits<std::int64_t>::max());

// One read.
struct MemRawData {
    Decimal Time{};         // seconds since midnight of the event day
    std::int8_t RSSI = 0;   // signal strength
    bool IsManual = false;  // entered by hand; reported, never used in a calculation here
    friend bool operator==(const MemRawData&, const MemRawData&) = default;
};

// Reads in ascending Time; equal times in the order they were added.
using SortedMemRawData = std::vector<MemRawData>;

// Returns the read a stored row files: its time, its RSSI clamped to the 8-bit range, IsManual when
// its Result is the manual code -255.
MemRawData FromReduced(const eventmodel::RawDataReduced& row) noexcept;

// The limit of a window. time 0 or a mode other than 1 and 2: no limit bound. Mode 1: the limit time
// itself (reads at or after it are outside). Mode 2: the first read of the whole list after the limit
// time plus 1/10000 s, so that read and its equal-time twins stay inside; none when no read is after it.
struct Limit {
    Decimal time{};
    int mode = 0;
};

// The per-participant inputs of the Calc… operations, aligned with the participant list (a missing
// entry reads as 0). from T0 below means from = t0[i] + minLap[i] with no until.
struct CalcInputs {
    std::span<const std::int64_t> laps{};  // number of laps (n of the counting queries)
    std::span<const Decimal> t0{};         // the participant's T0 time
    std::span<const Decimal> minLap{};     // minimum lap time
    std::span<const Decimal> limit{};      // limit time (the finish time limit)
    int limitMode = 0;                     // one mode for the whole list
    bool subtractT0 = false;               // times relative to T0 where the operation says so
};

class RawDataStore final : public dependencies::dependency::SourceEntity {
public:
    // An empty store; with a graph, registers "RawData_" + name and "Marker_" + name (empty labels),
    // without one both IDs stay 0. The graph must outlive the store.
    RawDataStore(dependencies::Dependencies* graph, std::string_view timingPoint);
    // Takes both entities out of the graph.
    ~RawDataStore() override;
    RawDataStore(const RawDataStore&) = delete;
    RawDataStore& operator=(const RawDataStore&) = delete;

    // Returns the ID of "RawData_<timing point>" (0 without a graph).
    std::int64_t EntityID() const noexcept { return entityID_; }
    // Returns the ID of "Marker_<timing point>" (0 without a graph).
    std::int64_t EntityIDMarkers() const noexcept { return entityIDMarkers_; }

    // ---- changes ----

    // Adds a read in time order (after the reads of equal time); a handle below 0 adds nothing. The list
    // grows to handle + 1024 when the handle lies beyond it. The Initial forms take no lock: only for
    // the fill while the owner has the store to itself.
    void AddInitial(PartID pid, Decimal time, std::int8_t rssi, bool isManual);
    void Add(PartID pid, Decimal time, std::int8_t rssi, bool isManual);
    // Adds a marker in time order; the Initial form takes no lock.
    void AddMarkerInitial(Decimal time, std::int8_t rssi, bool isManual);
    void AddMarker(Decimal time, std::int8_t rssi, bool isManual);
    // Removes all reads and markers; the participant list keeps its length.
    void Clear();
    // Empties the participant's reads; a handle outside the list is ignored.
    void Remove(PartID pid);
    // Returns true when the participant's first read of exactly that time was removed.
    bool RemoveTime(PartID pid, Decimal time);
    // Returns true when the first marker of exactly that time was removed.
    bool RemoveMarker(Decimal time);
    // Exchanges the two participants' reads, growing the list to the larger handle + 1 when needed.
    // Returns false (nothing changed) when a handle is below 0 or both lie beyond the list.
    bool Swap(PartID a, PartID b);
    // Returns the number of reads of all participants (markers not counted).
    std::int64_t Count() const;

    // ---- queries on one participant or on the markers ----

    // Return the earliest / latest read of the window; none when the window is empty.
    std::optional<MemRawData> Min(PartID pid, Decimal from, Decimal until, Limit limit) const;
    std::optional<MemRawData> Max(PartID pid, Decimal from, Decimal until, Limit limit) const;
    // Return the earliest / latest marker of the window; none when it is empty.
    std::optional<MemRawData> MinMarker(Decimal from, Decimal until, Limit limit) const;
    std::optional<MemRawData> MaxMarker(Decimal from, Decimal until, Limit limit) const;
    // Returns the read of the window with the highest RSSI, the earlier one on equal RSSI.
    std::optional<MemRawData> MaxRSSI(PartID pid, Decimal from, Decimal until, Limit limit) const;
    // Returns the time of the read of the window nearest to target, the earlier one on equal distance.
    std::optional<Decimal> ClosestTo(PartID pid, Decimal from, Decimal until, Limit limit, Decimal target) const;

    // Returns the time of the n-th counted read of the window; none for n below 1 or fewer counted reads.
    std::optional<Decimal> NthRead(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit,
                                   Decimal minLap) const;
    // Returns the n-th counted read from from + minLap (no until) minus the start read (the latest read
    // in [from, from + minLap) inside the limit, else from); none without an n-th counted read.
    std::optional<Decimal> ChipTime(PartID pid, std::int64_t n, Decimal from, Limit limit, Decimal minLap) const;
    // Returns the number of counted reads of the window, at most n (n below 1: no cap).
    std::int64_t LapCount(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit, Decimal minLap) const;
    // Lap values over the first n counted reads (n below 1: all), lap 1 being counted read 1 minus start:
    // the smallest, the largest, the last, the sum (last counted read minus start) and the average (the
    // sum over the count, cut to 1/10000 s). None when no read counts.
    std::optional<Decimal> LapMin(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit, Decimal minLap,
                                  Decimal start) const;
    std::optional<Decimal> LapMax(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit, Decimal minLap,
                                  Decimal start) const;
    std::optional<Decimal> LapLast(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit, Decimal minLap,
                                   Decimal start) const;
    std::optional<Decimal> LapSum(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit, Decimal minLap,
                                  Decimal start) const;
    std::optional<Decimal> LapAvg(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit, Decimal minLap,
                                  Decimal start) const;
    // Returns the n-th lap without a start: counted read 1 itself for n = 1, else counted read n minus
    // counted read n - 1; none for n below 1 or fewer counted reads.
    std::optional<Decimal> LapNth(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit,
                                  Decimal minLap) const;

    // Return a copy of the participant's reads / of the markers with from <= t < limit bound.
    SortedMemRawData GetEntries(PartID pid, Decimal from, Limit limit) const;
    SortedMemRawData GetMarker(Decimal from, Limit limit) const;

    // ---- many single queries under one read lock ----

    // The single queries of a window above without a lock of their own, valid only inside Read's
    // callback: a caller that queries participant after participant (a rule over a participant list)
    // sees one state of the store and takes the lock once, as the Calc… operations do.
    class Reader {
    public:
        std::optional<MemRawData> Min(PartID pid, Decimal from, Decimal until, Limit limit) const;
        std::optional<MemRawData> Max(PartID pid, Decimal from, Decimal until, Limit limit) const;
        std::optional<MemRawData> MinMarker(Decimal from, Decimal until, Limit limit) const;
        std::optional<MemRawData> MaxMarker(Decimal from, Decimal until, Limit limit) const;
        std::optional<MemRawData> MaxRSSI(PartID pid, Decimal from, Decimal until, Limit limit) const;
        std::optional<Decimal> ClosestTo(PartID pid, Decimal from, Decimal until, Limit limit, Decimal target) const;
        std::optional<Decimal> NthRead(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit,
                                       Decimal minLap) const;
        std::optional<Decimal> LapNth(PartID pid, std::int64_t n, Decimal from, Decimal until, Limit limit,
                                      Decimal minLap) const;
        // Returns the participant's reads with from <= t < limit bound, valid while the callback runs.
        std::span<const MemRawData> GetEntries(PartID pid, Decimal from, Limit limit) const;
        // Asks the processor to fetch the participant's reads, for a list caller a few participants ahead.
        void Prefetch(PartID pid) const noexcept;

    private:
        friend class RawDataStore;
        explicit Reader(const RawDataStore& store) noexcept : store_(store) {}
        const RawDataStore& store_;
    };
    // Runs fn(const Reader&) under one read lock and returns what it returns.
    template <class F>
    decltype(auto) Read(F&& fn) const {
        std::shared_lock lock(mux_);
        const Reader reader(*this);
        return std::forward<F>(fn)(reader);
    }

    // ---- queries on a participant list, one value per participant, under one read lock ----
    // Each returns a decimal where a value was found and an empty value where not (CalcCount: an
    // integer for everyone). Times follow subtractT0 where the line says so; durations never do.

    // Max from t0 until t0 + minLap: the last read of the first minimum lap time (relative with subtractT0).
    VariantListPtr CalcStart(const PartIDList& pids, const CalcInputs& in) const;
    // NthRead(laps) from T0 (relative with subtractT0).
    VariantListPtr CalcFinish(const PartIDList& pids, const CalcInputs& in) const;
    // ChipTime(laps) from t0.
    VariantListPtr CalcChip(const PartIDList& pids, const CalcInputs& in) const;
    // Min / Max from t0, no until (relative with subtractT0).
    VariantListPtr CalcFirst(const PartIDList& pids, const CalcInputs& in) const;
    VariantListPtr CalcLast(const PartIDList& pids, const CalcInputs& in) const;
    // LapSum(laps) from T0, start t0.
    VariantListPtr CalcSum(const PartIDList& pids, const CalcInputs& in) const;
    // LapCount(laps) from T0, 0 included.
    VariantListPtr CalcCount(const PartIDList& pids, const CalcInputs& in) const;
    // LapLast / LapMin / LapAvg / LapMax (laps) from T0, start t0.
    VariantListPtr CalcLastLap(const PartIDList& pids, const CalcInputs& in) const;
    VariantListPtr CalcMinLap(const PartIDList& pids, const CalcInputs& in) const;
    VariantListPtr CalcAvgLap(const PartIDList& pids, const CalcInputs& in) const;
    VariantListPtr CalcMaxLap(const PartIDList& pids, const CalcInputs& in) const;
    // Empty where laps < 1, else LapNth(1) from T0 minus t0.
    VariantListPtr CalcLap1MT0(const PartIDList& pids, const CalcInputs& in) const;
    // LapSum as CalcSum; without subtractT0 plus t0 (the time of day of the last counted read).
    VariantListPtr CalcAfterLastLap(const PartIDList& pids, const CalcInputs& in) const;
    // ChipTime(1) from t0.
    VariantListPtr CalcLap1Net(const PartIDList& pids, const CalcInputs& in) const;
    // Empty where laps < k, else LapNth(k) from T0; with subtractT0 and k = 1 minus t0.
    VariantListPtr CalcLapNo(std::int64_t k, const PartIDList& pids, const CalcInputs& in) const;
    // Empty where laps < k, else NthRead(k) from T0 (relative with subtractT0).
    VariantListPtr CalcReadNo(std::int64_t k, const PartIDList& pids, const CalcInputs& in) const;

private:
    // The participant's reads, empty for a handle outside the list; the lock is held by the caller.
    std::span<const MemRawData> reads(PartID pid) const noexcept;
    void addUnlocked(PartID pid, MemRawData rd);
    template <class PerRow>
    VariantListPtr calc(const PartIDList& pids, const CalcInputs& in, PerRow perRow) const;

    dependencies::Dependencies* graph_;
    std::int64_t entityID_ = 0;
    std::int64_t entityIDMarkers_ = 0;
    mutable memdb::gen::locked::ReadMostlyLock mux_;  // guards items_ and markers_
    std::vector<SortedMemRawData> items_;             // by participant handle
    SortedMemRawData markers_;
};

// Returns a new empty store (see the constructor).
std::unique_ptr<RawDataStore> NewRawDataStore(dependencies::Dependencies* graph, std::string_view timingPoint);

}  // namespace qelserver::events::engine::rawdata::rawdatastore
