// jsonroundtrip: the bare side of the registration exchange benchmarks — the exchange's request and
// response texts parsed and written again with nlohmann/json alone, as a general JSON library does the
// same bytes.
//
//   void BM_BareNlohmannRoundTrip(benchmark::State& state) {
//     bench::support::NlohmannRoundTrip(state, texts.request, texts.response);
//   }
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace bench::support {

// Times parsing both texts and writing both back, once per round; reports the bytes of the two texts
// per second.
inline void NlohmannRoundTrip(benchmark::State& state, const std::string& request, const std::string& response) {
    for (auto _ : state) {
        auto req = nlohmann::json::parse(request);
        auto resp = nlohmann::json::parse(response);
        std::string a = req.dump(), b = resp.dump();
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(request.size() + response.size()));
}

}  // namespace bench::support
