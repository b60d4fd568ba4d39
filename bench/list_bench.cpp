// Reading list definitions: 1,000 stored definitions of 60 columns each read into List records, beside
// nlohmann::json parsing the same texts into its document tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "eventmodel/list/list.h"

namespace {

using namespace eventmodel;

constexpr int kFields = 60;

std::vector<std::string> MakeDefinitions(std::int64_t n) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        list::List l{.Name = "Results " + std::to_string(i),
                     .FontName = "Arial",
                     .FontSize = 10,
                     .HeadLine1 = "[Event.Name]",
                     .HeadLine2 = "[Contestname]",
                     .PageSize = page::Size::kA4,
                     .FooterText3 = "[Page]"};
        l.Orders = {{.Expression = "[Contest]", .Grouping2 = 1, .FontSize = 12}, {.Expression = "[Rank]"}};
        l.Filters = {{.Expression1 = "Status", .Operator = "=", .Expression2 = "0"}};
        l.SelectorResults = {{.ResultID = 1, .ShowAs = "Finish"}};
        auto& fields = l.Fields.emplace();
        for (int f = 0; f < kFields; ++f) {
            fields.push_back({.Expression = "[Field" + std::to_string(f) + "]",
                              .Label = "{DE:Spalte|EN:Column}",
                              .Alignment = 1 + f % 3,
                              .Line = 1 + f / 20,
                              .Position = decimal::FromInt(f * 3)});
        }
        texts.push_back(record::ToJSON(l));
    }
    return texts;
}

std::size_t CountFieldsRecords(const std::vector<std::string>& texts) {
    std::size_t n = 0;
    for (const std::string& t : texts) {
        auto l = record::FromJSON<list::List>(t);
        if (!l) {
            std::fprintf(stderr, "definition unreadable: %s\n", l.error().Text().c_str());
            std::abort();
        }
        n += l->Fields->size();
    }
    return n;
}

std::size_t CountFieldsBare(const std::vector<std::string>& texts) {
    std::size_t n = 0;
    for (const std::string& t : texts) n += nlohmann::json::parse(t)["Fields"].size();
    return n;
}

// Both sides must see the same columns before either is timed.
const std::vector<std::string>& Definitions(std::int64_t n) {
    static std::vector<std::string> texts;
    if (static_cast<std::int64_t>(texts.size()) != n) {
        texts = MakeDefinitions(n);
        if (CountFieldsRecords(texts) != CountFieldsBare(texts) ||
            CountFieldsBare(texts) != static_cast<std::size_t>(n * kFields)) {
            std::fprintf(stderr, "the two readers disagree on the columns\n");
            std::abort();
        }
    }
    return texts;
}

void SetCounters(benchmark::State& state, const std::vector<std::string>& texts) {
    std::size_t bytes = 0;
    for (const std::string& t : texts) bytes += t.size();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_ReadListDefinitions(benchmark::State& state) {
    const auto& texts = Definitions(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(CountFieldsRecords(texts));
    SetCounters(state, texts);
}
BENCHMARK(BM_ReadListDefinitions)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_BareJSONParse(benchmark::State& state) {
    const auto& texts = Definitions(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(CountFieldsBare(texts));
    SetCounters(state, texts);
}
BENCHMARK(BM_BareJSONParse)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
