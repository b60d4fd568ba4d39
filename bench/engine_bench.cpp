// Opening an event as the server opens it.
//
// BM_OpenToResults: an event file of 100,000 participants with one passing each at the timing point of
// the first result, "(RAWDATAZ)". Each iteration opens the file with NewQELFile, reads the first
// result for every participant (which loads the passings and calculates T0, the finish time limit and
// the result on the way) and closes the event without compaction. Goal: under 1 s per iteration.
// BM_OpenOnly beside it: NewQELFile and Close alone, the share of building the parts.
//
// BM_FilterTimeSet: "[TimeSet1] AND [Bib] <= 1000" over the same open event, the time-set conjunct
// answered by the result's calculator; BM_FilterTimeSetPerRow beside it: the same test written as
// "[TimeSet1] = 1", which is evaluated for every candidate.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/allocs.h"
#include "eventmodel/timing.h"
#include "lib/log/log.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/engine/results/calculator/calculator.h"

namespace {

namespace engine = qelserver::events::engine;
using eventmodel::decimal::Decimal;
using qelserver::database::sqlite::SQLite;

constexpr int kParticipants = 100'000;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "engine_bench: %s\n", what);
  std::abort();
}

// The event file, made once per process.
const std::string& eventFile() {
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() / ("engine-open-" + std::to_string(::getpid()) + ".qel")).string();
    {
      SQLite store(p);
      if (!store.Create() || !store.Open()) die("cannot make the event file");
      if (!store.Exec("BEGIN")) die("begin");
      for (int id = 1; id <= kParticipants; ++id) {
        if (!store.Exec("INSERT INTO participants (ID, Bib) VALUES (?, ?)", {std::int64_t(id), std::int64_t(id)})) {
          die("participant");
        }
      }
      if (!store.Exec("COMMIT") || !store.Close()) die("commit");
    }
    auto e = engine::NewQELFile(p, nullptr);
    if (!e) die("cannot open the event");
    auto& ev = **e;
    eventmodel::TimingPoint finish;
    finish.Name = "Finish";
    finish.Type = engine::results::calculator::kRawDataTimingPointType;
    if (!ev.TimingPoints->InsertChange("", finish)) die("timing point");
    eventmodel::Result r;
    r.ID = 1;
    r.Name = "Finish time";
    r.Formula = "(RAWDATAZ)";
    r.Location = "Finish";
    r.TimeFormat = "hh:mm:ss";
    std::vector<qelserver::events::memdb::results::ResultWithOldID> defs{{.OldID = 0, .Result = r}};
    if (!ev.Results->InsertChange(defs)) die("result");
    ev.StartDBTransaction();
    for (int id = 1; id <= kParticipants; ++id) {
      eventmodel::RawData rd;
      rd.PID = id;
      rd.TimingPoint = "Finish";
      rd.Time = Decimal::FromRaw(36'000'000 + std::int64_t(id) * 10);
      if (!ev.RawData->Add(rd)) die("passing");
    }
    ev.CommitDBTransaction();
    (void)ev.Close(false);
    return p;
  }();
  return path;
}

void quiet() { lib::log::SetDefaultWriter({lib::log::Level::Warn}); }

void BM_OpenToResults(benchmark::State& state) {
  quiet();
  bench::support::KeepFreedMemory();
  const std::string& path = eventFile();
  for (auto _ : state) {
    auto e = engine::NewQELFile(path, nullptr);
    if (!e) die("open");
    auto calc = (*e)->Results->GetFirstResultCalculator();
    if (!calc || calc->ID() != 1) die("no first result");
    const auto everyone = (*e)->PartIDs().AllPIDs();
    auto times = calc->GetValueMultiDecimal(everyone, nullptr);
    if (!times || times->Len() != std::int64_t(everyone.size()) || everyone.size() != std::size_t(kParticipants)) {
      die("no times");
    }
    benchmark::DoNotOptimize(times);
    state.PauseTiming();
    if (calc->GetCount(everyone, nullptr) != kParticipants) die("a participant without time");
    state.ResumeTiming();
    (void)(*e)->Close(false);
  }
  state.counters["participants"] = kParticipants;
}
BENCHMARK(BM_OpenToResults)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OpenOnly(benchmark::State& state) {
  quiet();
  const std::string& path = eventFile();
  for (auto _ : state) {
    auto e = engine::NewQELFile(path, nullptr);
    if (!e) die("open");
    (void)(*e)->Close(false);
  }
}
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

void filterEveryone(benchmark::State& state, const char* text) {
  quiet();
  auto e = engine::NewQELFile(eventFile(), nullptr);
  if (!e) die("open");
  const auto everyone = (*e)->PartIDs().AllPIDs();
  const auto filter = (*e)->Fields->GetField(text, nullptr);
  // The first filter calculates the result.
  if (!filter || filter->Filter(everyone, nullptr).size() != 1000) die("filter");
  for (auto _ : state) benchmark::DoNotOptimize(filter->Filter(everyone, nullptr));
  (void)(*e)->Close(false);
}
void BM_FilterTimeSet(benchmark::State& state) { filterEveryone(state, "[TimeSet1] AND [Bib] <= 1000"); }
void BM_FilterTimeSetPerRow(benchmark::State& state) { filterEveryone(state, "[TimeSet1] = 1 AND [Bib] <= 1000"); }
BENCHMARK(BM_FilterTimeSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTimeSetPerRow)->Unit(benchmark::kMillisecond);

}  // namespace
