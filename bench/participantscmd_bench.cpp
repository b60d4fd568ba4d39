// Participant commands: the first free bib and the values of one participant's fields.
//
// BM_GetNewBibFirstFree asks for the first free bib with 100,000 participants on bibs 1..100,000, so
// the search walks every bib below the top and falls back to the one after it; BM_HandBibScan beside
// it walks the same bib index under its read lock with nothing but the look-ups. Goal: within 3x.
// BM_GetFields asks GetFields for 20 plain fields of one participant (the answer as JSON pairs);
// BM_DirectFields looks up the same 20 fields and evaluates them in one evaluation context. Goal:
// within 2x.
// BM_ImportIdentityUpdates imports 10,000 rows matched on two identity columns (last and first name)
// among 50,000 participants, each row changing the city; BM_DirectImportUpdates makes the same 10,000
// changes in one write job through UpdateParticipant on handles known beforehand. Goal: within 2x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace command = qelserver::events::command;
using qelserver::events::memdb::gen::IndexReader;
using qelserver::events::memdb::gen::PartID;

constexpr std::int64_t kBibs = 100'000;

const std::vector<std::string> kNames = {
    "Bib",       "ID",        "Lastname", "Firstname", "Sex",      "Contest",  "Club",      "DateOfBirth",
    "Nation",    "Street",    "City",     "ZIP",       "Email",    "Phone",    "AgeGroup1", "Contest.Name",
    "Year",      "Age",       "[Bib]+1",  "Lastname & \", \" & Firstname"};

void fail(const char* what) {
  std::fprintf(stderr, "participantscmd_bench: %s\n", what);
  std::abort();
}

class NoTransaction final : public command::jobsync::Transaction {
 public:
  void Join() override {}
  void Leave() override {}
};

struct Fixture {
  Fixture() {
    event.AddContest(1, "10 km");
    event.AddParticipants(kBibs, 1, 1);
    auto [pid, found] = event.E().Participants->PIDByBib(kBibs / 2);
    if (!found) fail("participant");
    one = pid;
    if (!parts.GetFields(one, kNames)) fail("GetFields");  // parses every name once before timing
  }
  qelserver::events::engine::enginetest::TestEvent event;
  NoTransaction transaction;
  command::jobsync::Sync sync{transaction, [](const auto&, bool) {}};
  command::participantscmd::Participants parts{event.E(), sync};
  PartID one = 0;
};

Fixture& fixture() { return bench::support::BuiltOnce<Fixture>(); }

void BM_GetNewBibFirstFree(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto bib = f.parts.GetNewBib(true, 0, 1);
    if (!bib || *bib != kBibs + 1) fail("GetNewBib");
    benchmark::DoNotOptimize(*bib);
  }
  state.SetItemsProcessed(state.iterations() * kBibs);
}
BENCHMARK(BM_GetNewBibFirstFree)->Unit(benchmark::kMicrosecond);

void BM_HandBibScan(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const std::int64_t bib = f.event.E().PartIDs().BibIndex->Read([](const IndexReader& index) {
      const std::int64_t top = index.MaxExisting();
      for (std::int64_t b = 1; b < top; ++b) {
        if (!index.Get(b).second) return b;
      }
      return top + 1;
    });
    if (bib != kBibs + 1) fail("scan");
    benchmark::DoNotOptimize(bib);
  }
  state.SetItemsProcessed(state.iterations() * kBibs);
}
BENCHMARK(BM_HandBibScan)->Unit(benchmark::kMicrosecond);

void BM_GetFields(benchmark::State& state) {
  Fixture& f = fixture();
  const std::int64_t before = bench::support::Allocations();
  for (auto _ : state) {
    auto answer = f.parts.GetFields(f.one, kNames);
    if (!answer || answer->items.size() != kNames.size()) fail("GetFields");
    benchmark::DoNotOptimize(answer->items.data());
  }
  state.counters["allocs/op"] =
      double(bench::support::Allocations() - before) / double(state.iterations());
}
BENCHMARK(BM_GetFields)->Unit(benchmark::kMicrosecond);

