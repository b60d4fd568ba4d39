// Opening an event of N participants (the argument) through MemDB beside a bare open of the same file
// with the sqlite3 C API and the store's settings and a load of the participants' IDs and bibs, the
// first thing the event's open reads (checked once to read what the store reads).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/baresqlite.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/memdb.h"

namespace {

using qelserver::database::sqlite::SQLite;

// The event file of n participants, made once per process in its private temporary folder.
const std::string& eventFile(int n) {
    static std::map<int, std::string> made;
    if (auto it = made.find(n); it != made.end()) return it->second;
    const std::string p =
        (std::filesystem::temp_directory_path() / ("memdb-open-" + std::to_string(n) + ".qel")).string();
    std::filesystem::remove(p);
    if (!SQLite(p).Create()) std::abort();
    SQLite store(p);
    if (!store.Open()) std::abort();
    auto r = store.InLevel([&]() -> qelserver::database::sqlite::Result<void> {
        for (int i = 1; i <= n; ++i) {
            if (!store.Exec("INSERT INTO participants (ID, Bib, Lastname) VALUES (?, ?, ?)",
                            {std::int64_t{i}, std::int64_t{i}, std::string("Name")}))
                std::abort();
        }
        return {};
    });
    if (!r || !store.Close()) std::abort();
    return made.emplace(n, p).first->second;
}

void BM_MemDBOpen(benchmark::State& state) {
    const std::string& path = eventFile(int(state.range(0)));
    for (auto _ : state) {
        qelserver::events::memdb::gen::LogAugmentor aug;
        qelserver::events::memdb::MemDB m;
        if (!m.Open(path, {}, aug)) std::abort();
        if (!m.Close(false)) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemDBOpen)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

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
    const std::string& path = eventFile(int(state.range(0)));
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
        if (std::int64_t(basics.size()) != state.range(0)) std::abort();
        benchmark::DoNotOptimize(basics.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareOpenAndBasics)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
