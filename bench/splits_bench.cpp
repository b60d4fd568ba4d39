// Split calculation: Calculate of version 1 over 50,000 participants with 10 split points and 3 reads
// at each, beside a loop that issues only the same read-store queries (the earliest read of each
// split's window, asked of the engine's raw-data stores, the layer the calculator stands on) for the
// same participants (checked once to find the times the calculator stored). The goal is Calculate
// within 3x of those queries alone.
//
//   BM_SplitsCalculateV1    every participant's data set calculated (after a first calculation, so
//                           slots are updated in place as in a recalculation)
//   BM_SplitsStoreQueries   Min of each split's store over the window the pass computes
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/splitsevent.h"
#include "qelserver/pkg/events/engine/splits/calculatorv1/calculatorv1.h"

namespace {

namespace engine = qelserver::events::engine;
using bench::support::SplitsEvent;
using engine::splits::calculatorv1::Calculator;
using engine::splits::calculatorv1::kUnbounded;
using engine::splits::dataset::SplitDataSet;
using eventmodel::decimal::Decimal;
using qelserver::events::memdb::gen::PartID;

constexpr int kParticipants = SplitsEvent::kParticipants;
constexpr Decimal kT0 = SplitsEvent::kT0;

// The event with every participant calculated once, so that the benchmark updates slots in place as
// a recalculation does.
struct Event {
    Event() {
        for (PartID p = 1; p <= kParticipants; ++p)
            calc->Calculate(sets[static_cast<std::size_t>(p)], store, p, kT0, kUnbounded, 0, nullptr);
    }
    SplitsEvent& ev = SplitsEvent::Get();
    std::vector<engine::rawdata::rawdatastore::RawDataStore*>& stores = ev.stores;
    std::unique_ptr<Calculator> calc = std::make_unique<Calculator>(engine::splits::calculatorv1::NewSplitsCalculator(
        ev.defs, ev.rd.get(), &ev.registry, 0, "hh:mm:ss", "D:hh:mm:ss", 0, "", 1, 0, nullptr));
    engine::times::TimeStore store;
    std::vector<SplitDataSet> sets = std::vector<SplitDataSet>(kParticipants + 1);
};

Event& event() {
    static Event* e = new Event;
    return *e;
}

void BM_SplitsCalculateV1(benchmark::State& state) {
    Event& e = event();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        int changed = 0;
        for (PartID p = 1; p <= kParticipants; ++p)
            changed += e.calc->Calculate(e.sets[static_cast<std::size_t>(p)], e.store, p, kT0, kUnbounded, 0, nullptr);
        benchmark::DoNotOptimize(changed);
    }
    state.counters["allocs/participant"] =
        double(bench::support::Allocations() - before) / double(state.iterations()) / kParticipants;
}
BENCHMARK(BM_SplitsCalculateV1)->Unit(benchmark::kMillisecond);

void BM_SplitsStoreQueries(benchmark::State& state) {
    Event& e = event();
    const Decimal from = eventmodel::decimal::FromInt(200), until = eventmodel::decimal::FromInt(600);
    // Both sides find the same reads: each query's answer is the split time the calculator stored.
    for (PartID p = 1; p <= kParticipants; ++p) {
        Decimal prev = kT0;
        const auto& splits = e.sets[static_cast<std::size_t>(p)].Splits;
        for (std::size_t k = 0; k < e.stores.size(); ++k) {
            auto rd = e.stores[k]->Min(p, prev + from, prev + until, {kUnbounded, 0});
            const auto stored =
                e.store.Read([&](const engine::times::TimeStoreReader& r) { return r.GetDecimalTime(splits[k].TOD); });
            if (!rd || !stored || *stored != rd->Time) {
                std::fprintf(stderr, "splits bench: split %zu of participant %d differs\n", k + 1, static_cast<int>(p));
                std::abort();
            }
            prev = rd->Time;
        }
    }
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (PartID p = 1; p <= kParticipants; ++p) {
            Decimal prev = kT0;
            for (auto* s : e.stores) {
                auto rd = s->Min(p, prev + from, prev + until, {kUnbounded, 0});
                if (rd) prev = rd->Time;
                sum += prev.Raw();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SplitsStoreQueries)->Unit(benchmark::kMillisecond);

}  // namespace
