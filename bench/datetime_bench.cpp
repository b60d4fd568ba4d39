#include <benchmark/benchmark.h>

#include "eventmodel/datetime/datetime.h"

namespace dt = eventmodel::datetime;

static void BM_ToString(benchmark::State& state) {
    const dt::DateTime v = dt::New(2024, 5, 17, 10, 30, 0);
    for (auto _ : state) benchmark::DoNotOptimize(v.ToString());
}
BENCHMARK(BM_ToString);
