// Raw-data rules: GetValueMulti of one rule (the first read between two fixed times, relative to T0)
// for 100,000 participants with 20 reads each, beside a hand-written loop that chooses the same reads
// from the same sorted vectors into a list of the same kind (checked once to choose the same reads).
// The bounds and the participants' contest come through the field registry as the engine has it
// today: the result stand-ins, then the fallback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/results/rawdatarules/pendingfields.h"
#include "qelserver/pkg/events/engine/results/rawdatarules/rawdatarules.h"

namespace {

namespace errors = lib::log::errors;
namespace lists = eventmodel::variant::lists;
namespace engine = qelserver::events::engine;
namespace memdb = qelserver::events::memdb;
using engine::rawdata::rawdatastore::MemRawData;
using engine::results::rawdatarules::CalcInputs;
using engine::results::rawdatarules::RawDataRules;
using eventmodel::Decimal;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

constexpr int kParticipants = 100'000;
constexpr int kReads = 20;
constexpr Decimal kFrom = Decimal::FromRaw(3600 * Decimal::kUnit);   // one hour
constexpr Decimal kUntil = Decimal::FromRaw(7200 * Decimal::kUnit);  // two hours

const eventmodel::RawDataRule kRule{.ID = 1,
                                    .ResultID = 5,
                                    .Mode = 0,
                                    .Min = eventmodel::RawDataRule::kOffsetOnly,
                                    .MinOffset = kFrom,
                                    .Max = eventmodel::RawDataRule::kOffsetOnly,
                                    .MaxOffset = kUntil,
                                    .Ref = -1};

class Rules : public qelserver::database::NoFileConnection {
public:
    errors::Result<qelserver::database::Refs<eventmodel::RawDataRule>> RawDataRulesLoad() override {
        return qelserver::database::Refs<eventmodel::RawDataRule>{std::make_shared<eventmodel::RawDataRule>(kRule)};
    }
};

struct NoLookups : memdb::gen::Participants {
    memdb::gen::Result<std::int64_t> BibByPID(PartID) override { return 0; }
    memdb::gen::Result<std::int64_t> IDByPID(PartID) override { return 0; }
};

// Participant i is read every 6 to 8 minutes from a start between 0 and 50 minutes; T0 is that start.
struct Event {
    Event() {
        registry.AddHandler(std::make_shared<engine::results::rawdatarules::PendingFields>(),
                            engine::fields::IsFieldMode::kAll, false);
        registry.AddHandler(std::make_shared<engine::fields::unknownfields::UnknownFields>(),
                            engine::fields::IsFieldMode::kAll, false);
        rules = std::make_unique<RawDataRules>(registry, graph, table);
        for (int i = 0; i < kParticipants; ++i) {
            const PartID pid = partIDs.GetNew();
            pids.push_back(pid);
            const std::int64_t start = (i * 7919) % 3000;
            t0.push_back(Decimal::FromRaw(start * Decimal::kUnit));
            std::int64_t t = start;
            auto& mine = reads.emplace_back();
            for (int k = 0; k < kReads; ++k) {
                t += 360 + (i + k) % 121;
                const MemRawData rd{Decimal::FromRaw(t * Decimal::kUnit), std::int8_t(-40 - k), false};
                store.AddInitial(pid, rd.Time, rd.RSSI, rd.IsManual);
                mine.push_back(rd);
            }
        }
        zeros.assign(kParticipants, Decimal{});
    }
    memdb::gen::LogAugmentor aug;
    NoLookups lookups;
    memdb::gen::PartIDs partIDs{lookups};
    engine::fields::Fields registry{aug, partIDs};
    engine::dependencies::Dependencies graph{registry, aug};
    Rules db;
    memdb::results::rawdatarules::RawDataRules table{db, aug};
    std::unique_ptr<RawDataRules> rules;
    engine::rawdata::rawdatastore::RawDataStore store{&graph, "Finish"};
    PartIDList pids;
    std::vector<Decimal> t0, zeros;
    std::vector<std::vector<MemRawData>> reads;  // by participant, as the store holds them
};

// Kept to the end of the process: torn down at exit it would run after the log's and other statics.
Event& event() {
    static Event* e = new Event();
    return *e;
}

void BM_RulesGetValueMulti(benchmark::State& state) {
    Event& e = event();
    const CalcInputs in{.t0 = e.t0, .minLap = e.zeros, .limit = e.zeros, .subtractT0 = true};
    benchmark::DoNotOptimize(e.rules->GetValueMulti(e.pids, kRule.ResultID, e.store, in, false, nullptr));  // cache
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto values = e.rules->GetValueMulti(e.pids, kRule.ResultID, e.store, in, false, nullptr);
        benchmark::DoNotOptimize(values);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_RulesGetValueMulti)->Unit(benchmark::kMillisecond);

void BM_HandRuleLoop(benchmark::State& state) {
    Event& e = event();
    const Decimal from = kFrom + Decimal::FromRaw(1);
    const auto choose = [&] {
        auto values = lists::NewVariantList(kParticipants);
        auto& out = values->Values();
        for (std::size_t i = 0; i < e.reads.size(); ++i) {
            const auto& rs = e.reads[i];
            auto it = std::partition_point(rs.begin(), rs.end(), [&](const MemRawData& r) { return r.Time < from; });
            if (it != rs.end() && it->Time < kUntil) out[i] = eventmodel::variant::RDecimal(it->Time - e.t0[i]);
        }
        return values;
    };
    {
        // Both sides choose the same reads.
        const CalcInputs in{.t0 = e.t0, .minLap = e.zeros, .limit = e.zeros, .subtractT0 = true};
        const auto theirs = e.rules->GetValueMulti(e.pids, kRule.ResultID, e.store, in, false, nullptr);
        const auto mine = choose();
        if (theirs->Len() != mine->Len()) std::abort();
        for (std::int64_t i = 0; i < mine->Len(); ++i) {
            const auto a = theirs->Item(i), b = mine->Item(i);
            if (eventmodel::variant::GetType(a) != eventmodel::variant::GetType(b) || a.toString() != b.toString()) {
                std::fprintf(stderr, "raw-data rules bench: participant %lld differs\n", static_cast<long long>(i + 1));
                std::abort();
            }
        }
    }
    for (auto _ : state) {
        auto values = choose();
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandRuleLoop)->Unit(benchmark::kMillisecond);

}  // namespace
