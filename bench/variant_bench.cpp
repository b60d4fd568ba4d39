// Variant arithmetic per value for the common pairs of kinds, and ParseNumber over mixed texts: the
// per-element road of the value lists.
#include <benchmark/benchmark.h>

#include "bench/support/allocs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "eventmodel/variant/variant.h"

namespace {}

namespace {

using namespace eventmodel::variant;

// Sets the counter "allocs/value": allocations made while the timed loop ran, per value.
class AllocationCount {
public:
    AllocationCount(benchmark::State& state, std::int64_t valuesPerIteration)
        : state_(state), values_(valuesPerIteration), start_(bench::support::Allocations()) {}
    ~AllocationCount() {
        const auto n = bench::support::Allocations() - start_;
        state_.counters["allocs/value"] = static_cast<double>(n) / static_cast<double>(state_.iterations() * values_);
    }

private:
    benchmark::State& state_;
    std::int64_t values_;
    std::int64_t start_;
};

constexpr int kValues = 1024;

std::vector<Variant> Values(Type kind) {
    std::vector<Variant> out;
    out.reserve(kValues);
    for (int i = 0; i < kValues; ++i) {
        switch (kind) {
            case kTypeInt:
                out.push_back(RInt(i * 7 + 1));
                break;
            case kTypeFloat:
                out.push_back(RFloat(i * 0.37 + 1));
                break;
            case kTypeDecimal:
                out.push_back(RDecimal(eventmodel::decimal::Decimal::FromRaw(i * 12345 + 1)));
                break;
            case kTypeString:
                out.push_back(RString(std::to_string(i + 1)));
                break;
            case kTypeDate:
                out.push_back(RDate(eventmodel::date::Date(19000 + i)));
                break;
            case kTypeDateTime:
                out.push_back(RDateTime(eventmodel::datetime::New(2024, 5, 1, 10, 0, i % 60)));
                break;
            default:
                out.emplace_back();
                break;
        }
    }
    return out;
}

template <Variant (Variant::*Op)(const Variant&) const>
void BM_Op(benchmark::State& state) {
    const auto left = Values(static_cast<Type>(state.range(0)));
    const auto right = Values(static_cast<Type>(state.range(1)));
    AllocationCount allocations(state, kValues);
    for (auto _ : state) {
        for (int i = 0; i < kValues; ++i) {
            Variant r = (left[i].*Op)(right[i]);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void Pairs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"left", "right"});
    for (auto [l, r] : {std::pair{kTypeInt, kTypeInt},
                        {kTypeFloat, kTypeFloat},
                        {kTypeInt, kTypeFloat},
                        {kTypeDecimal, kTypeDecimal},
                        {kTypeDecimal, kTypeInt},
                        {kTypeString, kTypeInt},
                        {kTypeInt, kTypeString},
                        {kTypeDate, kTypeInt},
                        {kTypeDateTime, kTypeDecimal}})
        b->Args({l, r});
}

BENCHMARK(BM_Op<&Variant::plus>)->Apply(Pairs);
BENCHMARK(BM_Op<&Variant::mult>)->Apply(Pairs);
BENCHMARK(BM_Op<&Variant::div>)->Apply(Pairs);

// Copying a text Variant shares its buffer.
void BM_CopyText(benchmark::State& state) {
    const auto texts = Values(kTypeString);
    AllocationCount allocations(state, kValues);
    for (auto _ : state) {
        for (const auto& t : texts) {
            Variant c = t;
            benchmark::DoNotOptimize(c);
        }
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_CopyText);

// A million texts: integers, Decimals with point or comma, floats, and texts that are no number.
void BM_ParseNumber(benchmark::State& state) {
    std::vector<std::string> texts;
    texts.reserve(1'000'000);
    const char* const forms[] = {"%d", "%d.5", "%d,25", "%d.123456", "x%d", "%d.2.3", "", "-%d"};
    char buf[32];
    for (int i = 0; i < 1'000'000; ++i) {
        std::snprintf(buf, sizeof buf, forms[i % 8], i);
        texts.emplace_back(buf);
    }
    AllocationCount allocations(state, static_cast<std::int64_t>(texts.size()));
    for (auto _ : state) {
        int ok = 0;
        for (const auto& t : texts) ok += ParseNumber(t).has_value();
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_ParseNumber)->Unit(benchmark::kMillisecond);

}  // namespace