void BM_DirectFields(benchmark::State& state) {
  Fixture& f = fixture();
  auto& registry = *f.event.E().Fields;
  const std::int64_t before = bench::support::Allocations();
  for (auto _ : state) {
    auto env = qelserver::events::memdb::gen::NewGetValueEnv();
    std::vector<eventmodel::variant::Variant> values;
    values.reserve(kNames.size());
    for (const std::string& name : kNames) values.push_back(registry.GetField(name, nullptr)->GetValue(f.one, env.get()));
    benchmark::DoNotOptimize(values.data());
  }
  state.counters["allocs/op"] =
      double(bench::support::Allocations() - before) / double(state.iterations());
}
BENCHMARK(BM_DirectFields)->Unit(benchmark::kMicrosecond);

// ---- import matched on identity columns ----

constexpr std::int64_t kImportPeople = 50'000;
constexpr std::int64_t kImportRows = 10'000;

class EventTransaction final : public command::jobsync::Transaction {
 public:
  explicit EventTransaction(qelserver::events::engine::Engine& e) : e_(e) {}
  void Join() override { e_.StartDBTransaction(); }
  void Leave() override { e_.CommitDBTransaction(); }

 private:
  qelserver::events::engine::Engine& e_;
};

struct ImportFixture {
  ImportFixture() {
    using eventmodel::variant::RString;
    event.AddContest(1, "10 km");
    event.E().StartDBTransaction();
    for (std::int64_t i = 0; i < kImportPeople; ++i) {
      const PartID pid = event.AddParticipant(i + 1, 1, [&](eventmodel::Participant& p) {
        p.Lastname = "Name" + std::to_string(i / 3);
        p.Firstname = "First" + std::to_string(i % 3);
      });
      // Every fifth participant is one of the table's rows.
      if (i % 5 == 0 && static_cast<std::int64_t>(rows.size()) < kImportRows) rows.push_back(pid);
    }
    event.E().CommitDBTransaction();
    table.push_back({RString("Lastname"), RString("Firstname"), RString("City")});
    for (PartID pid : rows) {
      table.push_back({event.Value("Lastname", pid), event.Value("Firstname", pid), RString("")});
    }
    city = event.E().Fields->GetField("City", nullptr);
    if (parts.Import(table, false, true, 2, job).Result != 1) fail("import");  // builds the value indexes
  }
  // Sets every row's city to a text no participant holds yet, so that each run writes every row.
  std::string NextCity() {
    const std::string next = "City" + std::to_string(++round);
    for (std::size_t r = 1; r < table.size(); ++r) table[r][2] = eventmodel::variant::RString(next);
    return next;
  }
  qelserver::events::engine::enginetest::TestEvent event;
  EventTransaction transaction{event.E()};
  command::jobsync::Sync sync{transaction, [this](const auto&, bool) { event.Solve(); }};
  command::participantscmd::Participants parts{event.E(), sync};
  lib::qelbase::job::QELJob job;
  std::vector<PartID> rows;
  command::participantscmd::ImportTable table;
  qelserver::events::engine::fields::FieldPtr city;
  int round = 0;
};

ImportFixture& importFixture() { return bench::support::BuiltOnce<ImportFixture>(); }

void BM_ImportIdentityUpdates(benchmark::State& state) {
  ImportFixture& f = importFixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.NextCity();
    state.ResumeTiming();
    auto answer = f.parts.Import(f.table, false, true, 2, f.job);
    if (answer.Result != 1 || answer.Data.find("\"Updated\":10000") == std::string::npos) fail("import answer");
  }
  state.SetItemsProcessed(state.iterations() * kImportRows);
}
BENCHMARK(BM_ImportIdentityUpdates)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_DirectImportUpdates(benchmark::State& state) {
  ImportFixture& f = importFixture();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string next = f.NextCity();
    state.ResumeTiming();
    command::participantscmd::FieldValues changes{{f.city, eventmodel::variant::RString(next)}};
    auto err = f.sync.WriteJob(false, f.job, [&]() -> command::participantscmd::Error {
      for (PartID pid : f.rows) {
        if (auto e = command::participantscmd::UpdateParticipant(f.event.E(), pid, changes, false, f.job)) return e;
      }
      return {};
    });
    if (err) fail("direct updates");
  }
  state.SetItemsProcessed(state.iterations() * kImportRows);
}
BENCHMARK(BM_DirectImportUpdates)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
