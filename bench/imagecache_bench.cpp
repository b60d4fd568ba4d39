// A hit of the image cache on 5 MB of picture bytes beside hashing them by hand with XXH64 and
// SHA-256, which is all a hit must cost besides the lookup.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <xxhash.h>

#include <cstring>
#include <random>
#include <string>

#include "pdfcraft/pdf/imagecache/imagecache.h"

namespace {

using namespace pdfcraft;

std::string Source() {
    std::string s(5 << 20, '\0');
    std::mt19937 rng(7);
    for (auto& c : s) c = char(rng());
    return s;
}

void BM_ImageCacheHit(benchmark::State& state) {
    const std::string src = Source();
    auto cache = pdf::imagecache::New(100 << 20);
    auto convert = [](std::string_view) -> lib::log::errors::Result<pdf::imagecache::Item> {
        return pdf::imagecache::Item{std::make_shared<const std::string>("samples"), nullptr,
                                     types::ColorSpaceFamily(types::kDeviceRGB), 0};
    };
    auto first = cache->Process(src, convert);
    auto hit = cache->Process(src, [](std::string_view) -> lib::log::errors::Result<pdf::imagecache::Item> {
        return std::unexpected(lib::log::errors::New("converted again"));
    });
    if (!first || !hit || hit->Data != first->Data) return state.SkipWithError("no hit");
    for (auto _ : state) benchmark::DoNotOptimize(cache->Process(src, convert));
}
BENCHMARK(BM_ImageCacheHit)->Unit(benchmark::kMicrosecond);

void BM_BareHashes(benchmark::State& state) {
    const std::string src = Source();
    unsigned char a[32], b[32];
    SHA256(reinterpret_cast<const unsigned char*>(src.data()), src.size(), a);
    SHA256(reinterpret_cast<const unsigned char*>(src.data()), src.size(), b);
    if (std::memcmp(a, b, 32) != 0 || XXH64(src.data(), src.size(), 0) != XXH64(src.data(), src.size(), 0))
        return state.SkipWithError("hashes differ");
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH64(src.data(), src.size(), 0));
        SHA256(reinterpret_cast<const unsigned char*>(src.data()), src.size(), a);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_BareHashes)->Unit(benchmark::kMicrosecond);

}  // namespace
