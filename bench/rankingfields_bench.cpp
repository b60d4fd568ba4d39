// Ranking fields and the rankings part over an event of 50,000 participants with a time each in
// result 5 and ranking 2 by that time per contest (two contests).
//
// BM_FieldRank2 evaluates "Rank2" as the registry hands it out for all handles, BM_RankingsGetRanks the
// part's query with ranking 2 in every row; BM_CalculatorGetRanks beside them asks the calculator
// itself. Goal: the field within 1.2x of the calculator.
// BM_GetAutoRankEqualAmong50 finds an existing automatic ranking whose definition equals the wanted
// one among 50 automatic rankings (the last one, so every definition is compared), without and with
// the hint of its ID. Goal: under 5 us.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/columns.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace engine = qelserver::events::engine;
using eventmodel::decimal::Decimal;

constexpr std::int64_t kParticipants = 50'000;
constexpr int kAutoRanks = 50;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "rankingfields_bench: %s\n", what);
    std::abort();
}

engine::rankings::AutoRankDefinition autoDef(int i) {
    return {.Group = {"Contest"},
            .Sort = {"T5", "Bib+" + std::to_string(i)},
            .SortDesc = {false, true},
            .Filter = "[T5]>0",
            .UseTies = true};
}

struct Event {
    Event() {
        ev.AddContest(1, "10 km");
        ev.AddContest(2, "5 km");
        ev.AddResult(5, "Finish");
        pids = ev.AddParticipants(kParticipants / 2, 1);
        const auto more = ev.AddParticipants(kParticipants / 2, 2, kParticipants);
        pids.insert(pids.end(), more.begin(), more.end());
        ev.E().StartDBTransaction();
        for (std::size_t i = 0; i < pids.size(); ++i) {
            ev.SetTime(pids[i], 5, Decimal::FromRaw(36'000'000 + std::int64_t((i * 7919) % 100'000) * 10));
        }
        ev.E().CommitDBTransaction();
        eventmodel::Ranking d;
        d.ID = 2;
        d.Name = "Overall";
        d.Group = std::vector<std::string>{"Contest"};
        d.Sort = std::vector<std::string>{"T5"};
        if (!ev.E().Rankings->InsertChange({d})) die("ranking not saved");
        ev.Solve();
        calc = ev.E().Rankings->GetCalculator(2);
        if (!calc || calc->GetRank(pids[0], nullptr) < 1) die("no ranks");
        ids.assign(pids.size(), 2);
        for (int i = 0; i < kAutoRanks; ++i) last = ev.E().Rankings->GetAutoRank(autoDef(i), 0);
        if (ev.E().Rankings->AutoRankCount() != kAutoRanks) die("automatic rankings missing");
    }
    engine::enginetest::TestEvent ev;
    engine::enginetest::PartIDList pids;
    std::vector<std::int64_t> ids;
    engine::rankings::RankingPtr calc;
    engine::rankings::RankingPtr last;
};

Event& event() { return bench::support::BuiltOnce<Event>(); }

template <class Get>
void run(benchmark::State& state, Get&& get) {
    auto& e = event();
    (void)get(e);  // calculated before measuring
    bench::support::RunColumns(state, kParticipants, [&] { return get(e); });
}

void BM_FieldRank2(benchmark::State& state) {
    auto f = event().ev.Field("Rank2");
    run(state, [&](Event& e) { return f->GetValueMulti(e.pids, nullptr); });
}
BENCHMARK(BM_FieldRank2)->Unit(benchmark::kMicrosecond);

void BM_CalculatorGetRanks(benchmark::State& state) {
    run(state, [](Event& e) { return e.calc->GetRanks(e.pids, nullptr); });
}
BENCHMARK(BM_CalculatorGetRanks)->Unit(benchmark::kMicrosecond);

void BM_RankingsGetRanks(benchmark::State& state) {
    run(state, [](Event& e) { return e.ev.E().Rankings->GetRanks(e.pids, e.ids, nullptr); });
}
BENCHMARK(BM_RankingsGetRanks)->Unit(benchmark::kMicrosecond);

void getAutoRank(benchmark::State& state, bool hint) {
    auto& e = event();
    const auto wanted = autoDef(kAutoRanks - 1);
    const std::int64_t hintID = hint ? e.last->ID() : 0;
    for (auto _ : state) {
        auto r = e.ev.E().Rankings->GetAutoRank(wanted, hintID);
        if (r != e.last) die("another ranking found");
        benchmark::DoNotOptimize(r);
    }
}
void BM_GetAutoRankEqualAmong50(benchmark::State& state) { getAutoRank(state, false); }
void BM_GetAutoRankEqualAmong50Hinted(benchmark::State& state) { getAutoRank(state, true); }
BENCHMARK(BM_GetAutoRankEqualAmong50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetAutoRankEqualAmong50Hinted)->Unit(benchmark::kMicrosecond);

}  // namespace
