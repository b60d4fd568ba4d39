// The overwrite values' read for a whole participant list: 100,000 handles against 50,000 held values
// (every second participant has one for the result asked), beside a hand-written loop over the same
// values in a std::unordered_map.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bench/support/allocs.h"
#include "eventmodel/timing.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"
#include "qelserver/pkg/events/memdb/results/overwritevalues/overwritevalues.h"

namespace {

namespace errors = lib::log::errors;
using qelserver::events::memdb::gen::PartID;
using qelserver::events::memdb::gen::PartIDList;
using qelserver::events::memdb::results::overwritevalues::OverwriteValues;
using Decimal = eventmodel::Decimal;

constexpr PartID kParticipants = 100'000;
constexpr std::int64_t kResult = 3;

// The rows of a file, without a file: participant i + 1 has stored ID 1000 + i.
class Rows : public qelserver::database::NoFileConnection {
public:
    errors::Result<qelserver::database::Refs<eventmodel::Overwrite>> OverwritesLoad() override {
        qelserver::database::Refs<eventmodel::Overwrite> rows;
        for (PartID p = 1; p <= kParticipants; p += 2) {
            for (std::int64_t r : {kResult, kResult + 1}) {
                rows.push_back(
                    std::make_shared<eventmodel::Overwrite>(eventmodel::Overwrite{.ID = std::int64_t(rows.size()) + 1,
                                                                                  .PID = 1000 + p - 1,
                                                                                  .ResultID = r,
                                                                                  .Value = Decimal::FromRaw(p * 10)}));
            }
        }
        return rows;
    }
};

PartIDList everyone() {
    PartIDList pids;
    for (PartID p = 1; p <= kParticipants; ++p) pids.push_back(p);
    return pids;
}

void BM_OverwriteGet(benchmark::State& state) {
    Rows db;
    qelserver::events::memdb::gen::gentest::NoParticipants participants;
    qelserver::events::memdb::gen::PartIDs pids(participants);
    for (PartID p = 1; p <= kParticipants; ++p) {
        if (!pids.IDIndex->Set(1000 + p - 1, p)) std::abort();
    }
    qelserver::events::memdb::gen::LogAugmentor aug;
    OverwriteValues values(db, pids, aug);
    const PartIDList all = everyone();
    if (!values.Get(all, kResult)) std::abort();  // loaded, keys built
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto v = values.Get(all, kResult);
        if (!v) std::abort();
        benchmark::DoNotOptimize(v);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_OverwriteGet)->Unit(benchmark::kMillisecond);

void BM_HandLoopOverwriteGet(benchmark::State& state) {
    struct KeyHash {
        std::size_t operator()(const std::pair<PartID, std::int64_t>& k) const noexcept {
            return std::hash<std::uint64_t>{}((std::uint64_t(k.second) << 32) ^ std::uint32_t(k.first));
        }
    };
    std::unordered_map<std::pair<PartID, std::int64_t>, Decimal, KeyHash> held;
    for (PartID p = 1; p <= kParticipants; p += 2) {
        held[{p, kResult}] = Decimal::FromRaw(p * 10);
        held[{p, kResult + 1}] = Decimal::FromRaw(p * 10);
    }
    const PartIDList all = everyone();
    for (auto _ : state) {
        auto v = eventmodel::variant::lists::VariantList::New(kParticipants);
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (auto it = held.find({all[i], kResult}); it != held.end())
                v->Values()[i] = eventmodel::variant::RDecimal(it->second);
        }
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandLoopOverwriteGet)->Unit(benchmark::kMillisecond);

}  // namespace
