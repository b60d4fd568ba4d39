// MD5 texts are cache keys and settings file names: one per lookup.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/helpers/hash.h"

namespace {

void BM_GetMD5Hash64Bytes(benchmark::State& state) {
    const std::string text(64, 'k');
    for (auto _ : state) {
        std::string hash = lib::helpers::GetMD5Hash(text);
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_GetMD5Hash64Bytes);

}  // namespace
