// The raw-data store over small fixtures of reads: ordering and growth, the window and its limit
// modes, counting with a minimum lap time, every query as a table, the Calc list operations, the
// handles outside the list, the entities and readers beside a writer.
#include "qelserver/pkg/events/engine/rawdata/rawdatastore/rawdatastore.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "eventmodel/variant/variant.h"

namespace qelserver::events::engine::rawdata::rawdatastore {
namespace {

using eventmodel::variant::IsEmpty;
using eventmodel::variant::Variant;

// Seconds; tenths of a millisecond where a case needs them.
Decimal S(std::int64_t s) { return eventmodel::decimal::FromInt(s); }
Decimal Raw(std::int64_t raw) { return Decimal::FromRaw(raw); }

std::vector<std::int64_t> timesOf(const SortedMemRawData& list) {
    std::vector<std::int64_t> out;
    for (const auto& r : list) out.push_back(r.Time.Raw() / Decimal::kUnit);
    return out;
}

// A store with participant 1 read at the given seconds.
std::unique_ptr<RawDataStore> storeWith(std::initializer_list<std::int64_t> seconds, PartID pid = 1) {
    auto store = NewRawDataStore(nullptr, "Finish");
    for (auto s : seconds) store->Add(pid, S(s), 0, false);
    return store;
}

TEST(RawDataStore, ReadsStaySortedAndEqualTimesKeepTheirOrder) {
    RawDataStore store(nullptr, "Finish");
    store.Add(1, S(30), 1, false);
    store.Add(1, S(10), 2, false);
    store.Add(1, S(20), 3, false);
    store.Add(1, S(10), 4, true);
    store.Add(1, S(40), 5, false);
    store.AddMarker(S(9), 0, false);
    store.AddMarker(S(3), 0, true);

    const auto reads = store.GetEntries(1, S(0), Limit{});
    EXPECT_EQ(timesOf(reads), (std::vector<std::int64_t>{10, 10, 20, 30, 40}));
    EXPECT_EQ(reads[0].RSSI, 2);
    EXPECT_EQ(reads[1].RSSI, 4);
    EXPECT_TRUE(reads[1].IsManual);
    EXPECT_EQ(timesOf(store.GetMarker(S(0), Limit{})), (std::vector<std::int64_t>{3, 9}));
    EXPECT_EQ(store.Count(), 5);  // markers are not counted
}

TEST(RawDataStore, ListGrowsBeyondTheHandleAndSwapFollowsItsLength) {
    RawDataStore store(nullptr, "Finish");
    store.Add(5, S(1), 0, false);
    store.Add(-1, S(1), 0, false);  // nothing
    EXPECT_EQ(store.Count(), 1);
    // The list is 1029 long: 1028 lies inside, 1029 beyond.
    EXPECT_TRUE(store.Swap(6, 7));
    EXPECT_TRUE(store.Swap(1028, 2000));
    EXPECT_FALSE(store.Swap(2001, 2002));
    EXPECT_FALSE(store.Swap(-1, 5));

    // Reads moved beyond the list grow it to that handle + 1.
    EXPECT_TRUE(store.Swap(5, 3000));
    EXPECT_TRUE(store.GetEntries(5, S(0), Limit{}).empty());
    EXPECT_EQ(timesOf(store.GetEntries(3000, S(0), Limit{})), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(store.Swap(3000, 2999));
    EXPECT_FALSE(store.Swap(3001, 3002));
    EXPECT_EQ(timesOf(store.GetEntries(2999, S(0), Limit{})), (std::vector<std::int64_t>{1}));
}

TEST(RawDataStore, RemovalsAndClear) {
    RawDataStore store(nullptr, "Finish");
    for (auto s : {10, 20, 20, 30}) store.Add(1, S(s), static_cast<std::int8_t>(s), false);
    store.Add(2, S(5), 0, false);
    store.AddMarker(S(7), 0, false);
    store.AddMarker(S(7), 1, false);

    EXPECT_TRUE(store.RemoveTime(1, S(20)));
    EXPECT_FALSE(store.RemoveTime(1, Raw(200001)));
    EXPECT_FALSE(store.RemoveTime(-1, S(10)));
    EXPECT_FALSE(store.RemoveTime(99999, S(10)));
    EXPECT_EQ(timesOf(store.GetEntries(1, S(0), Limit{})), (std::vector<std::int64_t>{10, 20, 30}));
    EXPECT_TRUE(store.RemoveMarker(S(7)));
    EXPECT_FALSE(store.RemoveMarker(S(8)));
    EXPECT_EQ(store.GetMarker(S(0), Limit{}).at(0).RSSI, 1);

    store.Remove(1);
    store.Remove(-4);
    store.Remove(99999);
    EXPECT_EQ(store.Count(), 1);
    store.Clear();
    EXPECT_EQ(store.Count(), 0);
    EXPECT_TRUE(store.GetMarker(S(0), Limit{}).empty());
    EXPECT_TRUE(store.Swap(2, 3));  // the list keeps its length
}

TEST(RawDataStore, WindowAndLimitModes) {
    // Reads at 90, 110, 110, 120; the limit time 100 s.
    struct Case {
        const char* name;
        std::int64_t from, until, limitTime;
        int mode;
        std::vector<std::int64_t> entries;  // GetEntries (from and limit only)
        std::optional<std::int64_t> min, max;
    };
    const std::int64_t none = kNoUntil.Raw() / Decimal::kUnit;
    const std::vector<Case> cases = {
        {"no limit", 0, none, 0, 0, {90, 110, 110, 120}, 90, 120},
        {"limit time 0 ignores the mode", 0, none, 0, 2, {90, 110, 110, 120}, 90, 120},
        {"mode 1 ends before the limit", 0, none, 100, 1, {90}, 90, 90},
        {"mode 2 keeps the first read after it and its twins", 0, none, 100, 2, {90, 110, 110}, 90, 110},
        {"mode 2 with nothing after the limit", 0, none, 130, 2, {90, 110, 110, 120}, 90, 120},
        {"other modes have no bound", 0, none, 100, 3, {90, 110, 110, 120}, 90, 120},
        {"from is inclusive", 110, none, 0, 0, {110, 110, 120}, 110, 120},
        {"until is exclusive", 0, 110, 0, 0, {90, 110, 110, 120}, 90, 90},
        {"until below the limit bound", 0, 100, 105, 2, {90, 110, 110}, 90, 90},
        {"mode 2 bound ignores from", 111, none, 100, 2, {}, std::nullopt, std::nullopt},
        {"from after the last read", 121, none, 0, 0, {}, std::nullopt, std::nullopt},
        {"empty window", 100, 100, 0, 0, {110, 110, 120}, std::nullopt, std::nullopt},
    };
    auto store = storeWith({120, 110, 90, 110});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Limit limit{S(c.limitTime), c.mode};
        const Decimal until = c.until == none ? kNoUntil : S(c.until);
        EXPECT_EQ(timesOf(store->GetEntries(1, S(c.from), limit)), c.entries);
        auto min = store->Min(1, S(c.from), until, limit);
        auto max = store->Max(1, S(c.from), until, limit);
        EXPECT_EQ(min ? std::optional(min->Time) : std::nullopt, c.min ? std::optional(S(*c.min)) : std::nullopt);
        EXPECT_EQ(max ? std::optional(max->Time) : std::nullopt, c.max ? std::optional(S(*c.max)) : std::nullopt);
        // The markers share the window.
        RawDataStore markers(nullptr, "M");
        for (auto s : {120, 110, 90, 110}) markers.AddMarker(S(s), 0, false);
        EXPECT_EQ(timesOf(markers.GetMarker(S(c.from), limit)), c.entries);
        auto mmax = markers.MaxMarker(S(c.from), until, limit);
        EXPECT_EQ(mmax ? std::optional(mmax->Time) : std::nullopt, max ? std::optional(max->Time) : std::nullopt);
        auto mmin = markers.MinMarker(S(c.from), until, limit);
        EXPECT_EQ(mmin ? std::optional(mmin->Time) : std::nullopt, min ? std::optional(min->Time) : std::nullopt);
    }
}

// Each query of the counting family on one fixture, as {what, expected} rows.
struct CountCase {
    const char* name;
    std::function<std::optional<Decimal>(const RawDataStore&)> query;
    std::optional<Decimal> want;
};

void runCases(const RawDataStore& store, const std::vector<CountCase>& cases) {
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.query(store), c.want);
    }
}

