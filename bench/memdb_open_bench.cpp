// Opening an event of 100,000 participants through MemDB beside the store's own open and the load of
// the participants' IDs and bibs, on the same file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
    std::atexit([] { std::filesystem::remove(eventFile()); });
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

void BM_StoreOpenAndBasics(benchmark::State& state) {
  const std::string& path = eventFile();
  for (auto _ : state) {
    SQLite store(path);
    if (!store.Open()) std::abort();
    auto basics = store.ParticipantsLoadBasics();
    if (!basics || basics->size() != kParticipants) std::abort();
    if (!store.Close()) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_StoreOpenAndBasics)->Unit(benchmark::kMillisecond);

}  // namespace
