// Team scores over 20,000 participants: the full calculation with every participant in one club
// beside the same participants in 2,000 clubs, one member's change followed in a club of 5,000
// beside the full calculation, and the team ranks of 50,000 handles beside a hand loop reading the
// same ranks from an array by handle.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/teamscores/calculator/calculator.h"

namespace {

namespace engine = qelserver::events::engine;
namespace tc = engine::teamscores::calculator;
using eventmodel::decimal::Decimal;

constexpr std::int64_t kParticipants = 20'000;
constexpr std::int64_t kClubs = 2'000;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "teamscores bench: %s\n", what);
    std::abort();
}

struct Event {
    Event() {
        bench::support::KeepFreedMemory();
        ev.AddContest(1, "10 km", "h:mm:ss");
        ev.AddResult(5, "Finish");
        ev.E().StartDBTransaction();
        for (std::int64_t i = 0; i < kParticipants; ++i) {
            const auto pid = ev.AddParticipant(i + 1, 1, [&](eventmodel::Participant& p) {
                p.Club = "Club " + std::to_string(i % kClubs);
                p.Sex = i % 3 == 0 ? "f" : "m";
                p.City = "City " + std::to_string(i % 4);
            });
            ev.SetTime(pid, 5, Decimal::FromRaw(36'000'000 + ((i * 7919) % kParticipants) * 10));
            last = pid;
            pids.push_back(pid);
        }
        ev.E().CommitDBTransaction();
        ev.Solve();
        refs.Fields = &ev.Registry();
        refs.LogAugmentor = &ev.E().LogAugmentor;
        refs.Results = ev.E().Results.get();
        refs.Settings = ev.E().Settings.get();
        refs.DLM = dlm.get();
    }
    engine::enginetest::TestEvent ev;
    std::unique_ptr<engine::fields::DeadlockMap> dlm = engine::fields::NewDeadlockMap();
    tc::References refs;
    engine::enginetest::PartID last = 0;
    engine::enginetest::PartIDList pids;
};

Event& event() {
    // Kept to the end of the process: the statics it uses outlive it then.
    static Event* e = new Event();
    return *e;
}

// Rebuilds the team score in full once per iteration; assigning names the club field.
eventmodel::TeamScore definition(const std::string& assigning) {
    eventmodel::TeamScore d;
    d.ID = 1;
    d.ResultID1 = 5;
    d.MinTotal = 3;
    d.MaxTotal = 5;
    d.MinFemale = 1;
    d.MaxFemale = 2;
    d.Assigning1 = assigning;
    d.RealTime = true;
    return d;
}

void fullCalculation(benchmark::State& state, const std::string& assigning) {
    auto& e = event();
    auto ts = tc::TeamScore::NewTeamScoreFromModel(definition(assigning), e.refs);
    if (ts->GetRank(e.last, nullptr) <= 0) die("the last participant has no team");
    for (auto _ : state) {
        ts->Rescore();
        benchmark::DoNotOptimize(ts->GetRank(e.last, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
    ts->Destroy();
}

void BM_TeamScoreFullOneClub(benchmark::State& state) { fullCalculation(state, "Contest"); }
BENCHMARK(BM_TeamScoreFullOneClub)->Unit(benchmark::kMillisecond);

void BM_TeamScoreFullManyClubs(benchmark::State& state) { fullCalculation(state, "Club"); }
BENCHMARK(BM_TeamScoreFullManyClubs)->Unit(benchmark::kMillisecond);

// One member of a 5,000-member club changes time (the store write is not timed) and the team score
// follows that member alone.
void BM_TeamScoreOneChangeInBigClub(benchmark::State& state) {
    auto& e = event();
    auto ts = tc::TeamScore::NewTeamScoreFromModel(definition("City"), e.refs);
    if (ts->GetRank(e.last, nullptr) <= 0) die("the last participant has no team");
    if (!ts->IsRealTime()) die("not real-time");
    const auto pid = e.pids[e.pids.size() / 2];
    std::int64_t flip = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.ev.SetTime(pid, 5, Decimal::FromRaw(35'000'000 + (flip++ % 2) * 2'000'000));
        state.ResumeTiming();
        ts->Update({pid});
    }
    if (!ts->IsCalculated()) die("the update fell back to a full calculation");
    ts->Destroy();
}
BENCHMARK(BM_TeamScoreOneChangeInBigClub)->Unit(benchmark::kMicrosecond);

constexpr std::size_t kHandles = 50'000;

// The handles of every participant, repeated up to 50,000.
engine::enginetest::PartIDList manyHandles() {
    auto& e = event();
    engine::enginetest::PartIDList out;
    out.reserve(kHandles);
    for (std::size_t i = 0; i < kHandles; ++i) out.push_back(e.pids[i % e.pids.size()]);
    return out;
}

void BM_TeamScoreRankValues(benchmark::State& state) {
    auto& e = event();
    auto ts = tc::TeamScore::NewTeamScoreFromModel(definition("Club"), e.refs);
    const auto handles = manyHandles();
    if (ts->GetValueMultiRank(handles, nullptr)->Len() != static_cast<std::int64_t>(kHandles)) die("short rank list");
    for (auto _ : state) benchmark::DoNotOptimize(ts->GetValueMultiRank(handles, nullptr));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kHandles));
    ts->Destroy();
}
BENCHMARK(BM_TeamScoreRankValues)->Unit(benchmark::kMicrosecond);

// The baseline without the calculator: the same ranks kept in an array by handle (filled once, before
// timing), read into a list of the same kind; checked once to equal the team score's own list.
void BM_TeamScoreRankHandLoop(benchmark::State& state) {
    auto& e = event();
    auto ts = tc::TeamScore::NewTeamScoreFromModel(definition("Club"), e.refs);
    const auto handles = manyHandles();
    const auto expected = ts->GetValueMultiRank(handles, nullptr);
    std::vector<std::int64_t> byHandle;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const auto h = static_cast<std::size_t>(handles[i]);
        if (byHandle.size() <= h) byHandle.resize(h + 1);
        byHandle[h] = expected->Item(static_cast<std::int64_t>(i)).toInt();
    }
    const auto read = [&] {
        auto out = eventmodel::variant::lists::NewIntList(static_cast<std::int64_t>(handles.size()));
        auto& v = out->Values();
        for (std::size_t i = 0; i < handles.size(); ++i) v[i] = byHandle[static_cast<std::size_t>(handles[i])];
        return out;
    };
    const auto mine = read();
    for (std::size_t i = 0; i < handles.size(); ++i)
        if (mine->Values()[i] != expected->Item(static_cast<std::int64_t>(i)).toInt())
            die("the hand loop reads other ranks");
    for (auto _ : state) benchmark::DoNotOptimize(read());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kHandles));
    ts->Destroy();
}
BENCHMARK(BM_TeamScoreRankHandLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
