// Timing point fields over an event of 100,000 participants of one contest (T0 100 s, minimum lap 60 s,
// 5 laps, finish time limit 2000 s in limit mode 1), each with four reads at "Finish", one of them
// too close to the one before.
//
// BM_FieldRead2 evaluates "Finish.Read2" as the registry hands it out (in its re-parsing container)
// for all handles: the T0, finish-time-limit and contest columns and the store query. BM_LoopNthRead
// beside it calls NthRead of the same store with the same arguments, worked out beforehand, under one
// read lock and fills a list of the same kind. Goal: within 2x. BM_FieldRead2Text adds the contest's
// rounding and format. BM_ContestLookUp evaluates "Contest.Laps", which makes the same one look-up of
// the handles' contests as the field (the participant column "CONTEST", then the contest table): the
// larger part of the field's time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace engine = qelserver::events::engine;
namespace rds = engine::rawdata::rawdatastore;
using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;

constexpr std::int64_t kParticipants = 100'000;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "timingpointfields_bench: %s\n", what);
    std::abort();
}

struct Event {
    Event() {
        eventmodel::Contest c;
        c.ID = 1;
        c.Name = "Laps";
        c.TimeDifference = FromInt(100);
        c.MinLapTime = FromInt(60);
        c.Laps = 5;
        c.FinishTimeLimit = FromInt(2000);
        c.TimeFormat = "h:mm:ss,k";
        c.TimeRounding = 2;
        ev.AddContest(c);
        ev.AddTimingPoint("Finish");
        ev.SetSetting("TimingIgnoreAfterFinishLimit2", eventmodel::variant::RInt(1));
        pids = ev.AddParticipants(kParticipants, 1);
        store = &ev.E().RawData->GetRawDataStore("Finish");
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const std::int64_t base = 170 + std::int64_t(i % 50);
            for (std::int64_t t : {base, base + 30, base + 90, base + 200}) store->Add(pids[i], FromInt(t), -40, false);
        }
        ev.Solve();
        if (ev.Value("Finish.Read2", pids[0]).toDecimal() != FromInt(260)) die("unexpected second read");
    }
    engine::enginetest::TestEvent ev;
    engine::enginetest::PartIDList pids;
    rds::RawDataStore* store = nullptr;
};

Event& event() { return bench::support::BuiltOnce<Event>(); }

template <class Get>
void run(benchmark::State& state, Get&& get) {
    auto& e = event();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto values = get(e);
        if (!values || values->Len() != kParticipants) die("wrong length");
        benchmark::DoNotOptimize(values);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticipants);
}

void BM_FieldRead2(benchmark::State& state) {
    auto f = event().ev.Field("Finish.Read2");
    run(state, [&](Event& e) { return f->GetValueMulti(e.pids, nullptr); });
}
BENCHMARK(BM_FieldRead2)->Unit(benchmark::kMillisecond);

void BM_LoopNthRead(benchmark::State& state) {
    auto& e = event();
    const std::vector<Decimal> from(e.pids.size(), FromInt(160));
    const rds::Limit limit{FromInt(2000), 1};
    run(state, [&](Event& ev) {
        auto out = eventmodel::variant::lists::NewVariantList(kParticipants);
        auto& values = out->Values();
        ev.store->Read([&](const rds::RawDataStore::Reader& r) {
            for (std::size_t i = 0; i < ev.pids.size(); ++i) {
                if (auto t = r.NthRead(ev.pids[i], 2, from[i], rds::kNoUntil, limit, FromInt(60))) {
                    values[i] = eventmodel::variant::RDecimal(*t);
                }
            }
        });
        return out;
    });
}
BENCHMARK(BM_LoopNthRead)->Unit(benchmark::kMillisecond);

void BM_FieldRead2Text(benchmark::State& state) {
    auto f = event().ev.Field("Finish.Read2.Text");
    run(state, [&](Event& e) { return f->GetValueMulti(e.pids, nullptr); });
}
BENCHMARK(BM_FieldRead2Text)->Unit(benchmark::kMillisecond);

void BM_ContestLookUp(benchmark::State& state) {
    // "Contest.Laps" makes the same look-up and copies one member.
    auto f = event().ev.Field("Contest.Laps");
    run(state, [&](Event& e) { return f->GetValueMulti(e.pids, nullptr); });
}
BENCHMARK(BM_ContestLookUp)->Unit(benchmark::kMillisecond);

}  // namespace
