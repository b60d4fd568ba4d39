// Per log call and per error: a disabled level, an enabled JSON record with five fields, and making
// errors. Allocations are counted by replacing the global operator new.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "lib/log/errors/errors.h"
#include "lib/log/log.h"

namespace {
std::atomic<std::size_t> gAllocs{0};
}  // namespace

// The replaced operator new is malloc underneath, so free is its match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
    state.counters["allocs/op"] = benchmark::Counter(double(gAllocs.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_LogDisabledLevel(benchmark::State& state) {
    log::SetDefaultWriter({log::Level::Info, log::FormatJSON, log::WithOutput(std::make_shared<NullSink>())});
    const auto before = gAllocs.load();
    for (auto _ : state) log::Debug().EventID("e1").Int("bib", 12).String("k", "v").Msg("not written");
    Allocs(state, before);
}
BENCHMARK(BM_LogDisabledLevel);

void BM_LogJSONFiveFields(benchmark::State& state) {
    log::SetDefaultWriter({log::Level::Info, log::FormatJSON, log::WithOutput(std::make_shared<NullSink>())});
    const auto before = gAllocs.load();
    for (auto _ : state) {
        log::Info().EventID("e1").Int("bib", 12).String("timingpoint", "Finish").Bool("valid", true).Float64("speed", 12.5).Msg("passing read");
    }
    Allocs(state, before);
}
BENCHMARK(BM_LogJSONFiveFields);

void BM_LogConsoleFiveFields(benchmark::State& state) {
    log::SetDefaultWriter({log::Level::Info, log::FormatConsole, log::WithOutput(std::make_shared<NullSink>())});
    for (auto _ : state) {
        log::Info().EventID("e1").Int("bib", 12).String("timingpoint", "Finish").Bool("valid", true).Float64("speed", 12.5).Msg("passing read");
    }
}
BENCHMARK(BM_LogConsoleFiveFields);

void BM_ErrorNew(benchmark::State& state) {
    const auto before = gAllocs.load();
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
