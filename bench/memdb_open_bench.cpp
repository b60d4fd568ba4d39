// Opening an event of 100,000 participants through MemDB beside a bare open of the same file with the
// sqlite3 C API and the store's settings and a load of the participants' IDs and bibs, the first thing
// the event's open reads (checked once to read what the store reads).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/baresqlite.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/memdb.h"

namespace {

using qelserver::database::sqlite::SQLite;
constexpr int kParticipants = 100'000;

const std::string& eventFile() {
  static const std::string path = [] {
    const std::string p =
        (std::filesystem::temp_directory_path() / ("memdb-open-bench-" + std::to_string(::getpid()) + ".qel")).string();
    std::filesystem::remove(p);
    if (!SQLite(p).Create()) std::abort();
    SQLite store(p);
    if (!store.Open()) std::abort();
    auto r = store.InLevel([&]() -> qelserver::database::sqlite::Result<void> {
      for (int i = 1; i <= kParticipants; ++i) {
        if (!store.Exec("INSERT INTO participants (ID, Bib, Lastname) VALUES (?, ?, ?)",
                        {std::int64_t{i}, std::int64_t{i}, std::string("Name")}))
          std::abort();
      }
      return {};
    });
    if (!r || !store.Close()) std::abort();
    return p;
  }();
  return path;
}

void BM_MemDBOpen(benchmark::State& state) {
  const std::string& path = eventFile();
  for (auto _ : state) {
    qelserver::events::memdb::gen::LogAugmentor aug;
    qelserver::events::memdb::MemDB m;
    if (!m.Open(path, {}, aug)) std::abort();
    if (!m.Close(false)) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_MemDBOpen)->Unit(benchmark::kMillisecond);

// The baseline: a connection of its own, "SELECT ID, Bib FROM participants" into a vector, closed.
std::vector<std::pair<std::int64_t, std::int64_t>> bareOpenAndBasics(const std::string& path) {
  bench::support::BareSQLite bare(path);
  sqlite3_stmt* st = bare.Prepare("SELECT ID, Bib FROM participants");
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1));
  sqlite3_finalize(st);
  return out;
}

void BM_BareOpenAndBasics(benchmark::State& state) {
  const std::string& path = eventFile();
  {
    // Both read the same IDs and bibs.
    SQLite store(path);
    if (!store.Open()) std::abort();
    auto basics = store.ParticipantsLoadBasics();
    const auto mine = bareOpenAndBasics(path);
    if (!basics || basics->size() != mine.size()) std::abort();
    for (std::size_t i = 0; i < mine.size(); ++i)
      if ((*basics)[i]->ID != mine[i].first || (*basics)[i]->Bib != mine[i].second) std::abort();
    if (!store.Close()) std::abort();
  }
  for (auto _ : state) {
    auto basics = bareOpenAndBasics(path);
    if (basics.size() != kParticipants) std::abort();
    benchmark::DoNotOptimize(basics.data());
  }
  state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_BareOpenAndBasics)->Unit(benchmark::kMillisecond);

}  // namespace
