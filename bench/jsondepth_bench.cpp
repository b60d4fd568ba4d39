// JSON from outside is parsed with a bound on its nesting: one scan of the bytes before the parser.
// BM_ParseJSONBounded beside BM_ParseJSONBare (nlohmann's parser alone on the same text) shows what the
// scan adds; BM_JSONDepthWithin is the scan alone. The size is the number of records in the list.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/helpers/jsonparse.h"

namespace {

std::string records(std::int64_t n) {
    std::string out = "[";
    for (std::int64_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        out += R"({"Bib":)" + std::to_string(i) +
               R"(,"Lastname":"M\"uller [x]","Contest":{"ID":3,"Name":"10 km"},"Times":[1.5,2,)" +
               std::to_string(i * 7) + "]}";
    }
    return out + "]";
}

void BM_ParseJSONBare(benchmark::State& state) {
    const std::string text = records(state.range(0));
    if (nlohmann::json::parse(text, nullptr, false) != lib::helpers::ParseJSON(text))
        throw std::logic_error("results differ");
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseJSONBare)->Arg(10)->Arg(1000);

void BM_ParseJSONBounded(benchmark::State& state) {
    const std::string text = records(state.range(0));
    for (auto _ : state) {
        auto j = lib::helpers::ParseJSON(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseJSONBounded)->Arg(10)->Arg(1000);

void BM_JSONDepthWithin(benchmark::State& state) {
    const std::string text = records(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(lib::helpers::JSONDepthWithin(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_JSONDepthWithin)->Arg(10)->Arg(1000);

}  // namespace
