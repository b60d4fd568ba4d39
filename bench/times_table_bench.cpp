// The times table: loading 1,000,000 stored times (100,000 participants, 10 results) through TimesLoad,
// beside a bare QueryEach that reads the same rows and columns into locals.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/process.h"
#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace {

using qelserver::database::sqlite::Result;
using qelserver::database::sqlite::Row;
using qelserver::database::sqlite::SQLite;

constexpr std::int64_t kParticipants = bench::support::Brief(100'000, 10'000);
constexpr std::int64_t kResults = 10;
constexpr std::int64_t kRows = kParticipants * kResults;

std::string timesBenchPath() {
    return (std::filesystem::temp_directory_path() / ("times-bench-" + std::to_string(::getpid()) + ".qel")).string();
}

void mustExec(SQLite& store, std::string_view sql, std::initializer_list<qelserver::database::sqlite::Value> args) {
    if (!store.Exec(sql, args)) std::abort();
}

// One file for every benchmark of the run; every tenth time carries an info text.
class TimesFile : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        static const std::string path = [] {
            const std::string p = timesBenchPath();
            std::filesystem::remove(p);
            if (!SQLite(p).Create()) std::abort();
            SQLite store(p);
            if (!store.Open()) std::abort();
            auto r = store.InLevel([&]() -> Result<void> {
                for (std::int64_t res = 1; res <= kResults; ++res)
                    mustExec(store, "INSERT INTO results (ID, Name) VALUES (?, ?)", {res, "R" + std::to_string(res)});
                for (std::int64_t pid = 1; pid <= kParticipants; ++pid) {
                    mustExec(store, "INSERT INTO participants (ID, Bib) VALUES (?, ?)", {pid, pid});
                    for (std::int64_t res = 1; res <= kResults; ++res)
                        mustExec(store, "INSERT INTO times (PID, ResultID, DecimalTime, InfoText) VALUES (?, ?, ?, ?)",
                                 {pid, res, 36'000'000 + pid * 1234 + res * 600'000,
                                  std::string(pid % 10 == 0 ? "manual" : "")});
                }
                return {};
            });
            if (!r) std::abort();
            (void)store.Close();
            std::atexit([] { std::filesystem::remove(timesBenchPath()); });
            return p;
        }();
        store_ = std::make_unique<SQLite>(path);
        if (!store_->Open()) std::abort();
    }
    void TearDown(const benchmark::State&) override {
        (void)store_->Close();
        store_.reset();
    }

protected:
    std::unique_ptr<SQLite> store_;
};

BENCHMARK_DEFINE_F(TimesFile, BM_TimesLoad)(benchmark::State& state) {
    for (auto _ : state) {
        auto r = store_->TimesLoad();
        if (!r || r->size() != std::size_t(kRows)) std::abort();
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK_REGISTER_F(TimesFile, BM_TimesLoad)->Unit(benchmark::kMillisecond)->Iterations(bench::support::Brief(3, 1));

// The same load in a process whose heap keeps freed memory, as the event server's heap is once it has
// grown: without that, glibc hands every freed load back to the system, and each iteration pays the
// first touch of some 100 MB again, which on a loaded virtual machine costs more than the query itself.
// Runs after the benchmarks above, since it changes the allocator for the rest of the process.
BENCHMARK_DEFINE_F(TimesFile, BM_TimesLoadWarmHeap)(benchmark::State& state) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    if (!store_->TimesLoad()) std::abort();  // grows the heap once
    for (auto _ : state) {
        auto r = store_->TimesLoad();
        if (!r || r->size() != std::size_t(kRows)) std::abort();
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK_DEFINE_F(TimesFile, BM_BareTimesQueryEach)(benchmark::State& state) {
    for (auto _ : state) {
        std::int64_t sum = 0, rows = 0;
        std::string info;
        auto r = store_->QueryEach("SELECT PID, ResultID, DecimalTime, InfoText FROM times ORDER BY PID, ResultID", {},
                                   [&](const Row& row) -> Result<void> {
                                       std::int64_t pid = 0, res = 0, raw = 0;
                                       if (auto s = row.Scan(pid, res, raw, info); !s) return s;
                                       sum += pid + res + raw + std::int64_t(info.size());
                                       ++rows;
                                       return {};
                                   });
        if (!r || rows != kRows) std::abort();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK_REGISTER_F(TimesFile, BM_BareTimesQueryEach)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::support::Brief(3, 1));
BENCHMARK_REGISTER_F(TimesFile, BM_TimesLoadWarmHeap)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::support::Brief(3, 1));

}  // namespace
