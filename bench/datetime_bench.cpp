// DateTime per value: text forms, readers and the zone-aware comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "eventmodel/datetime/datetime.h"

namespace dt = eventmodel::datetime;
namespace zone = eventmodel::zone;

namespace {

const zone::Location& berlin() {
    static const zone::Location loc = *zone::Location::Load("Europe/Berlin");
    return loc;
}

void BM_ToStringWallClock(benchmark::State& state) {
    const dt::DateTime v = dt::New(2024, 5, 17, 10, 30, 0);
    for (auto _ : state) benchmark::DoNotOptimize(v.ToString());
}
BENCHMARK(BM_ToStringWallClock);

void BM_ToStringWithZone(benchmark::State& state) {
    const dt::DateTime v(zone::Time::FromCivil({2024, 5, 17, 10, 30, 0, 0}, berlin()), true);
    for (auto _ : state) benchmark::DoNotOptimize(v.ToString());
}
BENCHMARK(BM_ToStringWithZone);

void BM_AppendJSONIntoBuffer(benchmark::State& state) {
    const dt::DateTime v = dt::New(2024, 5, 17, 10, 30, 0);
    std::string out;
    out.reserve(64);
    for (auto _ : state) {
        out.clear();
        v.AppendJSON(out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_AppendJSONIntoBuffer);

void BM_ParseWallClock(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(dt::Parse("17.05.2024 10:30:00"));
}
BENCHMARK(BM_ParseWallClock);

void BM_ParseRFC3339(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(dt::Parse("2024-05-17T10:30:00.123+02:00"));
}
BENCHMARK(BM_ParseRFC3339);

void BM_UnmarshalJSON(benchmark::State& state) {
    dt::DateTime v;
    for (auto _ : state) {
        benchmark::DoNotOptimize(v.UnmarshalJSON(R"("2024-05-17 10:30:00")"));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_UnmarshalJSON);

// A value without zone against one in a named zone: the wall clock is read in Berlin, one table lookup.
void BM_BeforeAcrossZones(benchmark::State& state) {
    const dt::DateTime wall = dt::New(2024, 5, 17, 10, 30, 0);
    const dt::DateTime other(zone::Time::FromCivil({2024, 5, 17, 10, 0, 0, 0}, berlin()), true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(wall.Before(other));
    }
}
BENCHMARK(BM_BeforeAcrossZones);

void BM_BeforeBothWithoutZone(benchmark::State& state) {
    const dt::DateTime a = dt::New(2024, 5, 17, 10, 30, 0);
    const dt::DateTime b = dt::New(2024, 5, 17, 10, 0, 0);
    for (auto _ : state) benchmark::DoNotOptimize(a.Before(b));
}
BENCHMARK(BM_BeforeBothWithoutZone);

void BM_SubAcrossZones(benchmark::State& state) {
    const dt::DateTime wall = dt::New(2024, 5, 17, 10, 30, 0);
    const dt::DateTime other(zone::Time::FromCivil({2024, 5, 17, 10, 0, 0, 0}, berlin()), true);
    for (auto _ : state) benchmark::DoNotOptimize(wall.Sub(other));
}
BENCHMARK(BM_SubAcrossZones);

}  // namespace
