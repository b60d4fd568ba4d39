// Cross table: 100,000 evaluated records in query order (10 contest lines, 50 age-group columns each)
// counted into the table and written as JSON, beside a hand loop that counts the same column texts in
// one hash map per line. Reports allocations per table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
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

void BM_HandHashMapCount(benchmark::State& state) {
  RunCross(state, [](CrossRecords& r) {
    const auto& contests = r.contests->Values();
    const auto& groups = r.groups->Values();
    std::vector<std::unordered_map<std::string, std::int64_t>> lines;
    for (std::size_t i = 0; i < kRecords; ++i) {
      if (lines.empty() || contests[i] != contests[i - 1]) lines.emplace_back();
      ++lines.back()[groups[i]];
    }
    return lines.size();
  });
}

void BM_CrossTableCount(benchmark::State& state) {
  const crossdata::internal::CrossTableShape shape{.rowTexts = {"Contest"}, .rowCase = {false}, .hasColumns = true,
                                                   .mode = 1, .collator = &Records().collator};
  const std::vector<lists::RListPtr> rows{Records().contests};
  RunCross(state, [&](CrossRecords& r) { return crossdata::internal::crossTable(shape, r.groups, r.values, rows, {}).size(); });
}

void BM_CrossTableSum(benchmark::State& state) {
  const crossdata::internal::CrossTableShape shape{.rowTexts = {"Contest"}, .rowCase = {false}, .hasColumns = true,
                                                   .mode = 5, .collator = &Records().collator};
  const std::vector<lists::RListPtr> rows{Records().contests};
  RunCross(state, [&](CrossRecords& r) { return crossdata::internal::crossTable(shape, r.groups, r.values, rows, {}).size(); });
}

BENCHMARK(BM_HandHashMapCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossTableCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossTableSum)->Unit(benchmark::kMillisecond);

}  // namespace
