// Split fields over 50,000 participants of one contest with splits "S1" to "S10" (1 to 10 km), every
// participant read at each:
//
//   BM_FieldGunPace          "S10.Gun.Pace" (text) through the registry for all handles
//   BM_SplitsRoundedTime     the splits part's rounded gun time getter on the same handles
//                            (goal: the field within 1.5x of this)
//   BM_FieldOverall          "S10.Overall" (the list way) for all handles
//   BM_AutoRankGetRanks      GetRanks of the automatic ranking behind it (goal: the field within 1.3x)
//   BM_ColdParse             one split field name parsed by the family among 300 split names, past the
//                            registry's cache (goal: under 1 ms)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/splitfields/splitfields.h"

namespace {

namespace engine = qelserver::events::engine;
namespace splitfields = engine::fields::splitfields;
using eventmodel::decimal::FromInt;
using qelserver::events::memdb::gen::PartIDList;

constexpr int kParticipants = 50'000;
constexpr int kSplits = 10;
constexpr int kNames = 300;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "splitfields_bench: %s\n", what);
    std::abort();
}

struct Event {
    Event() {
        bench::support::KeepFreedMemory();
        eventmodel::Contest c;
        c.ID = 1, c.Name = "Run", c.TimeFormat = "h:mm:ss", c.TimeDifference = FromInt(36000);
        e.AddContest(c);
        for (int k = 1; k <= kSplits; ++k) {
            eventmodel::Split s;
            s.Contest = 1, s.Name = "S" + std::to_string(k), s.TimingPoint = "TP" + std::to_string(k);
            s.Distance = FromInt(k), s.DistanceUnit = "km", s.OrderPos = k * 10;
            e.AddSplit(s);
        }
        // Names of another contest, so that the parse tries 300 candidates.
        for (int k = kSplits + 1; k <= kNames; ++k) {
            eventmodel::Split s;
            s.Contest = 2, s.Name = "Other split " + std::to_string(k), s.TimingPoint = "TPX", s.OrderPos = k;
            e.AddSplit(s);
        }
        pids = e.AddParticipants(kParticipants, 1);
        for (int k = 1; k <= kSplits; ++k) {
            auto& store = e.E().RawData->GetRawDataStore("TP" + std::to_string(k));
            for (auto p : pids) store.Add(p, FromInt(36000 + 300 * k + p % 97), -40, false);
        }
        e.Solve();
        pace = e.Field("S10.Gun.Pace");
        overall = e.Field("S10.Overall");
        if (pace->GetValueMulti(pids, nullptr)->Item(0).toString().empty()) die("no pace");
        if (overall->GetValueMulti(pids, nullptr)->Item(0).toInt() < 1) die("no rank");
        ranking = e.E().Rankings->GetExistingAutoRank(splitfields::AutoRankDefinitionOf("S10", "", false, false), 0);
        if (!ranking) die("no automatic ranking");
    }
    static Event& Get() {
        static Event* ev = new Event;  // kept to the end: its graph and log outlive every benchmark
        return *ev;
    }

    engine::enginetest::TestEvent e;
    PartIDList pids;
    engine::fields::FieldPtr pace, overall;
    engine::rankings::RankingPtr ranking;
};

template <class Get>
void run(benchmark::State& state, Get&& get) {
    auto& ev = Event::Get();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto values = get(ev);
        if (!values || values->Len() != kParticipants) die("wrong length");
        benchmark::DoNotOptimize(values);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticipants);
}

void BM_FieldGunPace(benchmark::State& state) {
    run(state, [](Event& ev) { return ev.pace->GetValueMulti(ev.pids, nullptr); });
}
BENCHMARK(BM_FieldGunPace)->Unit(benchmark::kMillisecond);

void BM_SplitsRoundedTime(benchmark::State& state) {
    run(state, [](Event& ev) {
        return ev.e.E().Splits->GetValueMultiTimeRounded(ev.pids, "S10", {}, engine::splits::kGunTime, false, nullptr);
    });
}
BENCHMARK(BM_SplitsRoundedTime)->Unit(benchmark::kMillisecond);

void BM_FieldOverall(benchmark::State& state) {
    run(state, [](Event& ev) { return ev.overall->GetValueMulti(ev.pids, nullptr); });
}
BENCHMARK(BM_FieldOverall)->Unit(benchmark::kMillisecond);

void BM_AutoRankGetRanks(benchmark::State& state) {
    run(state, [](Event& ev) { return ev.ranking->GetRanks(ev.pids, nullptr); });
}
BENCHMARK(BM_AutoRankGetRanks)->Unit(benchmark::kMillisecond);

void BM_ColdParse(benchmark::State& state) {
    const auto& family = *Event::Get().e.E().SplitFields;
    for (auto _ : state) {
        // The last split of the first contest, after the 4 placeholders and the 9 names before it.
        auto f = family.GetField("s10.chip.overall.gaptop", engine::fields::IsFieldMode::kAll, nullptr);
        if (!f) die("not recognised");
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_ColdParse)->Unit(benchmark::kMicrosecond);

void BM_ColdParseUnknown(benchmark::State& state) {
    const auto& family = *Event::Get().e.E().SplitFields;
    for (auto _ : state) {
        // No split matches: every one of the 300 candidates is tried.
        auto f = family.GetField("Nowhere.Gun.Pace", engine::fields::IsFieldMode::kAll, nullptr);
        if (f) die("recognised");
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_ColdParseUnknown)->Unit(benchmark::kMicrosecond);

}  // namespace