TEST(RawDataStore, CountingWithAMinimumLapTime) {
    // Minimum lap time 60 s, reads at 0, 30, 70, 100, 140: the counted reads are 0, 70, 140.
    auto store = storeWith({0, 30, 70, 100, 140});
    const Decimal ml = S(60), from = S(0);
    const Limit nl{};
    auto count = [&](std::int64_t n, Decimal f = S(0), Decimal until = kNoUntil, Limit l = {}) {
        return std::optional(Raw(store->LapCount(1, n, f, until, l, ml)));
    };
    runCases(
        *store,
        {
            {"NthRead 1", [&](auto& s) { return s.NthRead(1, 1, from, kNoUntil, nl, ml); }, S(0)},
            {"NthRead 2 skips 30", [&](auto& s) { return s.NthRead(1, 2, from, kNoUntil, nl, ml); }, S(70)},
            {"NthRead 3: 100 did not move the reference",
             [&](auto& s) { return s.NthRead(1, 3, from, kNoUntil, nl, ml); }, S(140)},
            {"NthRead 4 beyond the counted", [&](auto& s) { return s.NthRead(1, 4, from, kNoUntil, nl, ml); },
             std::nullopt},
            {"NthRead 6 beyond all reads", [&](auto& s) { return s.NthRead(1, 6, from, kNoUntil, nl, ml); },
             std::nullopt},
            {"NthRead 0 never finds", [&](auto& s) { return s.NthRead(1, 0, from, kNoUntil, nl, ml); }, std::nullopt},
            {"NthRead from 30 counts 30 first", [&](auto& s) { return s.NthRead(1, 2, S(30), kNoUntil, nl, ml); },
             S(100)},
            {"NthRead stops at until", [&](auto& s) { return s.NthRead(1, 3, from, S(140), nl, ml); }, std::nullopt},
            {"NthRead without minimum", [&](auto& s) { return s.NthRead(1, 4, from, kNoUntil, nl, S(0)); }, S(100)},
            {"LapNth 1 is the first counted read", [&](auto& s) { return s.LapNth(1, 1, from, kNoUntil, nl, ml); },
             S(0)},
            {"LapNth 2", [&](auto& s) { return s.LapNth(1, 2, from, kNoUntil, nl, ml); }, S(70)},
            {"LapNth 3", [&](auto& s) { return s.LapNth(1, 3, from, kNoUntil, nl, ml); }, S(70)},
            {"LapNth 4", [&](auto& s) { return s.LapNth(1, 4, from, kNoUntil, nl, ml); }, std::nullopt},
            {"LapNth 0", [&](auto& s) { return s.LapNth(1, 0, from, kNoUntil, nl, ml); }, std::nullopt},
            {"LapCount 10", [&](auto&) { return count(10); }, Raw(3)},
            {"LapCount 2 caps", [&](auto&) { return count(2); }, Raw(2)},
            {"LapCount 0 has no cap", [&](auto&) { return count(0); }, Raw(3)},
            {"LapCount with a mode 1 limit",
             [&](auto&) {
                 return count(0, S(0), kNoUntil, Limit{S(100), 1});
             },
             Raw(2)},
            {"LapCount after the last read", [&](auto&) { return count(0, S(141)); }, Raw(0)},
            {"LapSum of the first two", [&](auto& s) { return s.LapSum(1, 2, from, kNoUntil, nl, ml, S(0)); }, S(70)},
            {"LapSum", [&](auto& s) { return s.LapSum(1, 0, from, kNoUntil, nl, ml, S(0)); }, S(140)},
            {"LapAvg is cut", [&](auto& s) { return s.LapAvg(1, 0, from, kNoUntil, nl, ml, S(0)); }, Raw(466666)},
            {"LapMin with lap 1 from start -10",
             [&](auto& s) { return s.LapMin(1, 0, from, kNoUntil, nl, ml, S(-10)); }, S(10)},
            {"LapMax", [&](auto& s) { return s.LapMax(1, 0, from, kNoUntil, nl, ml, S(-10)); }, S(70)},
            {"LapLast", [&](auto& s) { return s.LapLast(1, 0, from, kNoUntil, nl, ml, S(0)); }, S(70)},
            {"LapLast of two laps", [&](auto& s) { return s.LapLast(1, 2, from, kNoUntil, nl, ml, S(-5)); }, S(70)},
            {"LapLast of one lap", [&](auto& s) { return s.LapLast(1, 1, from, kNoUntil, nl, ml, S(-5)); }, S(5)},
            {"LapMin without reads", [&](auto& s) { return s.LapMin(1, 0, S(200), kNoUntil, nl, ml, S(0)); },
             std::nullopt},
            {"LapSum without reads", [&](auto& s) { return s.LapSum(2, 0, from, kNoUntil, nl, ml, S(0)); },
             std::nullopt},
        });

    // Reads at 70 and 140 only.
    auto two = storeWith({70, 140});
    runCases(*two, {
                       {"LapAvg", [&](auto& s) { return s.LapAvg(1, 0, from, kNoUntil, nl, ml, S(0)); }, S(70)},
                       {"LapSum", [&](auto& s) { return s.LapSum(1, 0, from, kNoUntil, nl, ml, S(0)); }, S(140)},
                       {"LapMin", [&](auto& s) { return s.LapMin(1, 0, from, kNoUntil, nl, ml, S(0)); }, S(70)},
                       {"LapMax", [&](auto& s) { return s.LapMax(1, 0, from, kNoUntil, nl, ml, S(0)); }, S(70)},
                   });
}

