// The window's line lists: a batch of log lines added to a list that is already at its cap.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/allocs.h"
#include "lib/desktop/desktop.h"

namespace {

using lib::desktop::NewMultilineScrollable;
using lib::desktop::UIThread;

std::string batch(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += "14:22:01.12345\tABCDE\tParticipant 1234 saved with a message of ordinary length\r\n";
    }
    return text;
}

// One AddLine of n lines into a full list of 100 (the window's ticker posts one batch per 100 ms).
void BM_AddLineFullList(benchmark::State& state) {
    const int n = int(state.range(0));
    UIThread ui;
    auto list = NewMultilineScrollable(ui, 100, true);
    const std::string text = batch(n);
    list->AddLine(batch(100));
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        list->AddLine(text);
        benchmark::DoNotOptimize(list->Lines().data());
    }
    state.counters["allocs/batch"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddLineFullList)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
