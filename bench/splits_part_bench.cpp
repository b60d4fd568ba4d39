// The splits part over 50,000 participants with 10 split points and 3 reads at each (the real read and
// strays 2 s and 9 s later), on a whole engine:
//
//   BM_SplitsCalcAll/1          the full calculation with its chunk tasks run one after the other
//   BM_SplitsCalcAll/8          the same on the task pool (goal: at least 3x faster than /1)
//                               cpu_ms: the process's CPU time per calculation, all threads, so that
//                               /8 beside /1 shows what running beside one another costs on a busy machine
//   BM_SplitsUpdateOne          one participant's incremental update (goal: under 100 us)
//   BM_SplitsTimeText           a split's gun time texts of everyone through the part
//   BM_StoreTimeText            the same number of formatted records read from a time store of their own,
//                               one after the other (goal: the part within 2x of this)
//   BM_StoreSameSlotsTimeText   the very slots the part reads, read from the part's own time store: the
//                               records lie where the calculation put them, each participant's apart
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

#include "bench/support/allocs.h"
#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/splits/splits.h"

namespace qelserver::events::engine::splits {
// The benchmark's look at the slots the part holds.
struct SplitsTestPeer {
    static const times::TimeStore& Store(const Splits& s) { return s.timeStore_; }
    // Returns the gun time slot of the split at index for each handle (0 without one).
    static std::vector<times::Slot> GunSlots(const Splits& s, const memdb::gen::PartIDList& pids, std::size_t index) {
        std::vector<times::Slot> out;
        for (const auto pid : pids) {
            const auto* ds = s.dataSet(pid);
            out.push_back(ds && index < ds->Splits.size() ? ds->Splits[index].Gun : 0);
        }
        return out;
    }
};
}  // namespace qelserver::events::engine::splits

namespace {

namespace engine = qelserver::events::engine;
using engine::splits::ChunkExecutor;
using engine::splits::Splits;
using eventmodel::decimal::FromInt;
using qelserver::events::memdb::gen::PartIDList;

constexpr int kParticipants = 50'000;
constexpr int kSplits = 10;

struct InTurn final : ChunkExecutor {
    void RunAll(std::vector<std::function<void()>>& tasks) override {
        for (auto& t : tasks) t();
    }
};

struct Event {
    Event() {
        e.AddContest(1, "Run", "hh:mm:ss");
        for (int k = 1; k <= kSplits; ++k) {
            eventmodel::Split s;
            s.Contest = 1, s.Name = "S" + std::to_string(k), s.TimingPoint = "TP" + std::to_string(k);
            s.Distance = FromInt(k), s.DistanceUnit = "km", s.OrderPos = k * 10;
            e.AddSplit(s);
        }
        pids = e.AddParticipants(kParticipants, 1);
        for (int k = 1; k <= kSplits; ++k) {
            auto& store = e.E().RawData->GetRawDataStore("TP" + std::to_string(k));
            for (auto p : pids) {
                const auto t = FromInt(36000 + 300 * k + p % 60);
                for (int stray : {0, 2, 9}) store.Add(p, t + FromInt(stray), -40, false);
            }
        }
        auto& en = e.E();
        inTurn = std::make_unique<Splits>(*en.Fields, en.PartIDs(), en.Tables(), en.LogAugmentor, *en.Dependencies,
                                          *en.Settings, *en.RawData, *dlm, turn);
    }
    // Kept to the end: its graph and log outlive every benchmark.
    static Event& Get() { return bench::support::BuiltOnce<Event>(); }

