// The bib range of every participant of a list by bib and contest, beside a hand-written walk over
// the same ranges in a plain vector.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/bibranges/bibranges.h"

namespace {

namespace bibranges = qelserver::events::memdb::bibranges;
using eventmodel::BibRange;

constexpr int kParticipants = 100'000;
constexpr int kContests = 10;
constexpr int kRangesPerContest = 5;

// Per contest five ranges of 2,000 bibs each, contest after contest.
std::vector<BibRange> ranges() {
    std::vector<BibRange> out;
    for (int c = 0; c < kContests; ++c) {
        for (int r = 0; r < kRangesPerContest; ++r) {
            BibRange br;
            br.ID = c * kRangesPerContest + r + 1;
            br.Contest = c + 1;
            br.BibStart = (c * kRangesPerContest + r) * 2000 + 1;
            br.BibEnd = br.BibStart + 1999;
            out.push_back(br);
        }
    }
    return out;
}

void lists(std::vector<std::int64_t>& bibs, std::vector<std::int64_t>& contestIDs) {
    for (int i = 0; i < kParticipants; ++i) {
        bibs.push_back(i + 1);
        contestIDs.push_back(1 + i / (kRangesPerContest * 2000) % kContests);
    }
}

void BM_BibRangesGetByBibAndContest(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bibranges-bench-" + std::to_string(::getpid()) + ".qel")).string();
    std::filesystem::remove(path);
    if (!qelserver::database::sqlite::SQLite(path).Create()) std::abort();
    {
        qelserver::database::sqlite::SQLite store(path);
        if (!store.Open()) std::abort();
        for (int c = 1; c <= kContests; ++c) {
            eventmodel::Contest contest;
            contest.ID = c;
            if (!store.ContestCreateOrUpdate(0, contest)) std::abort();
        }
        qelserver::events::memdb::gen::LogAugmentor aug;
        bibranges::BibRanges table(store, aug);
        if (!table.InsertChange(ranges())) std::abort();
        std::vector<std::int64_t> bibs, contestIDs;
        lists(bibs, contestIDs);
        for (auto _ : state) {
            auto rows = table.GetByBibAndContest(bibs, contestIDs);
            if (!rows) std::abort();
            benchmark::DoNotOptimize(rows->data());
        }
        (void)store.Close();
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
    std::filesystem::remove(path);
}
BENCHMARK(BM_BibRangesGetByBibAndContest)->Unit(benchmark::kMillisecond);

void BM_HandBibRangeWalk(benchmark::State& state) {
    const auto rs = ranges();
    std::vector<std::int64_t> bibs, contestIDs;
    lists(bibs, contestIDs);
    for (auto _ : state) {
        std::vector<const BibRange*> rows(bibs.size());
        for (std::size_t i = 0; i < bibs.size(); ++i) {
            for (const BibRange& r : rs) {
                if (r.Contest == contestIDs[i] && r.BibStart <= bibs[i] && bibs[i] <= r.BibEnd) {
                    rows[i] = &r;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandBibRangeWalk)->Unit(benchmark::kMillisecond);

}  // namespace
