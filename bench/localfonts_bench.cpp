// The start-up scan of this computer's font folders into a fresh registry.
#include <benchmark/benchmark.h>

#include "tavro/pkg/event/gen/localfonts/internal/registry.h"

namespace {

using namespace tavro::event::gen::localfonts::internal;

void BM_StartScan(benchmark::State& state) {
    const auto folders = StartFolders();
    for (auto _ : state) {
        Registry r;
        for (const auto& f : folders) benchmark::DoNotOptimize(r.readFontDir(f));
        state.counters["fonts"] = double(r.Fonts().size());
    }
}
BENCHMARK(BM_StartScan)->Unit(benchmark::kMillisecond);

}  // namespace