TEST(RawDataStore, ChipClosestAndStrongest) {
    auto chip = storeWith({5, 130});
    auto late = storeWith({130});
    const Limit nl{};
    EXPECT_EQ(chip->ChipTime(1, 1, S(0), nl, S(60)), S(125));
    EXPECT_EQ(late->ChipTime(1, 1, S(0), nl, S(60)), S(130));
    EXPECT_EQ(chip->ChipTime(1, 2, S(0), nl, S(60)), std::nullopt);
    EXPECT_EQ(chip->ChipTime(1, 0, S(0), nl, S(60)), std::nullopt);
    // The start read is the latest in [from, from + minimum lap time).
    auto starts = storeWith({5, 20, 130});
    EXPECT_EQ(starts->ChipTime(1, 1, S(0), nl, S(60)), S(110));
    // A mode 1 limit below the start read keeps it out of the start too.
    EXPECT_EQ(starts->ChipTime(1, 1, S(0), Limit{S(10), 1}, S(60)), std::nullopt);

    auto near = storeWith({10, 20});
    EXPECT_EQ(near->ClosestTo(1, S(0), kNoUntil, nl, S(15)), S(10));
    EXPECT_EQ(near->ClosestTo(1, S(0), kNoUntil, nl, S(16)), S(20));
    EXPECT_EQ(near->ClosestTo(1, S(11), kNoUntil, nl, S(0)), S(20));
    EXPECT_EQ(near->ClosestTo(1, S(21), kNoUntil, nl, S(0)), std::nullopt);
    EXPECT_EQ(near->ClosestTo(1, S(0), kNoUntil, nl, kNoUntil), S(20));  // distances beyond the signed range

    RawDataStore rssi(nullptr, "Finish");
    for (auto [t, r] : std::vector<std::pair<int, int>>{{10, -50}, {20, -20}, {30, -20}, {40, -90}}) {
        rssi.Add(1, S(t), static_cast<std::int8_t>(r), false);
    }
    auto best = rssi.MaxRSSI(1, S(0), kNoUntil, nl);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->Time, S(20));  // the earlier of the two at -20
    EXPECT_EQ(best->RSSI, -20);
    EXPECT_EQ(rssi.MaxRSSI(1, S(25), S(40), nl)->Time, S(30));
    EXPECT_FALSE(rssi.MaxRSSI(1, S(50), kNoUntil, nl));
}

