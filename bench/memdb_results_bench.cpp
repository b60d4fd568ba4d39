// The result definitions' name list for 100,000 result IDs over 50 definitions (runs of equal IDs, as
// a field over a participant list gives them), beside a hand-written loop over a std::unordered_map.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "bench/support/allocs.h"
#include "eventmodel/timing.h"
#include "qelserver/pkg/events/memdb/results/results.h"

namespace {

namespace errors = lib::log::errors;
namespace lists = eventmodel::variant::lists;
using qelserver::events::memdb::results::Results;

constexpr std::int64_t kDefinitions = 50;
constexpr std::int64_t kIDs = 100'000;

class Rows : public qelserver::database::NoFileConnection {
public:
    errors::Result<qelserver::database::Refs<eventmodel::Result>> ResultsLoad() override {
        qelserver::database::Refs<eventmodel::Result> rows;
        for (std::int64_t id = 1; id <= kDefinitions; ++id)
            rows.push_back(std::make_shared<eventmodel::Result>(
                eventmodel::Result{.ID = id, .Name = "Result " + std::to_string(id)}));
        return rows;
    }
};

// Runs of four equal IDs, one in ten negative or not stored.
lists::IntListPtr ids() {
    auto l = lists::NewIntList(kIDs);
    for (std::int64_t i = 0; i < kIDs; ++i) {
        const std::int64_t k = i / 4;
        l->Values()[std::size_t(i)] = k % 10 == 9 ? (k % 20 == 9 ? -1 : 999) : k % kDefinitions + 1;
    }
    return l;
}

void BM_ResultsGetNames(benchmark::State& state) {
    Rows db;
    qelserver::events::memdb::gen::LogAugmentor aug;
    Results results(db, aug);
    const auto list = ids();
    if (!results.GetNames(*list)) std::abort();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto names = results.GetNames(*list);
        if (!names) std::abort();
        benchmark::DoNotOptimize(names);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kIDs);
}
BENCHMARK(BM_ResultsGetNames)->Unit(benchmark::kMillisecond);

void BM_HandLoopGetNames(benchmark::State& state) {
    std::unordered_map<std::int64_t, std::string> byID;
    for (std::int64_t id = 1; id <= kDefinitions; ++id) byID[id] = "Result " + std::to_string(id);
    const auto list = ids();
    for (auto _ : state) {
        auto names = lists::NewStringList(kIDs);
        const auto& in = list->Values();
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (auto it = byID.find(in[i]); it != byID.end()) names->Values()[i] = it->second;
        }
        benchmark::DoNotOptimize(names);
    }
    state.SetItemsProcessed(state.iterations() * kIDs);
}
BENCHMARK(BM_HandLoopGetNames)->Unit(benchmark::kMillisecond);

}  // namespace
