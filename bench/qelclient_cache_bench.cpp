// A hit of the client cache on 1 and 32 threads, all asking for the same key, beside a lookup of that
// key in a std::unordered_map guarded by one std::mutex that hands out the same shared value.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/allocs.h"
#include "lib/qelbase/qelclient/cache/cache.h"

namespace {

using namespace lib::qelbase::qelclient::cache;
using Contests = std::vector<int>;

struct FixedCounters final : ModJobIDs {
    std::int64_t ModJobID() override { return 7; }
    std::int64_t ModJobIDSettings() override { return 7; }
};

struct Filled {
    FixedCounters counters;
    std::shared_ptr<Cache> cache = NewCache(counters);
    std::mutex mu;
    std::unordered_map<std::string, std::shared_ptr<const Contests>> bare;
    Filled() {
        auto value = std::make_shared<const Contests>(Contests{1, 2, 3});
        for (int i = 0; i < 64; ++i) {  // a few neighbours, as a client holds them
            cache->Add(kContest, std::to_string(i), value, 7);
            bare[std::string(kContest) + "_" + std::to_string(i)] = value;
        }
    }
};

Filled& filled() {
    static Filled& f = []() -> Filled& {
        Filled& made = bench::support::BuiltOnce<Filled>();
        // Both sides hand out the one stored value.
        if (made.cache->Get<Contests>(kContest, "0", 7) != made.bare[std::string(kContest) + "_0"]) std::abort();
        return made;
    }();
    return f;
}

void BM_CacheHit(benchmark::State& state) {
    Cache& c = *filled().cache;
    const auto before = bench::support::Allocations();
    for (auto _ : state) {
        auto v = c.Get<Contests>(kContest, "0", 7);
        benchmark::DoNotOptimize(v);
    }
    state.counters["allocs/op"] =
        benchmark::Counter(double(bench::support::Allocations() - before) / double(state.iterations()));
}
BENCHMARK(BM_CacheHit)->Threads(1)->Threads(32)->UseRealTime();

void BM_MutexMapLookup(benchmark::State& state) {
    Filled& f = filled();
    const std::string key = std::string(kContest) + "_0";
    for (auto _ : state) {
        std::shared_ptr<const Contests> v;
        {
            std::lock_guard l(f.mu);
            if (auto it = f.bare.find(key); it != f.bare.end()) v = it->second;
        }
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_MutexMapLookup)->Threads(1)->Threads(32)->UseRealTime();

}  // namespace
