// FindCountry as the country fields call it: once per participant value, from parallel evaluation tasks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/information/information.h"

namespace {

namespace info = lib::information;

void Setup() {
    static const bool loaded = [] {
        (void)info::LoadCountriesFromFile(ZV_SOURCE_DIR "/lib/information/testdata");
        return true;
    }();
    (void)loaded;
}

// Texts as participant data holds them: codes in either case, names, numbers, and some that match nothing.
const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = {"DE",  "de",  "AUT", "Schweiz", "Germany",
                                                   "840", "GER", "gb",  "xyz",     "Nowhere"};
    return texts;
}

void BM_FindCountryCached(benchmark::State& state) {
    Setup();
    const auto& texts = Texts();
    std::size_t i = std::size_t(state.thread_index()) * 3;
    for (auto _ : state) {
        benchmark::DoNotOptimize(info::FindCountry(texts[i % texts.size()]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindCountryCached)->Threads(1)->Threads(8)->UseRealTime();

// Every text new: the miss path walks the table and stores the text (the cache restarts at its limit).
void BM_FindCountryMiss(benchmark::State& state) {
    Setup();
    std::uint64_t i = std::uint64_t(state.thread_index()) << 40;
    std::string text;
    for (auto _ : state) {
        text = "unknown-" + std::to_string(i++);
        benchmark::DoNotOptimize(info::FindCountry(text));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindCountryMiss)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

namespace {

// GetSex as the participant import asks it, file form: a map look-up under the shared lock.
void BM_GetSexFile(benchmark::State& state) {
    static const bool bound = [] {
        lib::information::Bind(nullptr, nullptr,
                               lib::information::NewNamesFile(ZV_SOURCE_DIR "/lib/information/testdata"), nullptr);
        return true;
    }();
    (void)bound;
    static const std::vector<std::string> names = {"Anna", "lukas", "Kim", "Anna-Lena", "Unbekannt"};
    std::size_t i = std::size_t(state.thread_index());
    for (auto _ : state) {
        benchmark::DoNotOptimize(lib::information::GetSex(names[i % names.size()], true));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSexFile)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
