// Gap times and domain counts over an event of 50,000 participants in 20 contests of 2,500, each
// with a calculated finish time, ranked by it per contest (ranking 2).
//
// BM_GapTimeTop evaluates "GapTimeTop(1;2)" for every participant (the shared way); BM_HandGapTop
// beside it asks the same ranking for the same top positions, reads the same rounded times and writes
// the same texts in a plain loop. Goal: within 3x of the hand loop. BM_DCountPerContest evaluates
// "dCount("[Contest]=" & [Contest])" for every participant; its counter "domains" is the number of
// domains evaluated per call (goal: about 20, one per contest).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/domain.h"
#include "qelserver/pkg/events/engine/rankings/calculator/calculator.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace {

namespace engine = qelserver::events::engine;
namespace lists = eventmodel::variant::lists;
using qelserver::events::memdb::gen::PartIDList;

constexpr int kContests = 20;
constexpr int kPerContest = bench::support::Brief(2'500, 250);
constexpr int kParticipants = kContests * kPerContest;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "gaptime_bench: %s\n", what);
    std::abort();
}

struct Event {
    Event() {
        for (int k = 1; k <= kContests; ++k) event.AddContest(k, "Contest " + std::to_string(k));
        event.AddResult(1, "Finish", "3600+([Bib]*37)%3600");
        for (int k = 1; k <= kContests; ++k) {
            const PartIDList some = event.AddParticipants(kPerContest, k, 1 + (k - 1) * kPerContest);
            pids.insert(pids.end(), some.begin(), some.end());
        }
        eventmodel::Ranking r;
        r.ID = 2;
        r.Name = "Finish";
        r.Group = std::vector<std::string>{"Contest"};
        r.Sort = std::vector<std::string>{"T1"};
        r.UseTies = true;
        if (!event.E().Rankings->InsertChange({r})) die("ranking not saved");
        event.Solve();
        auto warm = event.Values("GapTimeTop(1;2)", pids);
        if (warm->Len() != kParticipants || warm->ToString()->Values()[1].empty()) die("no gaps");
    }
    engine::enginetest::TestEvent event{{.eventDate = ""}};
    PartIDList pids;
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

void BM_GapTimeTop(benchmark::State& state) {
    auto f = event().event.Field("GapTimeTop(1;2)");
    run(state, [&](Event& e) { return f->GetValueMulti(e.pids, nullptr); });
}
BENCHMARK(BM_GapTimeTop)->Unit(benchmark::kMillisecond);

void BM_HandGapTop(benchmark::State& state) {
    auto& ev = event();
    const auto time = ev.event.Field("Time1.Rounded");
    const auto format = engine::times::GetTimeFormat("+HH:MM:ss,kk");
    run(state, [&](Event& e) {
        const auto r = e.event.E().Rankings->GetCalculator(2);
        const PartIDList top = r->GetTopPosPID(e.pids, nullptr);
        const auto own = time->GetValueMulti(e.pids, nullptr)->ToDecimal();
        const auto other = time->GetValueMulti(top, nullptr)->ToDecimal();
        auto out = lists::NewStringList(kParticipants);
        for (std::size_t i = 0; i < e.pids.size(); ++i) {
            if (top[i] == 0) continue;
            out->Values()[i] =
                top[i] == e.pids[i] ? std::string("-") : format->FormatTime(own->Values()[i] - other->Values()[i]);
        }
        return out;
    });
}
BENCHMARK(BM_HandGapTop)->Unit(benchmark::kMillisecond);

void BM_DCountPerContest(benchmark::State& state) {
    auto f = event().event.Field("dCount(\"[Contest]=\" & [Contest])");
    const std::int64_t before = engine::fields::functions::internal::DomainEvaluations();
    run(state, [&](Event& e) { return f->GetValueMulti(e.pids, nullptr); });
    state.counters["domains"] =
        double(engine::fields::functions::internal::DomainEvaluations() - before) / double(state.iterations());
}
BENCHMARK(BM_DCountPerContest)->Unit(benchmark::kMillisecond);

}  // namespace
