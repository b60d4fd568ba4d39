// Calculation guards: an uncontended TryCalc read of a calculated value beside the bare work it stands
// for, a std::shared_mutex shared lock and unlock around an atomic load.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "qelserver/pkg/events/engine/fields/calc.h"

namespace {

using namespace qelserver::events::engine::fields;

void BM_BareSharedLockRead(benchmark::State& state) {
    std::shared_mutex mux;
    std::atomic<std::int32_t> status{1};
    std::int64_t value = 42;
    for (auto _ : state) {
        std::shared_lock lock(mux);
        if (status.load(std::memory_order_acquire) == 1) benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_BareSharedLockRead);

void BM_TryCalcCalculatedRead(benchmark::State& state) {
    auto dlm = NewDeadlockMap();
    CalcMux guard(*dlm);
    auto env = qelserver::events::memdb::gen::NewGetValueEnv();
    CalcEnv calcEnv(env.get());
    std::int64_t value = 0;
    guard.TryCalc(
        calcEnv, [&] { value = 42; }, [](bool) {});
    for (auto _ : state) {
        guard.TryCalc(
            calcEnv, [&] { value = 42; }, [&](bool) { benchmark::DoNotOptimize(value); });
    }
}
BENCHMARK(BM_TryCalcCalculatedRead);

}  // namespace
