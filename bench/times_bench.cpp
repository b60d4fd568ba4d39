// Time formatting per value: a held TimeFormat beside a hand-written formatter of the same layout, the
// per-value cache lookup, 8 threads on one held format, and rounding.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace times = qelserver::events::engine::times;
using eventmodel::decimal::Decimal;

namespace {

constexpr int kValues = 1000000;
constexpr std::string_view kLayout = "hh:mm:ss,kk";

// A spread of race times from 0 to about 28 h, in steps that touch every field.
Decimal valueAt(int i) { return Decimal::FromRaw(static_cast<std::int64_t>(i) * 1009); }

// The layout "hh:mm:ss,kk" written by hand: the baseline.
std::string handFormat(Decimal v) {
    const std::int64_t raw = v.Raw();
    const std::int64_t s = raw / 10000;
    const auto two = [](char* p, std::int64_t x) {
        p[0] = static_cast<char>('0' + x / 10);
        p[1] = static_cast<char>('0' + x % 10);
    };
    char buf[32];
    std::int64_t h = s / 3600;
    int n = 0;
    if (h >= 100) {
        char tmp[20];
        int k = 0;
        while (h != 0) tmp[k++] = static_cast<char>('0' + h % 10), h /= 10;
        while (k > 0) buf[n++] = tmp[--k];
    } else {
        two(buf, h), n = 2;
    }
    buf[n++] = ':';
    two(buf + n, s / 60 % 60), n += 2;
    buf[n++] = ':';
    two(buf + n, s % 60), n += 2;
    buf[n++] = ',';
    two(buf + n, raw % 10000 / 100), n += 2;
    return std::string(buf, static_cast<std::size_t>(n));
}

void reportAllocs(benchmark::State& state, std::int64_t before) {
    state.counters["allocs/value"] = benchmark::Counter(static_cast<double>(bench::support::Allocations() - before) /
                                                        (static_cast<double>(state.iterations()) * kValues));
}

// Wall time per value as each thread sees it while it formats (the start and end barriers left out),
// averaged over the threads: 8 threads against 1 shows what each thread loses when they format together.
class PerThreadClock {
public:
    template <class F>
    void Time(F&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        took_ += std::chrono::steady_clock::now() - start;
    }
    void Report(benchmark::State& state) const {
        state.counters["ns/value/thread"] = benchmark::Counter(
            took_.count() / (static_cast<double>(state.iterations()) * kValues), benchmark::Counter::kAvgThreads);
    }

private:
    std::chrono::duration<double, std::nano> took_{0};
};

void BM_HandFormatter(benchmark::State& state) {
    const std::int64_t before = bench::support::Allocations();
    PerThreadClock clock;
    for (auto _ : state) {
        clock.Time([] {
            for (int i = 0; i < kValues; ++i) benchmark::DoNotOptimize(handFormat(valueAt(i)));
        });
    }
    clock.Report(state);
    reportAllocs(state, before);
}
BENCHMARK(BM_HandFormatter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The format held for the whole list, as list columns and the result calculator do.
void BM_FormatTimeHeld(benchmark::State& state) {
    const auto format = times::GetTimeFormat(kLayout);
    if (format->FormatTime(valueAt(123457)) != handFormat(valueAt(123457))) state.SkipWithError("texts differ");
    const std::int64_t before = bench::support::Allocations();
    PerThreadClock clock;
    for (auto _ : state) {
        clock.Time([&] {
            for (int i = 0; i < kValues; ++i) benchmark::DoNotOptimize(format->FormatTime(valueAt(i)));
        });
    }
    clock.Report(state);
    reportAllocs(state, before);
}
BENCHMARK(BM_FormatTimeHeld)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each thread formats its own million; per-thread time against the one-thread run shows what they lose.
BENCHMARK(BM_FormatTimeHeld)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(8);

// The format asked for by text per value: the cache's lock and last-used check each time.
void BM_FormatTimeByText(benchmark::State& state) {
    PerThreadClock clock;
    for (auto _ : state) {
        clock.Time([] {
            for (int i = 0; i < kValues; ++i) benchmark::DoNotOptimize(times::FormatTime(valueAt(i), kLayout));
        });
    }
    clock.Report(state);
}
BENCHMARK(BM_FormatTimeByText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FormatTimeByText)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(8);

void BM_RoundTime(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(times::RoundTime(valueAt(i), i % 3 == 0 ? 2 : (i % 3 == 1 ? 13 : 102)));
        ++i;
    }
}
BENCHMARK(BM_RoundTime);

}  // namespace
