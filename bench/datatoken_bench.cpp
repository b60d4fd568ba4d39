// The data token of a payment state of 10 records with 40 fields each, beside writing the same JSON
// text by hand and keying it with one HMAC-SHA256.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>

#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace {

namespace rh = tavro::event::registrations::reghandler;
namespace variant = eventmodel::variant;

constexpr int kRecords = 10;
constexpr int kFields = 40;
constexpr std::string_view kSecret = "bench secret of the installation";

// Field names and values that need no JSON escaping, so the hand-written text matches.
std::vector<eventmodel::variant::VariantMap> records() {
    std::vector<eventmodel::variant::VariantMap> out(kRecords);
    for (int r = 0; r < kRecords; ++r) {
        for (int f = 0; f < kFields; ++f) {
            const std::string key = "Field" + std::to_string(100 + f);
            if (f % 2 == 0)
                out[r][key] = variant::RInt(r * 1000 + f);
            else
                out[r][key] = variant::RString("value " + std::to_string(r) + "/" + std::to_string(f));
        }
    }
    return out;
}

std::string bare(const std::vector<eventmodel::variant::VariantMap>& recs) {
    std::string text = "[[";
    for (std::size_t r = 0; r < recs.size(); ++r) {
        if (r) text += ',';
        text += '{';
        bool first = true;
        for (const auto& [key, v] : recs[r]) {
            if (!first) text += ',';
            first = false;
            text += '"';
            text += key;
            text += "\":";
            if (v.getType() == variant::kTypeInt) {
                text += std::to_string(v.toInt());
            } else {
                text += '"';
                text += v.toString();
                text += '"';
            }
        }
        text += '}';
    }
    text += "],[],\"17\"]";
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), kSecret.data(), static_cast<int>(kSecret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[mac[i] >> 4];
        out[2 * i + 1] = kHex[mac[i] & 0xf];
    }
    return out;
}

void checkOnce(const std::vector<eventmodel::variant::VariantMap>& recs) {
    static const bool ok = [&] {
        rh::SetDataTokenSecret(std::string(kSecret));
        auto t = rh::internal::calcDataToken(recs, {}, "17");
        if (!t || *t != bare(recs)) {
            std::fprintf(stderr, "data token and bare HMAC differ\n");
            std::abort();
        }
        return true;
    }();
    (void)ok;
}

void BM_CalcDataToken(benchmark::State& state) {
    const auto recs = records();
    checkOnce(recs);
    for (auto _ : state) {
        auto t = rh::internal::calcDataToken(recs, {}, "17");
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_CalcDataToken);

void BM_BareJSONHMAC(benchmark::State& state) {
    const auto recs = records();
    checkOnce(recs);
    for (auto _ : state) {
        auto t = bare(recs);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_BareJSONHMAC);

}  // namespace
