// Value lists: the in-place fast paths of the field engine (elements per second, allocations per element),
// the zero-divisor fallback and the per-element road, and a 10,000 × 20 table written as JSON.
#include <benchmark/benchmark.h>

#include "bench/support/allocs.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "eventmodel/variant/lists/lists.h"

namespace {}

namespace {

using namespace eventmodel::variant::lists;
using eventmodel::datetime::New;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;

// Sets "allocs/elem" (allocations while the loop ran, per element) and the items processed.
class Count {
public:
    Count(benchmark::State& state, std::int64_t elementsPerIteration)
        : state_(state), elements_(elementsPerIteration), start_(bench::support::Allocations()) {}
    ~Count() {
        const auto total = state_.iterations() * elements_;
        state_.counters["allocs/elem"] =
            static_cast<double>(bench::support::Allocations() - start_) / static_cast<double>(total);
        state_.SetItemsProcessed(total);
    }

private:
    benchmark::State& state_;
    std::int64_t elements_;
    std::int64_t start_;
};

IntListPtr Ints(std::int64_t n, std::int64_t from) {
    auto l = NewIntList(n);
    for (std::int64_t i = 0; i < n; ++i) l->Values()[i] = from + i % 977;
    return l;
}

DecimalListPtr Decimals(std::int64_t n, std::int64_t from) {
    auto l = NewDecimalList(n);
    for (std::int64_t i = 0; i < n; ++i) l->Values()[i] = Decimal::FromRaw(from + (i * 7919) % 36'000'000);
    return l;
}

void BM_IntPlusInt(benchmark::State& state) {
    const auto n = state.range(0);
    auto left = Ints(n, 1);
    const auto right = Ints(n, 5);
    Count count(state, n);
    for (auto _ : state) benchmark::DoNotOptimize(left->Plus(right).get());
}

template <ArithOp Op>
void BM_DecimalDecimal(benchmark::State& state) {
    const auto n = state.range(0);
    const auto start = Decimals(n, 12'345);
    auto left = Decimals(n, 12'345);
    const auto right = Decimals(n, 15'001);  // fractional factors: the product takes its general rule
    Count count(state, n);
    for (auto _ : state) {
        if constexpr (Op == ArithOp::kMult) {
            state.PauseTiming();               // products would grow without bound
            left->Values() = start->Values();  // same size: no allocation
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(left->Apply(Op, right).get());
    }
}

void BM_DateTimePlusDecimal(benchmark::State& state) {
    const auto n = state.range(0);
    auto left = NewDateTimeList(n);
    for (std::int64_t i = 0; i < n; ++i) left->Values()[i] = New(2024, 5, 1, 9, 0, i % 3600);
    const auto right = Decimals(n, 1);
    Count count(state, n);
    for (auto _ : state) benchmark::DoNotOptimize(left->Plus(right).get());
}

// The slow path: one zero divisor at the end makes the whole result a VariantList.
void BM_IntDivIntFallback(benchmark::State& state) {
    const auto n = state.range(0);
    auto left = Ints(n, 100);
    auto right = Ints(n, 1);
    right->Values().back() = 0;
    Count count(state, n);
    for (auto _ : state) benchmark::DoNotOptimize(left->DivInt(right).get());
}

// The per-element road: a Variant per element and the scalar rule.
void BM_VariantPlusInt(benchmark::State& state) {
    const auto n = state.range(0);
    auto left = NewVariantList(n);
    for (std::int64_t i = 0; i < n; ++i) left->Values()[i] = i % 3 == 0 ? RInt(i) : RDecimal(Decimal::FromRaw(i * 17));
    const auto right = Ints(n, 3);
    Count count(state, n);
    for (auto _ : state) benchmark::DoNotOptimize(left->Plus(right).get());
}

// 10,000 rows of 20 columns: integers, decimals, floats, texts, dates, date-times, Booleans and variants.
std::vector<RListPtr> Table(std::int64_t rows) {
    std::vector<RListPtr> cols;
    for (int c = 0; c < 20; ++c) {
        switch (c % 8) {
            case 0:
                cols.push_back(Ints(rows, 1000));
                break;
            case 1:
                cols.push_back(Decimals(rows, 123'456));
                break;
            case 2: {
                auto l = NewFloat64List(rows);
                for (std::int64_t i = 0; i < rows; ++i) l->Values()[i] = 0.37 * static_cast<double>(i) + 1;
                cols.push_back(l);
                break;
            }
            case 3: {
                auto l = NewStringList(rows);
                for (std::int64_t i = 0; i < rows; ++i) l->Values()[i] = "Runner \"" + std::to_string(i) + "\" Müller";
                cols.push_back(l);
                break;
            }
            case 4: {
                auto l = NewDateList(rows);
                for (std::int64_t i = 0; i < rows; ++i) l->Values()[i] = eventmodel::date::Date(7000 + i % 9000);
                cols.push_back(l);
                break;
            }
            case 5: {
                auto l = NewDateTimeList(rows);
                for (std::int64_t i = 0; i < rows; ++i) l->Values()[i] = New(2024, 5, 1, 9, i % 60, i % 60);
                cols.push_back(l);
                break;
            }
            case 6: {
                auto l = NewBoolList(rows);
                for (std::int64_t i = 0; i < rows; ++i) l->Values()[i] = i % 2;
                cols.push_back(l);
                break;
            }
            default: {
                auto l = NewVariantList(rows);
                for (std::int64_t i = 0; i < rows; ++i) {
                    if (i % 4 == 0) l->Values()[i] = RString("M40");
                    if (i % 4 == 1) l->Values()[i] = RInt(i);
                }
                cols.push_back(l);
                break;
            }
        }
    }
    return cols;
}

void BM_RListArrayToJSON(benchmark::State& state) {
    const std::int64_t rows = 10'000;
    const auto table = Table(rows);
    const bool typed = state.range(0) != 0;
    std::size_t bytes = 0;
    {
        Count count(state, rows * 20);
        for (auto _ : state) {
            std::string json = RListArrayToJSON(table, typed);
            bytes = json.size();
            benchmark::DoNotOptimize(json.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_IntPlusInt)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_DecimalDecimal<ArithOp::kPlus>)->Name("BM_DecimalPlusDecimal")->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_DecimalDecimal<ArithOp::kMinus>)->Name("BM_DecimalMinusDecimal")->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_DecimalDecimal<ArithOp::kMult>)->Name("BM_DecimalMultDecimal")->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_DateTimePlusDecimal)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_IntDivIntFallback)->Arg(10'000);
BENCHMARK(BM_VariantPlusInt)->Arg(10'000);
BENCHMARK(BM_RListArrayToJSON)->ArgName("typed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
