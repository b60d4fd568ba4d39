// columns: the loop of the benchmarks that evaluate one column of values per iteration over a fixed
// handle list: each column is checked for its length, and allocations per operation and values per
// second are reported beside the time.
//
//   void BM_FieldT5(benchmark::State& state) {
//     bench::support::RunColumns(state, kParticipants, [&] { return field->GetValueMulti(pids, nullptr); });
//   }
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/allocs.h"

namespace bench::support {

// Runs get() (returning a value list, or null) once per iteration; a list that is null or not of
// length n ends the benchmark with an error.
template <class Get>
void RunColumns(benchmark::State& state, std::int64_t n, Get&& get) {
    const std::int64_t before = Allocations();
    for (auto _ : state) {
        auto values = get();
        if (!values || values->Len() != n) {
            state.SkipWithError("a column of the wrong length");
            break;
        }
        benchmark::DoNotOptimize(values);
    }
    state.counters["allocs/op"] = double(Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace bench::support
