// Date per value: the text form and the readers.
#include <benchmark/benchmark.h>

#include <string>

#include "eventmodel/date/date.h"

namespace date = eventmodel::date;

namespace {

void BM_DateString(benchmark::State& state) {
    const date::Date d = date::New(2024, 5, 17);
    for (auto _ : state) benchmark::DoNotOptimize(d.String());
}
BENCHMARK(BM_DateString);

void BM_DateParseISO(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(date::ParseISO("2024-05-17"));
}
BENCHMARK(BM_DateParseISO);

void BM_DateAutoParseDayFirst(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(date::AutoParse("17.05.2024"));
}
BENCHMARK(BM_DateAutoParseDayFirst);

void BM_DateAddDate(benchmark::State& state) {
    const date::Date d = date::New(2024, 1, 31);
    for (auto _ : state) benchmark::DoNotOptimize(d.AddDate(0, 1, 0));
}
BENCHMARK(BM_DateAddDate);

}  // namespace