TEST(RawDataStore, HandlesOutsideTheListHaveNoReads) {
    auto store = storeWith({10, 20});
    const Limit nl{};
    for (PartID pid : {-1, 0, 2, 5000}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(store->Min(pid, S(0), kNoUntil, nl));
        EXPECT_FALSE(store->Max(pid, S(0), kNoUntil, nl));
        EXPECT_FALSE(store->MaxRSSI(pid, S(0), kNoUntil, nl));
        EXPECT_FALSE(store->ClosestTo(pid, S(0), kNoUntil, nl, S(0)));
        EXPECT_FALSE(store->NthRead(pid, 1, S(0), kNoUntil, nl, S(0)));
        EXPECT_FALSE(store->ChipTime(pid, 1, S(0), nl, S(0)));
        EXPECT_FALSE(store->LapNth(pid, 1, S(0), kNoUntil, nl, S(0)));
        EXPECT_FALSE(store->LapSum(pid, 1, S(0), kNoUntil, nl, S(0), S(0)));
        EXPECT_EQ(store->LapCount(pid, 0, S(0), kNoUntil, nl, S(0)), 0);
        EXPECT_TRUE(store->GetEntries(pid, S(0), nl).empty());
    }
}

TEST(RawDataStore, CalcOperations) {
    // Participant 1: T0 100 s, minimum lap 60 s, reads 90 (before T0), 110 and 120 (start window),
    // 200, 230 (too close), 270, 340. Participant 2 has no reads; participant 3 reads once at 130.
    RawDataStore store(nullptr, "Finish");
    for (auto s : {90, 110, 120, 200, 230, 270, 340}) store.Add(1, S(s), 0, false);
    store.Add(3, S(130), 0, false);
    const PartIDList pids{1, 2, 3, -1};
    const std::vector<std::int64_t> laps{3, 3, 3, 3};
    const std::vector<Decimal> t0{S(100), S(100), S(100), S(100)};
    const std::vector<Decimal> minLap{S(60), S(60), S(60), S(60)};
    const std::vector<Decimal> limit{S(0), S(0), S(0), S(0)};
    const CalcInputs abs{.laps = laps, .t0 = t0, .minLap = minLap, .limit = limit};
    CalcInputs rel = abs;
    rel.subtractT0 = true;

    using Op = std::function<VariantListPtr(const CalcInputs&)>;
    struct Case {
        const char* name;
        Op op;
        std::optional<std::int64_t> absolute, relative;  // participant 1, seconds
        bool countsZero = false;
    };
    const auto& s = store;
    const std::vector<Case> cases = {
        {"CalcStart", [&](auto& in) { return s.CalcStart(pids, in); }, 120, 20},
        {"CalcFinish", [&](auto& in) { return s.CalcFinish(pids, in); }, 340, 240},
        {"CalcChip", [&](auto& in) { return s.CalcChip(pids, in); }, 220, 220},
        {"CalcFirst", [&](auto& in) { return s.CalcFirst(pids, in); }, 110, 10},
        {"CalcLast", [&](auto& in) { return s.CalcLast(pids, in); }, 340, 240},
        {"CalcSum", [&](auto& in) { return s.CalcSum(pids, in); }, 240, 240},
        {"CalcLastLap", [&](auto& in) { return s.CalcLastLap(pids, in); }, 70, 70},
        {"CalcMinLap", [&](auto& in) { return s.CalcMinLap(pids, in); }, 70, 70},
        {"CalcMaxLap", [&](auto& in) { return s.CalcMaxLap(pids, in); }, 100, 100},
        {"CalcAvgLap", [&](auto& in) { return s.CalcAvgLap(pids, in); }, 80, 80},
        {"CalcLap1MT0", [&](auto& in) { return s.CalcLap1MT0(pids, in); }, 100, 100},
        {"CalcAfterLastLap", [&](auto& in) { return s.CalcAfterLastLap(pids, in); }, 340, 240},
        {"CalcLap1Net", [&](auto& in) { return s.CalcLap1Net(pids, in); }, 80, 80},
        {"CalcLapNo 1", [&](auto& in) { return s.CalcLapNo(1, pids, in); }, 200, 100},
        {"CalcLapNo 2", [&](auto& in) { return s.CalcLapNo(2, pids, in); }, 70, 70},
        {"CalcLapNo 4 above the laps", [&](auto& in) { return s.CalcLapNo(4, pids, in); }, std::nullopt, std::nullopt},
        {"CalcReadNo 2", [&](auto& in) { return s.CalcReadNo(2, pids, in); }, 270, 170},
        {"CalcCount", [&](auto& in) { return s.CalcCount(pids, in); }, 3, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool relative : {false, true}) {
            SCOPED_TRACE(relative ? "subtract T0" : "time of day");
            const auto list = c.op(relative ? rel : abs);
            ASSERT_EQ(list->Len(), 4);
            const auto want = relative ? c.relative : c.absolute;
            const Variant first = list->Item(0);
            if (!want) {
                EXPECT_TRUE(IsEmpty(first));
            } else if (c.countsZero) {
                EXPECT_EQ(first.asInt(), *want);
            } else {
                EXPECT_EQ(first.asDecimal(), S(*want));
            }
            // No reads, and a handle outside the list: 0 for the count, empty for the rest.
            for (std::int64_t i : {1, 3}) {
                if (c.countsZero) {
                    EXPECT_EQ(list->Item(i).getType(), eventmodel::variant::kTypeInt);
                    EXPECT_EQ(list->Item(i).asInt(), 0);
                } else {
                    EXPECT_TRUE(IsEmpty(list->Item(i)));
                }
            }
        }
    }

    // Participant 3 reads only inside the start window: a start, no finish, no laps.
    const auto start = store.CalcStart(pids, abs);
    EXPECT_EQ(start->Item(2).asDecimal(), S(130));
    EXPECT_TRUE(IsEmpty(store.CalcFinish(pids, abs)->Item(2)));
    EXPECT_EQ(store.CalcCount(pids, abs)->Item(2).asInt(), 0);

    // Per-participant limits: a mode 1 limit at 260 s leaves participant 1 one counted read.
    const std::vector<Decimal> ftl{S(260), S(0), S(0), S(0)};
    CalcInputs limited = abs;
    limited.limit = ftl;
    limited.limitMode = 1;
    EXPECT_EQ(store.CalcCount(pids, limited)->Item(0).asInt(), 1);
    EXPECT_TRUE(IsEmpty(store.CalcFinish(pids, limited)->Item(0)));
    EXPECT_EQ(store.CalcLast(pids, limited)->Item(0).asDecimal(), S(230));

    // Laps below 1: no finish, no first lap; inputs shorter than the list read as 0.
    CalcInputs noLaps = abs;
    noLaps.laps = {};
    EXPECT_TRUE(IsEmpty(store.CalcFinish(pids, noLaps)->Item(0)));
    EXPECT_TRUE(IsEmpty(store.CalcLap1MT0(pids, noLaps)->Item(0)));
    EXPECT_EQ(store.CalcCount(pids, noLaps)->Item(0).asInt(), 3);  // no cap
    EXPECT_EQ(store.CalcCount({}, abs)->Len(), 0);
}

