// Split calculation: Calculate of version 1 over 50,000 participants with 10 split points and 3 reads
// at each, beside a loop that issues only the same read-store queries (the earliest read of each
// split's window) for the same participants. The goal is Calculate within 3x of the bare queries.
//
//   BM_SplitsCalculateV1   every participant's data set calculated (after a first calculation, so
//                          slots are updated in place as in a recalculation)
//   BM_SplitsBareQueries   Min of each split's store over the window the pass computes
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/support/allocs.h"
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/engine/splits/calculatorv1/calculatorv1.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

namespace {

namespace engine = qelserver::events::engine;
namespace memdb = qelserver::events::memdb;
using engine::splits::calculatorv1::Calculator;
using engine::splits::calculatorv1::kUnbounded;
using engine::splits::dataset::SplitDataSet;
using eventmodel::Split;
using eventmodel::decimal::Decimal;
using memdb::gen::PartID;

constexpr int kParticipants = 50'000;
constexpr int kSplits = 10;
constexpr int kReads = 3;
const Decimal kT0 = Decimal::FromRaw(36000 * Decimal::kUnit);

// An empty event file in the temporary folder; the reads go straight into the stores.
std::string eventFile() {
  const auto path = std::filesystem::temp_directory_path() / ("splits-bench-" + std::to_string(::getpid()) + ".qel");
  std::filesystem::remove(path);
  if (!qelserver::database::sqlite::SQLite(path.string()).Create()) std::abort();
  return path.string();
}

struct NoLookups : memdb::gen::Participants {
  memdb::gen::Result<std::int64_t> BibByPID(PartID) override { return 0; }
  memdb::gen::Result<std::int64_t> IDByPID(PartID) override { return 0; }
};

// Split k at k km, window [200 s, 600 s) after the previous split; participant p passes each split
// every 300 s plus a little, with two stray reads 2 s and 9 s after the real one.
struct Event {
  Event() {
    if (!db.Open()) std::abort();
    std::filesystem::remove(path);  // the open file stays readable
    auto st = memdb::settings::Settings::NewSettings(db, aug, "");
    if (!st) std::abort();
    settingsStore = std::move(*st);
    settings = std::make_unique<engine::settings::Settings>(*settingsStore, &graph);
    timingPoints = std::make_unique<memdb::timingpoints::TimingPoints>(db, aug);
    rd = std::make_unique<engine::rawdata::RawData>(registry, partIDs, db, *timingPoints, aug, *settings, &graph);
    for (int k = 1; k <= kSplits; ++k) {
      auto s = std::make_shared<Split>();
      s->ID = k, s->Contest = 1, s->Name = "S" + std::to_string(k), s->TimingPoint = "TP" + std::to_string(k);
      s->Distance = eventmodel::decimal::FromInt(k), s->DistanceUnit = "km", s->OrderPos = k;
      s->TimeMode = eventmodel::split::kFromPrevious;
      s->TimeMin = eventmodel::decimal::FromInt(200), s->TimeMax = eventmodel::decimal::FromInt(600);
      defs.push_back(s);
      stores.push_back(&rd->GetRawDataStore(s->TimingPoint));
    }
    for (PartID p = 1; p <= kParticipants; ++p) {
      std::int64_t t = 36000 * Decimal::kUnit;
      for (int k = 0; k < kSplits; ++k) {
        t += (300 + p % 50) * Decimal::kUnit;
        for (int r : {0, 2, 9}) stores[static_cast<std::size_t>(k)]->AddInitial(p, Decimal::FromRaw(t + r * Decimal::kUnit), -40, false);
      }
    }
    calc = std::make_unique<Calculator>(engine::splits::calculatorv1::NewSplitsCalculator(
        defs, rd.get(), &registry, 0, "hh:mm:ss", "D:hh:mm:ss", 0, "", 1, 0, nullptr));
    sets.resize(kParticipants + 1);
    for (PartID p = 1; p <= kParticipants; ++p) calc->Calculate(sets[static_cast<std::size_t>(p)], store, p, kT0, kUnbounded, 0, nullptr);
  }
  memdb::gen::LogAugmentor aug;
  NoLookups lookups;
  memdb::gen::PartIDs partIDs{lookups};
  engine::fields::Fields registry{aug, partIDs};
  engine::dependencies::Dependencies graph{registry, aug};
  std::string path = eventFile();
  qelserver::database::sqlite::SQLite db{path};
  std::unique_ptr<memdb::settings::Settings> settingsStore;
  std::unique_ptr<engine::settings::Settings> settings;
  std::unique_ptr<memdb::timingpoints::TimingPoints> timingPoints;
  std::unique_ptr<engine::rawdata::RawData> rd;
  std::vector<std::shared_ptr<const Split>> defs;
  std::vector<engine::rawdata::rawdatastore::RawDataStore*> stores;
  std::unique_ptr<Calculator> calc;
  engine::times::TimeStore store;
  std::vector<SplitDataSet> sets;
};

// Kept to the end of the process: its graph and log outlive every benchmark.
Event& event() {
  static Event* e = new Event;
  return *e;
}

void BM_SplitsCalculateV1(benchmark::State& state) {
  Event& e = event();
  const std::int64_t before = bench::support::Allocations();
  for (auto _ : state) {
    int changed = 0;
    for (PartID p = 1; p <= kParticipants; ++p)
      changed += e.calc->Calculate(e.sets[static_cast<std::size_t>(p)], e.store, p, kT0, kUnbounded, 0, nullptr);
    benchmark::DoNotOptimize(changed);
  }
  state.counters["allocs/participant"] =
      double(bench::support::Allocations() - before) / double(state.iterations()) / kParticipants;
}
BENCHMARK(BM_SplitsCalculateV1)->Unit(benchmark::kMillisecond);

void BM_SplitsBareQueries(benchmark::State& state) {
  Event& e = event();
  const Decimal from = eventmodel::decimal::FromInt(200), until = eventmodel::decimal::FromInt(600);
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (PartID p = 1; p <= kParticipants; ++p) {
      Decimal prev = kT0;
      for (auto* s : e.stores) {
        auto rd = s->Min(p, prev + from, prev + until, {kUnbounded, 0});
        if (rd) prev = rd->Time;
        sum += prev.Raw();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SplitsBareQueries)->Unit(benchmark::kMillisecond);

}  // namespace