    engine::enginetest::TestEvent e;
    PartIDList pids;
    std::unique_ptr<engine::fields::DeadlockMap> dlm = engine::fields::NewDeadlockMap();
    InTurn turn;
    std::unique_ptr<Splits> inTurn;
};

double processCPUms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void BM_SplitsCalcAll(benchmark::State& state) {
    Event& ev = Event::Get();
    Splits& part = state.range(0) == 1 ? *ev.inTurn : *ev.e.E().Splits;
    const double cpuBefore = processCPUms();
    for (auto _ : state) {
        part.Rescore();
        benchmark::DoNotOptimize(part.GetFirstSplitTime(1, nullptr));
    }
    state.counters["cpu_ms"] = (processCPUms() - cpuBefore) / double(state.iterations());
    state.counters["participants"] = kParticipants;
}
BENCHMARK(BM_SplitsCalcAll)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SplitsUpdateOne(benchmark::State& state) {
    Event& ev = Event::Get();
    Splits& part = *ev.e.E().Splits;
    benchmark::DoNotOptimize(part.GetFirstSplitTime(1, nullptr));
    std::size_t i = 0;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        part.Update({ev.pids[i++ % ev.pids.size()]});
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    ev.e.Solve();
}
BENCHMARK(BM_SplitsUpdateOne)->Unit(benchmark::kMicrosecond);

void BM_SplitsTimeText(benchmark::State& state) {
    Event& ev = Event::Get();
    Splits& part = *ev.e.E().Splits;
    const PartIDList all = ev.e.All();
    benchmark::DoNotOptimize(part.GetValueMultiTimeText(all, "S5", {}, engine::splits::kGunTime, false, nullptr));
    for (auto _ : state) {
        benchmark::DoNotOptimize(part.GetValueMultiTimeText(all, "S5", {}, engine::splits::kGunTime, false, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_SplitsTimeText)->Unit(benchmark::kMillisecond);

// The texts of the slots' records as a value list, under one read lock, as the part makes them.
void storeTexts(benchmark::State& state, const engine::times::TimeStore& store,
                const std::vector<engine::times::Slot>& slots) {
    auto read = [&] {
        auto out = eventmodel::variant::lists::NewVariantList(static_cast<std::int64_t>(slots.size()));
        store.Read([&](const engine::times::TimeStoreReader& r) {
            for (std::size_t i = 0; i < slots.size(); ++i)
                if (const auto* t = r.GetItem(slots[i], true))
                    out->Values()[i] = eventmodel::variant::RString(t->TimeText);
        });
        return out;
    };
    benchmark::DoNotOptimize(read());
    for (auto _ : state) benchmark::DoNotOptimize(read());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(slots.size()));
}

void BM_StoreTimeText(benchmark::State& state) {
    bench::support::KeepFreedMemory();  // as for the part's event
    engine::times::TimeStore store;
    std::vector<engine::times::Slot> slots;
    for (int p = 1; p <= kParticipants; ++p) {
        const auto t = FromInt(1500 + p % 60);
        slots.push_back(store.AddItem({t, t, "hh:mm:ss", "", false}));
    }
    storeTexts(state, store, slots);
}
BENCHMARK(BM_StoreTimeText)->Unit(benchmark::kMillisecond);

void BM_StoreSameSlotsTimeText(benchmark::State& state) {
    Event& ev = Event::Get();
    Splits& part = *ev.e.E().Splits;
    benchmark::DoNotOptimize(part.GetFirstSplitTime(1, nullptr));  // calculated, as the part reads it
    const PartIDList all = ev.e.All();
    const auto slots = engine::splits::SplitsTestPeer::GunSlots(part, all, 4);  // "S5"
    const auto& store = engine::splits::SplitsTestPeer::Store(part);
    // The same texts as the part's, or the figure compares nothing.
    const auto byPart = part.GetValueMultiTimeText(all, "S5", {}, engine::splits::kGunTime, false, nullptr);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto t = store.GetItem(slots[i], true);
        if (!t || byPart->Item(static_cast<std::int64_t>(i)).toString() != t->TimeText) {
            state.SkipWithError("the slots are not those the part reads");
            return;
        }
    }
    storeTexts(state, store, slots);
}
BENCHMARK(BM_StoreSameSlotsTimeText)->Unit(benchmark::kMillisecond);

}  // namespace
