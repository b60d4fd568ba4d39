#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "tavro/pkg/event/gen/gen.h"

namespace {

// 10,000 names, a third of them grouped, and an order text listing all of them in reverse.
struct Input {
    std::vector<std::string> names;
    std::string order;
    Input() {
        for (int i = 0; i < 10000; ++i)
            names.push_back(i % 3 == 0 ? "Group " + std::to_string(i % 7) + "|List " + std::to_string(i)
                                       : "List " + std::to_string(i));
        for (auto it = names.rbegin(); it != names.rend(); ++it) order += *it + "\n";
    }
};
const Input& input() {
    static const Input in;
    return in;
}

void BM_SortItems(benchmark::State& state) {
    for (auto _ : state) {
        auto names = input().names;
        benchmark::DoNotOptimize(tavro::event::gen::SortItems(names, input().order));
    }
}
BENCHMARK(BM_SortItems)->Unit(benchmark::kMillisecond);

void BM_BareStableSortByRank(benchmark::State& state) {
    // The same names, each with its rank looked up beforehand: the sort alone.
    std::unordered_map<std::string, int> line;
    int n = 0;
    for (auto it = input().names.rbegin(); it != input().names.rend(); ++it) line[*it] = n++;
    std::vector<std::pair<int, std::string>> ranked;
    for (const auto& s : input().names) ranked.emplace_back(line.at(s), s);
    for (auto _ : state) {
        auto names = ranked;
        std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(BM_BareStableSortByRank)->Unit(benchmark::kMillisecond);

}  // namespace
