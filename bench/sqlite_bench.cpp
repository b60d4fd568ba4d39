// The event-file store: writing many rows in one transaction, opening a file of that size, and the
// snapshot of a file of pictures for a download.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/process.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace {

using qelserver::database::sqlite::SQLite;
using qelserver::database::sqlite::Value;

constexpr int kRows = bench::support::Brief(100'000, 10'000);

std::string tempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()) + ".qel"))
        .string();
}

void mustCreate(const std::string& path) {
    std::filesystem::remove(path);
    if (!SQLite(path).Create()) std::abort();
}

// 100,000 participants with a few columns, written in one outermost transaction.
void fill(SQLite& store, int rows) {
    auto r = store.InLevel([&]() -> qelserver::database::sqlite::Result<void> {
        for (int i = 1; i <= rows; ++i) {
            const Value args[] = {std::int64_t{i}, "Lastname" + std::to_string(i), std::string("Firstname"),
                                  std::int64_t{i % 7}};
            auto e = store.Exec("INSERT INTO participants (Bib, Lastname, Firstname, Contest) VALUES (?,?,?,?)", args);
            if (!e) return std::unexpected(e.error());
        }
        return {};
    });
    if (!r) std::abort();
}

// Times `write(store)` on a new, open file in every round; creating and closing are not timed.
template <class F>
void onNewFile(benchmark::State& state, const char* name, F&& write) {
    const std::string path = tempPath(name);
    for (auto _ : state) {
        state.PauseTiming();
        mustCreate(path);
        SQLite store(path);
        if (!store.Open()) std::abort();
        state.ResumeTiming();
        write(store);
        state.PauseTiming();
        (void)store.Close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    std::filesystem::remove(path);
}

void BM_Insert100kRowsInOneTransaction(benchmark::State& state) {
    onNewFile(state, "bench-insert", [](SQLite& store) { fill(store, kRows); });
}
BENCHMARK(BM_Insert100kRowsInOneTransaction)->Unit(benchmark::kMillisecond);

void BM_insertOrUpdate100kRows(benchmark::State& state) {
    static constexpr std::string_view kColumns[] = {"Bib", "Lastname", "Firstname", "Contest"};
    onNewFile(state, "bench-upsert", [](SQLite& store) {
        auto r = store.InLevel([&]() -> qelserver::database::sqlite::Result<void> {
            for (int i = 1; i <= kRows; ++i) {
                const Value values[] = {std::int64_t{i}, std::string("Lastname"), std::string("Firstname"),
                                        std::int64_t{i % 7}};
                if (auto id = store.insertOrUpdate("participants", "ID", i, kColumns, values); !id)
                    return std::unexpected(id.error());
            }
            return {};
        });
        if (!r) std::abort();
    });
}
BENCHMARK(BM_insertOrUpdate100kRows)->Unit(benchmark::kMillisecond);

void BM_OpenFileWith100kRows(benchmark::State& state) {
    const std::string path = tempPath("bench-open");
    mustCreate(path);
    {
        SQLite store(path);
        if (!store.Open()) std::abort();
        fill(store, kRows);
        (void)store.Close();
    }
    for (auto _ : state) {
        SQLite store(path);
        if (!store.Open()) std::abort();
        // Opening is done once the file answers its first statement (which reads the schema).
        auto n = store.QueryRow("SELECT ID, Bib FROM participants WHERE ID = ?", {std::int64_t{kRows / 2}});
        if (!n) std::abort();
        benchmark::DoNotOptimize(n);
        (void)store.Close();
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_OpenFileWith100kRows)->Unit(benchmark::kMicrosecond);

void BM_QueryEach100kRows(benchmark::State& state) {
    const std::string path = tempPath("bench-load");
    mustCreate(path);
    SQLite store(path);
    if (!store.Open()) std::abort();
    fill(store, kRows);
    for (auto _ : state) {
        std::int64_t sum = 0;
        std::string last;
        auto r = store.QueryEach(
            "SELECT ID, Bib, Lastname, DateOfBirth FROM participants", {},
            [&](const qelserver::database::sqlite::Row& row) -> qelserver::database::sqlite::Result<void> {
                std::int64_t id = 0, bib = 0;
                eventmodel::sqlvalue::TimePoint dob;
                if (auto s = row.Scan(id, bib, last, dob); !s) return s;
                sum += id + bib;
                return {};
            });
        if (!r) std::abort();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    (void)store.Close();
    std::filesystem::remove(path);
}
BENCHMARK(BM_QueryEach100kRows)->Unit(benchmark::kMillisecond);

// The snapshot of a file of 64 MB (four pictures in its settings) into a new file, with nothing
// committed meanwhile.
void BM_SnapshotOfPictures(benchmark::State& state) {
    const std::string path = tempPath("bench-snapshot");
    const std::string copy = tempPath("bench-snapshot-copy");
    mustCreate(path);
    SQLite store(path);
    if (!store.Open()) std::abort();
    for (int i = 0; i < 4; ++i) {
        const std::string sql = "INSERT INTO settings(Name, Type, Value) VALUES('Picture" + std::to_string(i) +
                                "', 1, randomblob(" + std::to_string(state.range(0) << 18) + "))";
        if (!store.Exec(sql)) std::abort();
    }
    const auto bytes = std::int64_t(std::filesystem::file_size(path));
    for (auto _ : state) {
        std::filesystem::remove(copy);
        if (auto r = store.Snapshot(copy); !r) {
            state.SkipWithError(r.error().Text().c_str());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    (void)store.Close();
    std::filesystem::remove(copy);
    std::filesystem::remove(path);
}
BENCHMARK(BM_SnapshotOfPictures)
    ->ArgName("MB")
    ->Arg(bench::support::Brief(64, 4))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
