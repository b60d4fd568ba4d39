// Team score fields over 20,000 participants in 2,000 clubs: a rank field over 50,000 handles beside
// the calculator's rank getter called directly, and a parse of each name form without the registry's
// cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/teamscorefields/teamscorefields.h"

namespace {

namespace engine = qelserver::events::engine;
namespace tsf = engine::fields::teamscorefields;
using eventmodel::decimal::Decimal;

constexpr std::int64_t kParticipants = 20'000;
constexpr std::int64_t kClubs = 2'000;
constexpr std::size_t kHandles = 50'000;

[[noreturn]] void stop(const char* what) {
    std::fprintf(stderr, "teamscorefields bench: %s\n", what);
    std::abort();
}

struct Event {
    Event() {
        ev.AddContest(1, "10 km", "h:mm:ss");
        ev.AddResult(5, "Finish");
        ev.E().StartDBTransaction();
        for (std::int64_t i = 0; i < kParticipants; ++i) {
            const auto pid = ev.AddParticipant(i + 1, 1, [&](eventmodel::Participant& p) {
                p.Club = "Club " + std::to_string(i % kClubs);
                p.Sex = i % 3 == 0 ? "f" : "m";
            });
            ev.SetTime(pid, 5, Decimal::FromRaw(36'000'000 + ((i * 7919) % kParticipants) * 10));
            pids.push_back(pid);
        }
        ev.E().CommitDBTransaction();
        eventmodel::TeamScore d;
        d.ID = 3;
        d.Name = "Club Ranking";
        d.ResultID1 = 5;
        d.MinTotal = 3;
        d.MaxTotal = 5;
        d.Assigning1 = "Club";
        if (!ev.E().TeamScores->InsertChange(d)) stop("team score not saved");
        ev.Solve();
        for (std::size_t i = 0; i < kHandles; ++i) handles.push_back(pids[i % pids.size()]);
        family = std::make_shared<tsf::TeamScoreFields>(*ev.E().TeamScores, ev.Registry(), ev.E().LogAugmentor);
    }
    engine::enginetest::TestEvent ev;
    engine::enginetest::PartIDList pids, handles;
    std::shared_ptr<tsf::TeamScoreFields> family;
};

Event& event() {
    // Kept to the end of the process: the statics it uses outlive it then.
    static Event* e = new Event();
    return *e;
}

void BM_TeamScoreRankField(benchmark::State& state) {
    auto& e = event();
    const auto f = e.ev.Registry().GetField("TS3.Rank", nullptr);
    if (f->GetValueMulti(e.handles, nullptr)->Item(1).toInt() <= 0) stop("no rank");  // handle 1: a man
    for (auto _ : state) benchmark::DoNotOptimize(f->GetValueMulti(e.handles, nullptr));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kHandles));
}
BENCHMARK(BM_TeamScoreRankField)->Unit(benchmark::kMicrosecond);

// The baseline: the getter the field calls, on a calculator already in hand.
void BM_TeamScoreRankGetter(benchmark::State& state) {
    auto& e = event();
    const auto calc = e.ev.E().TeamScores->GetCalculator(3);
    if (!calc) stop("no calculator");
    // Both sides give the same ranks.
    const auto byField = e.ev.Registry().GetField("TS3.Rank", nullptr)->GetValueMulti(e.handles, nullptr);
    const auto byGetter = calc->GetValueMultiRank(e.handles, nullptr);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(kHandles); ++i)
        if (byField->Item(i).toInt() != byGetter->Item(i).toInt()) stop("the field and the getter differ");
    for (auto _ : state) benchmark::DoNotOptimize(calc->GetValueMultiRank(e.handles, nullptr));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kHandles));
}
BENCHMARK(BM_TeamScoreRankGetter)->Unit(benchmark::kMicrosecond);

// One parse of a name by the family itself (parameters and member fields come from the registry's
// cache after the first round).
void BM_TeamScoreFieldParse(benchmark::State& state, std::string name, engine::fields::IsFieldMode mode) {
    auto& e = event();
    if (!e.family->GetField(name, mode, nullptr)) stop("name not recognised");
    for (auto _ : state) benchmark::DoNotOptimize(e.family->GetField(name, mode, nullptr));
}
using Mode = engine::fields::IsFieldMode;
BENCHMARK_CAPTURE(BM_TeamScoreFieldParse, IDWord, std::string("TS3.Rank.Th"), Mode::kBuiltIn);
BENCHMARK_CAPTURE(BM_TeamScoreFieldParse, IDTime, std::string("TS3.DecimalTimePrev2"), Mode::kBuiltIn);
BENCHMARK_CAPTURE(BM_TeamScoreFieldParse, Name, std::string("club ranking.TeamLaps.Count"), Mode::kUserNames);
BENCHMARK_CAPTURE(BM_TeamScoreFieldParse, Member, std::string("TS3.P(2).Lastname"), Mode::kBuiltIn);
BENCHMARK_CAPTURE(BM_TeamScoreFieldParse, TeamLap, std::string("TS3.TeamLap([Bib]-100).Gun.Decimal"), Mode::kBuiltIn);
BENCHMARK_CAPTURE(BM_TeamScoreFieldParse, Lap, std::string("TS3.Lap(2).P.Bib"), Mode::kBuiltIn);
BENCHMARK_CAPTURE(BM_TeamScoreFieldParse, OlderLap, std::string("TS3.LapTimeTeamAbs4"), Mode::kBuiltIn);
BENCHMARK_CAPTURE(BM_TeamScoreFieldParse, OlderMember, std::string("TS3.L4.Bib"), Mode::kBuiltIn);

}  // namespace