TEST(RawDataStore, FromReducedRows) {
    eventmodel::RawDataReduced row;
    row.Time = S(12);
    row.RSSI = -300;
    row.Result = eventmodel::RawData::kManualResult;
    EXPECT_EQ(FromReduced(row), (MemRawData{S(12), -128, true}));
    row.RSSI = 200;
    row.Result = 3;
    EXPECT_EQ(FromReduced(row), (MemRawData{S(12), 127, false}));
    row.RSSI = -61;
    EXPECT_EQ(FromReduced(row).RSSI, -61);
}

// Reads the store's two entities; records its updates.
struct Reader final : dependencies::DependencyEntity {
    Reader(std::int64_t a, std::int64_t b) : a(a), b(b) {}
    std::optional<dependencies::Dependency> GetDependency() override {
        dependencies::Dependency d;
        d.AddEntity(a);
        d.AddEntity(b);
        return d;
    }
    void InfluentialsChangedConfigNotification() override {}
    void Update(const PartIDList& pids) override { updates.push_back(pids); }
    std::int64_t a, b;
    std::vector<PartIDList> updates;
};

using memdb::gen::gentest::NoParticipants;

TEST(RawDataStore, RegistersTwoEntitiesAndLeavesTheGraph) {
    memdb::gen::LogAugmentor aug;
    NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{aug, pids};
    dependencies::Dependencies graph{registry, aug};
    std::int64_t ids[2] = {};
    {
        RawDataStore store(&graph, "Finish");
        ids[0] = store.EntityID(), ids[1] = store.EntityIDMarkers();
        EXPECT_NE(store.EntityID(), store.EntityIDMarkers());
        Reader reader(store.EntityID(), store.EntityIDMarkers());
        const auto readerID = graph.RegisterEntity("Reader", "", reader);
        const std::string shown = graph.Show();
        EXPECT_NE(shown.find("RawData_Finish"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Marker_Finish"), std::string::npos) << shown;
        graph.Solve();
        reader.updates.clear();
        graph.EntityDataChanged(store.EntityIDMarkers(), 7);
        graph.Solve();
        EXPECT_EQ(reader.updates, (std::vector<PartIDList>{{7}}));
        graph.UnregisterEntity(readerID);
    }
    // The slots are free again: the next store takes the same IDs.
    RawDataStore again(&graph, "Start");
    EXPECT_EQ(again.EntityID(), ids[0]);
    EXPECT_EQ(again.EntityIDMarkers(), ids[1]);
    RawDataStore none(nullptr, "Start");
    EXPECT_EQ(none.EntityID(), 0);
    EXPECT_EQ(none.EntityIDMarkers(), 0);
}

TEST(RawDataStore, ReadersSeeOneStateBesideAWriter) {
    // The writer adds read i to participants 1..4 in turn; one Calc list sees one state, so the first
    // participant is never more than one read ahead of the last.
    RawDataStore store(nullptr, "Finish");
    const PartIDList pids{1, 2, 3, 4};
    const std::vector<std::int64_t> laps(4, 0);
    const CalcInputs in{.laps = laps};
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::jthread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto counts = store.CalcCount(pids, in);
                const auto a = counts->Item(0).asInt(), b = counts->Item(3).asInt();
                EXPECT_LE(a - b, 1);
                EXPECT_GE(a, b);
                reads.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        for (PartID pid : pids) store.Add(pid, Raw(i), 0, false);
    }
    while (reads.load() < 10) std::this_thread::yield();
    stop = true;
    readers.clear();
    EXPECT_EQ(store.Count(), 8000);
}

}  // namespace
}  // namespace qelserver::events::engine::rawdata::rawdatastore
