// Split calculation, version 2: Calculate over the event of the version-1 benchmark (50,000
// participants, 10 split points, 3 reads at each) beside version 1 on the same data in the same run;
// the goal is version 2 within 2x of version 1. One participant with 100,000 stray reads shows the
// cost of a transponder left on two mats, and the quantile lookup its two table reads.
//
//   BM_SplitsCalculateV1        version 1, every participant (slots updated in place, as on a recalculation)
//   BM_SplitsCalculateV2        version 2, the same
//   BM_SplitsV2StrayReads       version 2, one participant with 100,000 reads alternating between two mats
//   BM_ErlangQuantile           Quantile over 1,000 probabilities
#include <benchmark/benchmark.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/splitsevent.h"
#include "qelserver/pkg/events/engine/splits/calculatorv1/calculatorv1.h"
#include "qelserver/pkg/events/engine/splits/calculatorv2/calculatorv2.h"
#include "qelserver/pkg/events/engine/splits/calculatorv2/erlang/erlang.h"

namespace {

namespace engine = qelserver::events::engine;
namespace v1 = engine::splits::calculatorv1;
namespace v2 = engine::splits::calculatorv2;
using bench::support::SplitsEvent;
using engine::splits::dataset::SplitDataSet;
using eventmodel::decimal::Decimal;
using qelserver::events::memdb::gen::PartID;

constexpr int kParticipants = SplitsEvent::kParticipants;
constexpr PartID kStray = kParticipants + 1;
constexpr Decimal kT0 = SplitsEvent::kT0;

// Every participant calculated once by the calculator C.
template <class C>
struct Calculated {
    explicit Calculated(C c) : calc(std::move(c)) {
        for (PartID p = 1; p <= kParticipants; ++p)
            calc.Calculate(sets[std::size_t(p)], store, p, kT0, v1::kUnbounded, 0, nullptr);
    }
    C calc;
    engine::times::TimeStore store;
    std::vector<SplitDataSet> sets = std::vector<SplitDataSet>(kParticipants + 1);
};

SplitsEvent& event() {
    static SplitsEvent& e = [&]() -> SplitsEvent& {
        SplitsEvent& ev = SplitsEvent::Get();
        // One read a second from T0 on, alternating between the mats of split points 5 and 6.
        for (int k = 0; k < 100'000; ++k)
            ev.stores[4 + std::size_t(k % 2)]->AddInitial(kStray, kT0 + eventmodel::decimal::FromInt(k), -40, false);
        return ev;
    }();
    return e;
}

template <class C>
C make() {
    SplitsEvent& e = event();
    if constexpr (std::is_same_v<C, v1::Calculator>) {
        return v1::NewSplitsCalculator(e.defs, e.rd.get(), &e.registry, 0, "hh:mm:ss", "D:hh:mm:ss", 0, "", 1, 0,
                                       nullptr);
    } else {
        return v2::NewSplitsCalculator(e.defs, e.rd.get(), &e.registry, 0, "hh:mm:ss", "D:hh:mm:ss", 0, "", 1, 0,
                                       nullptr);
    }
}

template <class C>
void calculateAll(benchmark::State& state) {
    static Calculated<C>* c = new Calculated<C>(make<C>());
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        int changed = 0;
        for (PartID p = 1; p <= kParticipants; ++p)
            changed += c->calc.Calculate(c->sets[std::size_t(p)], c->store, p, kT0, v1::kUnbounded, 0, nullptr);
        benchmark::DoNotOptimize(changed);
    }
    state.counters["allocs/participant"] =
        double(bench::support::Allocations() - before) / double(state.iterations()) / kParticipants;
}

void BM_SplitsCalculateV1(benchmark::State& state) { calculateAll<v1::Calculator>(state); }
BENCHMARK(BM_SplitsCalculateV1)->Unit(benchmark::kMillisecond);

void BM_SplitsCalculateV2(benchmark::State& state) { calculateAll<v2::Calculator>(state); }
BENCHMARK(BM_SplitsCalculateV2)->Unit(benchmark::kMillisecond);

void BM_SplitsV2StrayReads(benchmark::State& state) {
    const v2::Calculator calc = make<v2::Calculator>();
    engine::times::TimeStore store;
    SplitDataSet ds;
    for (auto _ : state) benchmark::DoNotOptimize(calc.Calculate(ds, store, kStray, kT0, v1::kUnbounded, 0, nullptr));
}
BENCHMARK(BM_SplitsV2StrayReads)->Unit(benchmark::kMillisecond);

void BM_ErlangQuantile(benchmark::State& state) {
    (void)v2::erlang::quantiles();
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (std::int64_t p = 0; p < 10000; p += 10) sum += v2::erlang::Quantile(Decimal::FromRaw(p + 3)).Raw();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ErlangQuantile);

}  // namespace
