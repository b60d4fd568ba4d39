// Per log call and per error: a disabled level, an enabled JSON record with five fields, and making
// errors, with allocations per operation.
#include <benchmark/benchmark.h>

#include "bench/support/allocs.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "lib/log/errors/errors.h"
#include "lib/log/log.h"

namespace {

namespace log = lib::log;
namespace errors = lib::log::errors;

class NullSink final : public log::ByteSink {
public:
    errors::Result<void> Write(std::string_view data) override {
        benchmark::DoNotOptimize(data.data());
        return {};
    }
};

void Allocs(benchmark::State& state, std::size_t before) {
    state.counters["allocs/op"] =
        benchmark::Counter(double(bench::support::Allocations() - before), benchmark::Counter::kAvgIterations);
}

void BM_LogDisabledLevel(benchmark::State& state) {
    log::SetDefaultWriter({log::Level::Info, log::FormatJSON, log::WithOutput(std::make_shared<NullSink>())});
    const auto before = bench::support::Allocations();
    for (auto _ : state) log::Debug().EventID("e1").Int("bib", 12).String("k", "v").Msg("not written");
    Allocs(state, before);
}
BENCHMARK(BM_LogDisabledLevel);

void BM_LogJSONFiveFields(benchmark::State& state) {
    log::SetDefaultWriter({log::Level::Info, log::FormatJSON, log::WithOutput(std::make_shared<NullSink>())});
    const auto before = bench::support::Allocations();
    for (auto _ : state) {
        log::Info()
            .EventID("e1")
            .Int("bib", 12)
            .String("timingpoint", "Finish")
            .Bool("valid", true)
            .Float64("speed", 12.5)
            .Msg("passing read");
    }
    Allocs(state, before);
}
BENCHMARK(BM_LogJSONFiveFields);

void BM_LogConsoleFiveFields(benchmark::State& state) {
    log::SetDefaultWriter({log::Level::Info, log::FormatConsole, log::WithOutput(std::make_shared<NullSink>())});
    for (auto _ : state) {
        log::Info()
            .EventID("e1")
            .Int("bib", 12)
            .String("timingpoint", "Finish")
            .Bool("valid", true)
            .Float64("speed", 12.5)
            .Msg("passing read");
    }
}
BENCHMARK(BM_LogConsoleFiveFields);

void BM_ErrorNew(benchmark::State& state) {
    const auto before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(errors::New("not found", errors::ErrNo{-404}));
    Allocs(state, before);
}
BENCHMARK(BM_ErrorNew);

void BM_ErrorWrapForeign(benchmark::State& state) {
    const errors::Error foreign = errors::Foreign("connection reset");
    for (auto _ : state) benchmark::DoNotOptimize(errors::WithMsg(foreign, "reading job"));
}
BENCHMARK(BM_ErrorWrapForeign);

}  // namespace
