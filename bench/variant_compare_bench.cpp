// Sorting text Variants the way query results and rankings sort them: by bytes, and with the collator of
// an event's language; plus case-insensitive equality and the cost of handing out a collator.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/compare.h"

namespace {

using namespace eventmodel::variant;
using eventmodel::collate::Collator;

// 100,000 names from syllables, some with umlauts and ring letters, some upper-cased, many repeated.
const std::vector<Variant>& Names() {
    static const std::vector<Variant> names = [] {
        const char* const parts[] = {"Ma",  "ri",  "Ö",   "st", "er", "ber", "g",  "Ä", "ng", "lund",
                                     "Mül", "ler", "sch", "å",  "ke", "An",  "na", "ß", "e",  "son"};
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> part(0, 19);
        std::uniform_int_distribution<int> count(2, 5);
        std::vector<Variant> v;
        v.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            std::string s;
            for (int k = count(rng); k > 0; --k) s += parts[part(rng)];
            if (i % 7 == 0) s = eventmodel::collate::ToUpper(s);
            v.push_back(RString(s));
        }
        return v;
    }();
    return names;
}

void SortNames(benchmark::State& state, const Collator* collator) {
    const std::vector<Variant>& names = Names();
    std::vector<Variant> work;
    for (auto _ : state) {
        state.PauseTiming();
        work = names;
        state.ResumeTiming();
        std::sort(work.begin(), work.end(), [&](const Variant& a, const Variant& b) { return Less(a, b, collator); });
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}

void BM_SortTextsByBytes(benchmark::State& state) { SortNames(state, nullptr); }
BENCHMARK(BM_SortTextsByBytes)->Unit(benchmark::kMillisecond);

void BM_SortTextsGermanCollator(benchmark::State& state) {
    auto de = Collator::ForLanguage("de");
    SortNames(state, &*de);
}
BENCHMARK(BM_SortTextsGermanCollator)->Unit(benchmark::kMillisecond);

void BM_SortTextsSwedishCollator(benchmark::State& state) {
    auto sv = Collator::ForLanguage("sv");
    SortNames(state, &*sv);
}
BENCHMARK(BM_SortTextsSwedishCollator)->Unit(benchmark::kMillisecond);

// Case-insensitive equality of neighbouring names (simple case folding, no allocation).
void BM_EqualsIgnoringCase(benchmark::State& state) {
    const std::vector<Variant>& names = Names();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Equals(names[i], names[i + 1], false));
        i = (i + 1) % (names.size() - 1);
    }
}
BENCHMARK(BM_EqualsIgnoringCase);

// What an event's settings pay per request for its collator: a clone of the language's prototype.
void BM_CollatorForLanguage(benchmark::State& state) {
    for (auto _ : state) {
        auto c = Collator::ForLanguage("de");
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_CollatorForLanguage);

}  // namespace
