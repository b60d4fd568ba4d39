// The value table's lookup for a whole participant list beside a hand-written loop over the same rows
// in a std::unordered_map.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/allocs.h"
#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/table/table.h"

namespace {

namespace lists = eventmodel::variant::lists;
using eventmodel::TableValue;
using qelserver::events::memdb::table::Key4;

constexpr int kRows = 10'000;
constexpr int kParticipants = 100'000;

std::vector<TableValue> tableRows() {
    std::vector<TableValue> rows;
    for (int i = 0; i < kRows; ++i) {
        rows.push_back({.ID = i + 1,
                        .Index1 = "C" + std::to_string(i % 10),
                        .Index2 = std::to_string(i / 10 % 10),
                        .Index3 = i % 2 ? "M" : "W",
                        .Index4 = std::to_string(i / 100),
                        .Value = std::to_string(i * 3)});
    }
    return rows;
}

// Four key columns for the participants; every tenth finds no row.
std::vector<lists::StringListPtr> keyColumns() {
    std::vector<lists::StringListPtr> cols;
    for (int j = 0; j < 4; ++j) cols.push_back(lists::NewStringList(kParticipants));
    for (int p = 0; p < kParticipants; ++p) {
        const int i = p % kRows;
        cols[0]->Values()[p] = "C" + std::to_string(i % 10);
        cols[1]->Values()[p] = std::to_string(i / 10 % 10);
        cols[2]->Values()[p] = i % 2 ? "M" : "W";
        cols[3]->Values()[p] = p % 10 == 9 ? "none" : std::to_string(i / 100);
    }
    return cols;
}

void BM_TableGetValueMulti(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("memdb-table-bench-" + std::to_string(::getpid()) + ".qel"))
            .string();
    std::filesystem::remove(path);
    if (!qelserver::database::sqlite::SQLite(path).Create()) std::abort();
    {
        qelserver::database::sqlite::SQLite store(path);
        if (!store.Open()) std::abort();
        qelserver::events::memdb::gen::LogAugmentor aug;
        qelserver::events::memdb::table::Table table(store, aug);
        if (!table.SaveTable(tableRows())) std::abort();
        const auto keys = keyColumns();
        benchmark::DoNotOptimize(table.GetValueMulti(keys));  // builds the key map
        const std::int64_t before = bench::support::Allocations();
        for (auto _ : state) {
            auto r = table.GetValueMulti(keys);
            if (r.err) std::abort();
            benchmark::DoNotOptimize(r.values.get());
        }
        state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
        (void)store.Close();
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
    std::filesystem::remove(path);
}
BENCHMARK(BM_TableGetValueMulti)->Unit(benchmark::kMillisecond);

struct Key4Hash {
    std::size_t operator()(const Key4& k) const noexcept {
        std::size_t seed = 0;
        for (const auto& s : k) seed ^= std::hash<std::string>{}(s) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};

// The same lookups by hand: a map of the rows by their four keys, values parsed per match.
void BM_HandTableLoop(benchmark::State& state) {
    std::unordered_map<Key4, TableValue, Key4Hash> byKey;
    for (auto& r : tableRows()) byKey.emplace(Key4{r.Index1, r.Index2, r.Index3, r.Index4}, r);
    const auto keys = keyColumns();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto out = lists::NewVariantList(kParticipants);
        Key4 key;
        for (int p = 0; p < kParticipants; ++p) {
            for (int j = 0; j < 4; ++j) key[j].assign(keys[j]->Values()[p]);
            auto it = byKey.find(key);
            if (it == byKey.end()) {
                out->Values()[p] = eventmodel::variant::RInt(0);
                continue;
            }
            auto n = eventmodel::variant::ParseNumber(it->second.Value);
            out->Values()[p] = n ? *n : eventmodel::variant::RString(it->second.Value);
        }
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandTableLoop)->Unit(benchmark::kMillisecond);

}  // namespace
