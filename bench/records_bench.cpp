// Writing and reading 10,000 RawData records: the raw-data answers and the times/add path.
#include <benchmark/benchmark.h>

#include "bench/support/allocs.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "eventmodel/record/record.h"
#include "eventmodel/timing.h"

namespace {

using namespace eventmodel;

std::vector<RawData> MakeRawData(int n) {
    std::vector<RawData> list(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        RawData& rd = list[static_cast<std::size_t>(i)];
        rd.ID = i + 1;
        rd.PID = 1000 + i % 700;
        rd.TimingPoint = i % 3 == 0 ? "Finish" : "Split 5 km";
        rd.Result = 1 + i % 4;
        rd.Time = decimal::Decimal::FromRaw(360000000 + i * 12345);
        rd.Passing.Transponder = "ABC" + std::to_string(100000 + i);
        rd.Passing.Hits = 12;
        rd.Passing.RSSI = -64;
        rd.Passing.Battery = decimal::Decimal::FromRaw(29000);
        rd.Passing.WakeupCounter = 4711 + i;
        rd.Passing.LoopID = 1;
        rd.Passing.Channel = 3;
        rd.Passing.DeviceID = "D-0042";
        rd.Passing.DeviceName = "Finish mat";
        rd.Passing.OrderID = i;
        rd.Passing.Received = record::Timestamp{1714557600 + i, 123456000, 7200};
        rd.Passing.UTCTime = record::Timestamp{1714557600 + i, 500000000, 0};
    }
    return list;
}

constexpr int kCount = 10000;

void BM_WriteRawData10k(benchmark::State& state) {
    const auto list = MakeRawData(kCount);
    std::string out;
    std::int64_t allocations = 0;
    for (auto _ : state) {
        out.clear();
        const std::int64_t before = bench::support::Allocations();
        record::AppendJSON(out, list);
        allocations += bench::support::Allocations() - before;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocs/pass"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kCount, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteRawData10k)->Unit(benchmark::kMillisecond);

void BM_ReadRawData10k(benchmark::State& state) {
    const std::string json = record::ToJSON(MakeRawData(kCount));
    std::int64_t allocations = 0;
    for (auto _ : state) {
        const std::int64_t before = bench::support::Allocations();
        auto list = record::ListFromJSON<RawData>(json);
        allocations += bench::support::Allocations() - before;
        if (!list || list->size() != kCount) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(list);
    }
    state.counters["allocs/pass"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kCount, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadRawData10k)->Unit(benchmark::kMillisecond);

}  // namespace
