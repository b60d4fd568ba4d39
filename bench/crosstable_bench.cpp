// Cross table: 100,000 evaluated records in query order (10 contest lines, 50 age-group columns each)
// counted into the table and written as JSON, beside a hand loop that counts the same column texts in
// one hash map per line and writes the same JSON (checked once to be the same bytes). Reports
// allocations per table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/support/allocs.h"
#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/command/data/internal/crosstable.h"

namespace {

namespace lists = eventmodel::variant::lists;
namespace crossdata = qelserver::events::command::data;

constexpr std::size_t kRecords = 100'000;
constexpr std::size_t kLines = 10;
constexpr std::size_t kColumns = 50;

// Records sorted by contest, then by age group, as the query delivers them.
struct CrossRecords {
    lists::IntListPtr contests = lists::IntList::New(kRecords);
    lists::StringListPtr groups = lists::StringList::New(kRecords);
    lists::IntListPtr values = lists::IntList::New(kRecords);
    eventmodel::collate::Collator collator = *eventmodel::collate::Collator::ForLanguage("en");

    CrossRecords() {
        for (std::size_t i = 0; i < kRecords; ++i) {
            const std::size_t line = i * kLines / kRecords;
            const std::size_t within = i - line * kRecords / kLines;
            const std::size_t group = within * kColumns / (kRecords / kLines);
            contests->Values()[i] = static_cast<std::int64_t>(line + 1);
            groups->Values()[i] = (group < 10 ? "M0" : "M") + std::to_string(group);
            values->Values()[i] = static_cast<std::int64_t>(i % 97);
        }
    }
};

CrossRecords& Records() { return bench::support::BuiltOnce<CrossRecords>(); }

template <class Build>
void RunCross(benchmark::State& state, Build&& build) {
    CrossRecords& r = Records();
    std::size_t size = 0;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        size = build(r);
        benchmark::DoNotOptimize(size);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRecords));
}

// The count table by hand: one hash map per line, the column texts sorted byte-wise (they are ASCII,
// where that is the collator's order too), then the same JSON as the table writes.
std::string handCountTable(const CrossRecords& r) {
    const auto& contests = r.contests->Values();
    const auto& groups = r.groups->Values();
    std::vector<std::unordered_map<std::string_view, std::int64_t>> lines;
    std::vector<std::int64_t> lineContest;
    std::unordered_map<std::string_view, std::size_t> column;
    for (std::size_t i = 0; i < kRecords; ++i) {
        if (lines.empty() || contests[i] != contests[i - 1]) {
            lines.emplace_back();
            lineContest.push_back(contests[i]);
        }
        ++lines.back()[groups[i]];
        column.try_emplace(groups[i], 0);
    }
    std::vector<std::string_view> columns;
    columns.reserve(column.size());
    for (const auto& [text, _] : column) columns.push_back(text);
    std::sort(columns.begin(), columns.end());

    std::string out = "[[\"Contest\"";
    for (const std::int64_t c : lineContest) out.append(",").append(std::to_string(c));
    out.push_back(']');
    std::vector<std::int64_t> totals(lines.size(), 0);
    for (const std::string_view c : columns) {
        out.append(",[\"").append(c).append("\"");
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const auto it = lines[l].find(c);
            const std::int64_t n = it == lines[l].end() ? 0 : it->second;
            totals[l] += n;
            out.append(",").append(std::to_string(n));
        }
        out.push_back(']');
    }
    out.append(",[\"\"");  // the total's header
    for (const std::int64_t t : totals) out.append(",").append(std::to_string(t));
    out.append("]]");
    return out;
}

void BM_HandHashMapCount(benchmark::State& state) {
    const crossdata::internal::CrossTableShape shape{
        .rowTexts = {"Contest"}, .rowCase = {false}, .hasColumns = true, .mode = 1, .collator = &Records().collator};
    const std::vector<lists::RListPtr> rows{Records().contests};
    // Both sides write the same table.
    if (handCountTable(Records()) !=
        crossdata::internal::crossTable(shape, Records().groups, Records().values, rows, {})) {
        std::fprintf(stderr, "cross table bench: the hand loop writes another table\n");
        std::abort();
    }
    RunCross(state, [](CrossRecords& r) { return handCountTable(r).size(); });
}

void BM_CrossTableCount(benchmark::State& state) {
    const crossdata::internal::CrossTableShape shape{
        .rowTexts = {"Contest"}, .rowCase = {false}, .hasColumns = true, .mode = 1, .collator = &Records().collator};
    const std::vector<lists::RListPtr> rows{Records().contests};
    RunCross(state, [&](CrossRecords& r) {
        return crossdata::internal::crossTable(shape, r.groups, r.values, rows, {}).size();
    });
}

void BM_CrossTableSum(benchmark::State& state) {
    const crossdata::internal::CrossTableShape shape{
        .rowTexts = {"Contest"}, .rowCase = {false}, .hasColumns = true, .mode = 5, .collator = &Records().collator};
    const std::vector<lists::RListPtr> rows{Records().contests};
    RunCross(state, [&](CrossRecords& r) {
        return crossdata::internal::crossTable(shape, r.groups, r.values, rows, {}).size();
    });
}

BENCHMARK(BM_HandHashMapCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossTableCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossTableSum)->Unit(benchmark::kMillisecond);

}  // namespace
