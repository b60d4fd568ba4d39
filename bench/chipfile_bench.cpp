// Chip-file look-ups per passing: 1,000 transponders against a chip file of 50,000 lines.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/memdb/chipfile/chipfile.h"

namespace {

using qelserver::events::memdb::chipfile::Data;

constexpr int kLines = 50'000;
constexpr int kBatch = 1'000;

std::string chip(int i) { return "E2000017221101" + std::to_string(100000000 + i); }

void BM_ChipFileGetIdentification(benchmark::State& state) {
    std::vector<eventmodel::ChipFileEntry> entries;
    for (int i = 0; i < kLines; ++i) entries.push_back({chip(i), std::to_string(i + 1)});
    const Data data(std::move(entries));
    std::vector<std::string> batch;
    for (int i = 0; i < kBatch; ++i) batch.push_back(chip((i * 37) % kLines));
    (void)data.GetIdentification(batch.front());  // the task's key buffer grows once
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        int found = 0;
        for (const auto& t : batch) found += data.GetIdentification(t).has_value();
        if (found != kBatch) std::abort();
        benchmark::DoNotOptimize(found);
    }
    state.counters["allocs/batch"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ChipFileGetIdentification)->Unit(benchmark::kMicrosecond);

}  // namespace
