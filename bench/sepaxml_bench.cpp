// The SEPA character set over 10,000 names in several scripts, beside the landed accent removal and
// character reduction alone on the same names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/helpers/accents.h"
#include "lib/helpers/text.h"
#include "lib/sepaxml/sepaxml.h"

namespace {

constexpr std::size_t kNames = 10000;
constexpr std::string_view kSet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/-?:().,+ ";

// Latin names without umlauts or separators come first in each group of five: on those both sides
// must agree.
const std::vector<std::string>& names() {
    static const std::vector<std::string> out = [] {
        const std::vector<std::string> first = {"José", "François", "Anna", "Łukasz", "Zoë"};
        const std::vector<std::string> other = {"Müller-Lüdenscheid", "Γιώργος Παπαδόπουλος", "Иван Петров",
                                                "Straße 5 (Hof)", "李 Wang"};
        std::vector<std::string> v;
        v.reserve(kNames);
        for (std::size_t i = 0; v.size() < kNames; ++i) {
            v.push_back(first[i % first.size()] + " Núñez" + std::to_string(i));
            for (const auto& o : other) v.push_back(o + std::to_string(i));
        }
        v.resize(kNames);
        return v;
    }();
    return out;
}

std::string bare(const std::string& name) { return lib::helpers::ReduceChars(lib::helpers::RemoveAccents(name), kSet); }

void checkOnce() {
    static const bool ok = [] {
        const auto& v = names();
        for (std::size_t i = 0; i < v.size(); i += 6) {
            if (lib::sepaxml::ValidChars(v[i]) != bare(v[i])) {
                std::fprintf(stderr, "results differ for %s\n", v[i].c_str());
                return false;
            }
        }
        return true;
    }();
    if (!ok) std::abort();
}

void BM_SEPAValidChars(benchmark::State& state) {
    checkOnce();
    const auto& v = names();
    for (auto _ : state) {
        for (const auto& n : v) benchmark::DoNotOptimize(lib::sepaxml::ValidChars(n));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}
BENCHMARK(BM_SEPAValidChars);

void BM_BareRemoveAccentsReduce(benchmark::State& state) {
    checkOnce();
    const auto& v = names();
    for (auto _ : state) {
        for (const auto& n : v) benchmark::DoNotOptimize(bare(n));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}
BENCHMARK(BM_BareRemoveAccentsReduce);

}  // namespace
