// Participant handles: bib -> handle look-ups for 100,000 participants in the array form (dense
// bibs) and the map form (bibs spread up to 999,999,999), one lock per look-up and a batch under one
// Read; the handle-list set operations and the evaluation context's Copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/gen.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace {

using namespace qelserver::events::memdb::gen;

constexpr std::int64_t kParticipants = 100'000;

struct Event {
    BibOrIDIndex bibs;
    std::vector<std::int64_t> lookups;  // the stored bibs, shuffled
};

// Fills the index as the participants table does on open: one Resize, then a Set per participant.
std::unique_ptr<Event> makeEvent(bool sparse) {
    auto ev = std::make_unique<Event>();
    std::mt19937_64 rnd(7);
    std::vector<std::int64_t> bibs;
    if (sparse) {
        std::uniform_int_distribution<std::int64_t> pick(1, 999'999'999);
        while (static_cast<std::int64_t>(bibs.size()) < kParticipants) bibs.push_back(pick(rnd));
        std::sort(bibs.begin(), bibs.end());
        bibs.erase(std::unique(bibs.begin(), bibs.end()), bibs.end());
    } else {
        for (std::int64_t b = 1; b <= kParticipants; ++b) bibs.push_back(b);
    }
    ev->bibs.Resize(*std::max_element(bibs.begin(), bibs.end()) + 10, static_cast<std::int64_t>(bibs.size()));
    PartID pid = 0;
    for (std::int64_t b : bibs) {
        if (!ev->bibs.Set(b, ++pid)) std::abort();
    }
    std::shuffle(bibs.begin(), bibs.end(), rnd);
    ev->lookups = std::move(bibs);
    return ev;
}

Event& event(bool sparse) {
    static auto dense = makeEvent(false);
    static auto spread = makeEvent(true);
    return sparse ? *spread : *dense;
}

// One Get of BibOrIDIndex (shared lock taken and released) per look-up.
void BM_BibToPID_Locked(benchmark::State& state) {
    Event& ev = event(state.range(0) != 0);
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        auto found = ev.bibs.Get(ev.lookups[i++ % ev.lookups.size()]);
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(state.range(0) ? "map form" : "array form");
}
BENCHMARK(BM_BibToPID_Locked)->Arg(0)->Arg(1)->Threads(1)->Threads(4);

// Look-ups of all 100,000 bibs inside one Read: the cost of the index alone.
void BM_BibToPID_InOneRead(benchmark::State& state) {
    Event& ev = event(state.range(0) != 0);
    for (auto _ : state) {
        ev.bibs.Read([&](const IndexReader& rd) {
            for (std::int64_t bib : ev.lookups) {
                auto found = rd.Get(bib);
                benchmark::DoNotOptimize(found);
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ev.lookups.size()));
    state.SetLabel(state.range(0) ? "map form" : "array form");
}
BENCHMARK(BM_BibToPID_InOneRead)->Arg(0)->Arg(1);

PartIDList everyOther(PartID n, PartID step) {
    PartIDList l;
    for (PartID p = 1; p <= n; p += step) l.push_back(p);
    return l;
}

void BM_PartIDList_Intersect(benchmark::State& state) {
    const PartIDList all = everyOther(kParticipants, 1);
    const PartIDList some = everyOther(kParticipants, 3);
    for (auto _ : state) benchmark::DoNotOptimize(all.Intersect(some));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size() + some.size()));
}
BENCHMARK(BM_PartIDList_Intersect);

void BM_PartIDList_Sub(benchmark::State& state) {
    const PartIDList all = everyOther(kParticipants, 1);
    const PartIDList some = everyOther(kParticipants, 3);
    for (auto _ : state) benchmark::DoNotOptimize(all.Sub(some));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size() + some.size()));
}
BENCHMARK(BM_PartIDList_Sub);

void BM_PartIDs_AllPIDs(benchmark::State& state) {
    gentest::NoParticipants none;
    PartIDs pids(none);
    pids.GetNewMulti(kParticipants);
    for (auto _ : state) benchmark::DoNotOptimize(pids.AllPIDs());
}
BENCHMARK(BM_PartIDs_AllPIDs);

// The copy each parallel task makes, with an 8-entry context chain.
void BM_GetValueEnv_Copy(benchmark::State& state) {
    auto env = NewGetValueEnv();
    env->Selector = "contest=1";
    env->UDFParams = std::make_shared<const UDFParamMap>();
    for (std::int64_t id = 1; id <= 8; ++id) env->ContextChainAdd(ChainKind::kEntity, id);
    for (auto _ : state) benchmark::DoNotOptimize(Copy(env.get()));
}
BENCHMARK(BM_GetValueEnv_Copy);

}  // namespace
