// The contests of a participant list by ID, as the contest fields ask for them (a list sorted by
// contest, so runs of equal IDs), beside a hand-written lookup of the same IDs in an unordered_map.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"

namespace {

namespace contests = qelserver::events::memdb::contests;

constexpr int kParticipants = 100'000;
constexpr int kContests = 20;

// Sorted by contest, as lists usually are; every 50th entry names a contest that does not exist.
std::vector<std::int64_t> contestIDs() {
    std::vector<std::int64_t> ids;
    ids.reserve(kParticipants);
    for (int i = 0; i < kParticipants; ++i) ids.push_back(i % 50 == 49 ? 999 : 1 + i * kContests / kParticipants);
    return ids;
}

void BM_ContestsGetByIDs(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("contests-bench-" + std::to_string(::getpid()) + ".qel")).string();
    std::filesystem::remove(path);
    if (!qelserver::database::sqlite::SQLite(path).Create()) std::abort();
    {
        qelserver::database::sqlite::SQLite store(path);
        if (!store.Open()) std::abort();
        qelserver::events::memdb::gen::LogAugmentor aug;
        contests::Contests table(store, aug);
        for (int id = 1; id <= kContests; ++id) {
            eventmodel::Contest c;
            c.ID = id, c.Name = "Contest " + std::to_string(id), c.Attributes = R"({"Distance":10})";
            if (!table.InsertChange(0, c)) std::abort();
        }
        const auto ids = contestIDs();
        for (auto _ : state) {
            auto rows = table.GetByIDs(ids);
            if (!rows) std::abort();
            benchmark::DoNotOptimize(rows->data());
        }
        (void)store.Close();
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
    std::filesystem::remove(path);
}
BENCHMARK(BM_ContestsGetByIDs)->Unit(benchmark::kMillisecond);

void BM_HandContestLookup(benchmark::State& state) {
    std::unordered_map<std::int64_t, std::shared_ptr<const contests::Contest>> byID;
    for (int id = 1; id <= kContests; ++id) {
        eventmodel::Contest c;
        c.ID = id;
        byID.emplace(id, contests::NewContestFromModel(c));
    }
    const auto ids = contestIDs();
    for (auto _ : state) {
        std::vector<std::shared_ptr<const contests::Contest>> rows;
        rows.reserve(ids.size());
        for (std::int64_t id : ids) {
            auto it = byID.find(id);
            rows.push_back(it == byID.end() ? nullptr : it->second);
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandContestLookup)->Unit(benchmark::kMillisecond);

}  // namespace
