// Decimal operations on the per-participant paths: arithmetic, rounding, text output and the two readers.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

#include "eventmodel/decimal/decimal.h"

namespace {

using eventmodel::decimal::Decimal;

// Times and fees of a few shapes: whole, one place, four places, negative, large.
const std::array<Decimal, 8> kValues = {
    Decimal::FromRaw(125000),    Decimal::FromRaw(37512345), Decimal::FromRaw(-5000),      Decimal::FromRaw(1),
    Decimal::FromRaw(864000000), Decimal::FromRaw(-33333),   Decimal::FromRaw(4999999999), Decimal::FromRaw(10000),
};
const std::array<Decimal, 8> kFactors = {
    Decimal::FromRaw(20000), Decimal::FromRaw(15000), Decimal::FromRaw(-2500), Decimal::FromRaw(30000),
    Decimal::FromRaw(1234),  Decimal::FromRaw(70000), Decimal::FromRaw(19),    Decimal::FromRaw(-10000),
};
const std::array<std::string_view, 8> kTexts = {"12.5",  "3751.2345", "-0.5",        "0.0001",
                                                "86400", "-3.3333",   "499999.9999", "1"};

void BM_Mult(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kValues[i % 8].Mult(kFactors[(i + 3) % 8]));
        ++i;
    }
}
BENCHMARK(BM_Mult);

void BM_DivDecimal(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kValues[i % 8].DivDecimal(kFactors[(i + 5) % 8]));
        ++i;
    }
}
BENCHMARK(BM_DivDecimal);

void BM_Round(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kValues[i % 8].Round(static_cast<int>(i % 4)));
        ++i;
    }
}
BENCHMARK(BM_Round);

void BM_ToChars(benchmark::State& state) {
    char buf[Decimal::kMaxChars];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kValues[i % 8].ToChars(buf, buf + sizeof buf).ptr);
        benchmark::ClobberMemory();
        ++i;
    }
}
BENCHMARK(BM_ToChars);

void BM_ToString(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kValues[i % 8].ToString());
        ++i;
    }
}
BENCHMARK(BM_ToString);

void BM_FromString(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(eventmodel::decimal::FromString(kTexts[i % 8]));
        ++i;
    }
}
BENCHMARK(BM_FromString);

void BM_Val(benchmark::State& state) {
    const std::array<std::string_view, 4> texts = {"  12,5 kg", "-2.5", "+ 7", "abc"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(eventmodel::decimal::Val(texts[i % 4]));
        ++i;
    }
}
BENCHMARK(BM_Val);

}  // namespace
