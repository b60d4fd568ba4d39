// Team scores over 20,000 participants: the full calculation with every participant in one club
// beside the same participants in 2,000 clubs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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
      });
      ev.SetTime(pid, 5, Decimal::FromRaw(36'000'000 + ((i * 7919) % kParticipants) * 10));
      last = pid;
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
};

Event& event() {
  // Kept to the end of the process: the statics it uses outlive it then.
  static Event* e = new Event();
  return *e;
}

// Rebuilds the team score in full once per iteration; assigning names the club field.
void fullCalculation(benchmark::State& state, const std::string& assigning) {
  auto& e = event();
  eventmodel::TeamScore d;
  d.ID = 1;
  d.ResultID1 = 5;
  d.MinTotal = 3;
  d.MaxTotal = 5;
  d.MinFemale = 1;
  d.MaxFemale = 2;
  d.Assigning1 = assigning;
  auto ts = tc::TeamScore::NewTeamScoreFromModel(d, e.refs);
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

}  // namespace
