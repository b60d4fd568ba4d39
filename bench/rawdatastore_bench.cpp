// Raw-data store: filing reads in time order, and a lap count over a whole participant list beside a
// hand-written loop over the same sorted vectors.
//
//   BM_RawDataStoreAdd        1,000,000 reads in time order into the store, 100,000 participants
//                             (one iteration is the whole fill of a new store; the goal is < 200 ms)
//   BM_RawDataStoreCalcCount  CalcCount over 100,000 participants with 20 reads each, minimum lap time
//   BM_HandLoopLapCount       the same count written by hand over plain sorted vectors of raw times
//                             (checked once to give CalcCount's counts); the goal is CalcCount within
//                             3x of it
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/rawdata/rawdatastore/rawdatastore.h"

namespace {

using qelserver::events::engine::rawdata::rawdatastore::CalcInputs;
using qelserver::events::engine::rawdata::rawdatastore::Decimal;
using qelserver::events::engine::rawdata::rawdatastore::PartIDList;
using qelserver::events::engine::rawdata::rawdatastore::RawDataStore;

constexpr int kParticipants = 100'000;
constexpr int kAddReads = 10;  // 1,000,000 reads in all
constexpr int kLapReads = 20;
const Decimal kMinLap = Decimal::FromRaw(30 * 10000);

// The time of participant p's r-th read: every 40 s, but every third read only 15 s after the one
// before, so that the minimum lap time skips it.
Decimal readTime(int p, int r) {
    const std::int64_t seconds = std::int64_t{r} * 40 - (r % 3 == 2 ? 25 : 0);
    return Decimal::FromRaw(seconds * 10000 + p);
}

void BM_RawDataStoreAdd(benchmark::State& state) {
    std::int64_t allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<RawDataStore>(nullptr, "Finish");
        const std::int64_t before = bench::support::Allocations();
        state.ResumeTiming();
        // Round by round: each read later than the one before it, across all participants.
        for (int r = 0; r < kAddReads; ++r) {
            const Decimal base = Decimal::FromRaw(static_cast<std::int64_t>(r) * 3'600'000);
            for (int p = 1; p <= kParticipants; ++p) store->Add(p, base + Decimal::FromRaw(p), -40, false);
        }
        benchmark::DoNotOptimize(store->Count());
        state.PauseTiming();
        allocs += bench::support::Allocations() - before;
        store.reset();
        state.ResumeTiming();
    }
    state.counters["reads"] = kParticipants * kAddReads;
    state.counters["allocs/read"] = double(allocs) / double(state.iterations()) / (kParticipants * kAddReads);
}
BENCHMARK(BM_RawDataStoreAdd)->Unit(benchmark::kMillisecond);

struct LapFixture {
    RawDataStore store{nullptr, "Finish"};
    std::vector<std::vector<std::int64_t>> rawLists;  // the same reads as raw times, by handle
    PartIDList pids;
    std::vector<std::int64_t> laps;
    std::vector<Decimal> t0, minLap, limit;

    LapFixture() : rawLists(kParticipants + 1) {
        for (int p = 1; p <= kParticipants; ++p) {
            for (int r = 0; r < kLapReads; ++r) {
                const Decimal t = readTime(p, r);
                store.AddInitial(p, t, -40, false);
                rawLists[p].push_back(t.Raw());
            }
            pids.push_back(p);
        }
        laps.assign(pids.size(), 0);
        t0.assign(pids.size(), Decimal{});
        minLap.assign(pids.size(), kMinLap);
        limit.assign(pids.size(), Decimal{});
    }
};

// The baseline's count: reads from t0 + minLap on, each at least minLap after the last one counted.
void handLapCounts(const std::vector<std::vector<std::int64_t>>& lists, const std::vector<int>& handles,
                   std::int64_t t0, std::int64_t minLap, std::vector<std::int64_t>& counts) {
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const auto& reads = lists[static_cast<std::size_t>(handles[i])];
        const std::int64_t from = t0 + minLap;
        std::int64_t n = 0, next = 0;
        for (const std::int64_t t : reads) {
            if (t < from || (n > 0 && t < next)) continue;
            ++n;
            next = t + minLap;
        }
        counts[i] = n;
    }
}

LapFixture& lapFixture() {
    static LapFixture f;
    return f;
}

void BM_RawDataStoreCalcCount(benchmark::State& state) {
    LapFixture& f = lapFixture();
    const CalcInputs in{.laps = f.laps, .t0 = f.t0, .minLap = f.minLap, .limit = f.limit};
    std::int64_t total = 0;
    for (auto _ : state) {
        auto counts = f.store.CalcCount(f.pids, in);
        total += counts->Item(kParticipants - 1).asInt();
        benchmark::DoNotOptimize(counts);
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_RawDataStoreCalcCount)->Unit(benchmark::kMillisecond);

void BM_HandLoopLapCount(benchmark::State& state) {
    LapFixture& f = lapFixture();
    const std::vector<int> handles(f.pids.begin(), f.pids.end());
    std::vector<std::int64_t> counts(handles.size());
    {
        // Both sides count the same laps.
        handLapCounts(f.rawLists, handles, 0, kMinLap.Raw(), counts);
        const auto store =
            f.store.CalcCount(f.pids, {.laps = f.laps, .t0 = f.t0, .minLap = f.minLap, .limit = f.limit});
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (store->Item(static_cast<std::int64_t>(i)).asInt() != counts[i]) {
                std::fprintf(stderr, "rawdatastore bench: lap count of handle %d differs\n", handles[i]);
                std::abort();
            }
        }
    }
    for (auto _ : state) {
        handLapCounts(f.rawLists, handles, 0, kMinLap.Raw(), counts);
        benchmark::DoNotOptimize(counts.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandLoopLapCount)->Unit(benchmark::kMillisecond);

}  // namespace
