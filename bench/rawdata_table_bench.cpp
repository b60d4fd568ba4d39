// The raw-data table: passings written in batches, one transaction per batch as a write job does, and a
// filtered load from a file of 1,000,000 passings.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/process.h"
#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace {

namespace dbmodel = qelserver::database::dbmodel;
using eventmodel::RawData;
using qelserver::database::sqlite::SQLite;

constexpr int kInsertRows = bench::support::Brief(100'000, 10'000);
constexpr int kSelectRows = bench::support::Brief(1'000'000, 100'000);
const char* const kTimingPoints[] = {"Start", "Split1", "Split2", "Split3", "Finish"};

std::string rawDataBenchPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()) + ".qel"))
        .string();
}

// Passing i of a race: five timing points, 20,000 transponders, times rising through the day.
RawData benchPassing(int i) {
    RawData rd;
    rd.TimingPoint = kTimingPoints[i % 5];
    rd.PID = i / 5 % 20'000 + 1;
    rd.Time = eventmodel::decimal::Decimal::FromRaw(360'000'000 + std::int64_t(i) * 1234);
    rd.Result = i % 5 + 1;
    auto& p = rd.Passing;
    p.Transponder = "TR" + std::to_string(rd.PID);
    p.DeviceID = "D-" + std::to_string(i % 5);
    p.DeviceName = "Box";
    p.Hits = 8 + i % 7;
    p.RSSI = -60 - i % 20;
    p.LoopID = std::uint8_t(i % 3);
    p.Battery = eventmodel::decimal::Decimal::FromRaw(31000);
    p.OrderID = i;
    p.Received = eventmodel::record::Timestamp{1767225600 + i / 10, 0, 0};
    p.UTCTime = p.Received;
    return rd;
}

// Writes passings first..first+count-1 in batches of `batch`, each batch one outermost transaction.
void writePassings(SQLite& store, int first, int count, int batch) {
    for (int at = first; at < first + count; at += batch) {
        auto r = store.InLevel([&]() -> qelserver::database::sqlite::Result<void> {
            for (int i = at; i < at + batch && i < first + count; ++i) {
                auto id = store.RawDataCreate(benchPassing(i));
                if (!id) return std::unexpected(id.error());
            }
            return {};
        });
        if (!r) std::abort();
    }
}

void BM_RawDataCreateBatches(benchmark::State& state) {
    const int batch = int(state.range(0));
    const std::string path = rawDataBenchPath("rawdata-insert-bench");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(path);
        if (!SQLite(path).Create()) std::abort();
        SQLite store(path);
        if (!store.Open()) std::abort();
        state.ResumeTiming();
        writePassings(store, 0, kInsertRows, batch);
        state.PauseTiming();
        (void)store.Close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kInsertRows);
    std::filesystem::remove(path);
}
BENCHMARK(BM_RawDataCreateBatches)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::support::Brief(3, 1));

// One file of 1,000,000 passings, written once for every benchmark of the run.
class RawDataFile : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        static const std::string path = [] {
            const std::string p = rawDataBenchPath("rawdata-select-bench");
            std::filesystem::remove(p);
            if (!SQLite(p).Create()) std::abort();
            SQLite store(p);
            if (!store.Open()) std::abort();
            writePassings(store, 0, kSelectRows, 10'000);
            (void)store.Close();
            std::atexit([] { std::filesystem::remove(rawDataBenchPath("rawdata-select-bench")); });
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

// One timing point within a window of the day, valid rows only, newest first: 4,000 of 1,000,000 rows.
std::vector<dbmodel::RawDataOption> benchFilter() {
    const auto from = eventmodel::decimal::Decimal::FromRaw(360'000'000 + std::int64_t(kSelectRows) / 2 * 1234);
    const auto to = eventmodel::decimal::Decimal::FromRaw(360'000'000 + std::int64_t(kSelectRows) * 52 / 100 * 1234);
    return {dbmodel::RawDataOptionWithTimingPoint({"Split3"}), dbmodel::RawDataOptionWithMinTime(from),
            dbmodel::RawDataOptionWithMaxTime(to), dbmodel::RawDataOptionWithInvalid(false),
            dbmodel::RawDataOptionWithSortOrder(dbmodel::RawDataSortOrder::Time, true)};
}

BENCHMARK_DEFINE_F(RawDataFile, FilteredLoad)(benchmark::State& state) {
    const auto filter = benchFilter();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto r = store_->RawDataLoad(filter);
        if (!r) std::abort();
        rows = r->size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["rows"] = double(rows);
    state.SetItemsProcessed(state.iterations() * std::int64_t(rows));
}
BENCHMARK_REGISTER_F(RawDataFile, FilteredLoad)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(RawDataFile, FilteredCount)(benchmark::State& state) {
    const auto filter = benchFilter();
    for (auto _ : state) {
        auto n = store_->RawDataCount(filter);
        if (!n) std::abort();
        benchmark::DoNotOptimize(*n);
    }
}
BENCHMARK_REGISTER_F(RawDataFile, FilteredCount)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(RawDataFile, FillCache)(benchmark::State& state) {
    for (auto _ : state) {
        auto r = store_->RawDataFillCache();
        if (!r || r->size() != std::size_t(kSelectRows)) std::abort();
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kSelectRows);
}
BENCHMARK_REGISTER_F(RawDataFile, FillCache)->Unit(benchmark::kMillisecond)->Iterations(bench::support::Brief(2, 1));

}  // namespace
