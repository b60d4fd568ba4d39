// hasChip with one literal code over an event of 100,000 participants, each with its own chip in
// "Transponder1" and a few in "Transponder2", and a chip file that lacks the code. BM_HasChipLiteral
// evaluates the call through the engine's registry; BM_IndexLookupFill beside it makes one look-up
// in the index of "Transponder1" and fills a boolean list for the same handles by hand. Goal: the
// call within 2x of the hand loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/indexes/indexes.h"

namespace {

namespace engine = qelserver::events::engine;
namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
using qelserver::events::memdb::gen::PartIDList;

constexpr int kParticipants = bench::support::Brief(100'000, 10'000);
constexpr int kWanted = bench::support::Brief(54'321, 5'432);  // the bib whose chip is asked for

std::string chipOf(int bib) { return "C" + std::to_string(bib); }

struct Event {
    Event() {
        bench::support::KeepFreedMemory();
        event.AddContest(1, "Run");
        event.E().StartDBTransaction();
        for (int bib = 1; bib <= kParticipants; ++bib) {
            event.AddParticipant(bib, 1, [&](eventmodel::Participant& p) {
                p.Transponder1 = chipOf(bib);
                if (bib % 100 == 0) p.Transponder2 = "S" + std::to_string(bib);
            });
        }
        event.E().CommitDBTransaction();
        (void)event.E().Chipfile->Set("X1;1\r\nX2;2");
        pids = event.All();
    }
    engine::enginetest::TestEvent event;
    PartIDList pids;
};

Event& event() {
    static Event* e = new Event();  // kept to the end of the process
    return *e;
}

void BM_HasChipLiteral(benchmark::State& state) {
    auto& e = event();
    auto field = e.event.Field("hasChip(\"" + chipOf(kWanted) + "\")");
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(field->GetValueMulti(e.pids, nullptr));
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * std::int64_t(e.pids.size()));
}
BENCHMARK(BM_HasChipLiteral);

void BM_IndexLookupFill(benchmark::State& state) {
    auto& e = event();
    const auto t1 = e.event.Registry().GetField("Transponder1", nullptr);
    const variant::Variant key = variant::RString(chipOf(kWanted));
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        const PartIDList holders = e.event.E().Indexes->GetIndex(t1)->GetEqualArray(key);
        auto out = lists::NewBoolList(std::int64_t(e.pids.size()));
        auto& v = out->Values();
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = std::find(holders.begin(), holders.end(), e.pids[i]) != holders.end();
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * std::int64_t(e.pids.size()));
}
BENCHMARK(BM_IndexLookupFill);

}  // namespace
