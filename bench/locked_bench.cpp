// Locked containers: lookups under 8 reading threads with one writer, and first loads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/locked/locked.h"
#include "qelserver/pkg/events/memdb/gen/locked/read_mostly_lock.h"

namespace {

using namespace qelserver::events::memdb::gen::locked;
using std::chrono::seconds;

struct Row {
    std::int64_t id;
    double orderPos;
    std::string name;
};
using Rows = List<Row, std::int64_t>;

constexpr std::int64_t kTableRows = 10'000;

std::vector<Ref<Row>> makeRows(std::int64_t n) {
    std::vector<Ref<Row>> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 1; i <= n; ++i) {
        rows.push_back(
            std::make_shared<const Row>(Row{i, static_cast<double>((i * 7919) % n), "row " + std::to_string(i)}));
    }
    std::shuffle(rows.begin(), rows.end(), std::mt19937_64(42));
    return rows;
}

bool byOrder(const Row& a, const Row& b) {
    return a.orderPos < b.orderPos || (a.orderPos == b.orderPos && a.id < b.id);
}

// One list shared by the benchmark threads; thread 0 sets it up and runs the writer.
struct Shared {
    std::unique_ptr<Rows> list;
    std::jthread writer;
    std::atomic<std::int64_t> writes{0};
};
Shared shared;

void startWriter(std::chrono::microseconds pause) {
    shared.list = std::make_unique<Rows>([] { return Result<std::vector<Ref<Row>>>(makeRows(kTableRows)); },
                                         [](const Row& r) { return r.id; }, seconds(600));
    shared.list->SetSorter(byOrder);
    (void)shared.list->Read(
        [](const ListReader<Row, std::int64_t>& rd) -> Result<bool> { return bool(rd.GetByPK(1)); });
    shared.writes = 0;
    shared.writer = std::jthread([pause](std::stop_token st) {
        std::mt19937_64 rng(7);
        while (!st.stop_requested()) {
            auto id = static_cast<std::int64_t>(rng() % kTableRows) + 1;
            (void)shared.list->Write([&](ListWriter<Row, std::int64_t>& wr) -> Result<void> {
                Row changed = *wr.GetByPK(id);
                changed.name += "'";
                if (changed.name.size() > 40) changed.name.resize(8);
                wr.AddOrUpdate(std::make_shared<const Row>(std::move(changed)));
                return {};
            });
            ++shared.writes;
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
    });
}

void stopWriter(benchmark::State& state) {
    shared.writer.request_stop();
    shared.writer.join();
    state.counters["writes"] = benchmark::Counter(static_cast<double>(shared.writes), benchmark::Counter::kIsRate);
    shared.list.reset();
}

// One Read per lookup: lock, stamp of the last use, one primary-key lookup. Args: lookups per
// Read, pause of the writer between writes in microseconds (0: writes back to back).
void BM_ListLookupWithWriter(benchmark::State& state) {
    auto perRead = state.range(0);
    auto pause = std::chrono::microseconds(state.range(1));
    if (state.thread_index() == 0) startWriter(pause);
    std::mt19937_64 rng(static_cast<std::uint64_t>(state.thread_index()) + 1);
    std::int64_t found = 0;
    for (auto _ : state) {
        auto r = shared.list->Read([&](const ListReader<Row, std::int64_t>& rd) -> Result<std::int64_t> {
            std::int64_t hits = 0;
            for (std::int64_t i = 0; i < perRead; ++i) {
                hits += rd.GetByPK(static_cast<std::int64_t>(rng() % kTableRows) + 1) ? 1 : 0;
            }
            return hits;
        });
        found += *r;
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * perRead);
    if (state.thread_index() == 0) stopWriter(state);
}
BENCHMARK(BM_ListLookupWithWriter)
    ->ArgNames({"perRead", "writerPauseUs"})
    ->Args({1, 100})
    ->Args({1, 0})
    ->Args({64, 100})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// The same lookups on an Array by small integer key (participants by handle).
void BM_ArrayLookupWithWriter(benchmark::State& state) {
    using Parts = Array<Ref<Row>, std::int32_t>;
    static std::unique_ptr<Parts> parts;
    static std::jthread writer;
    if (state.thread_index() == 0) {
        parts = std::make_unique<Parts>(
            [] {
                std::vector<std::pair<std::int32_t, Ref<Row>>> rows;
                for (auto& r : makeRows(kTableRows)) rows.emplace_back(static_cast<std::int32_t>(r->id), r);
                return Result<std::vector<std::pair<std::int32_t, Ref<Row>>>>(std::move(rows));
            },
            seconds(1500), 100000);
        (void)parts->Read([](const ArrayReader<Ref<Row>, std::int32_t>&) -> Result<void> { return {}; });
        writer = std::jthread([](std::stop_token st) {
            std::int32_t k = 1;
            while (!st.stop_requested()) {
                (void)parts->Write([&](ArrayWriter<Ref<Row>, std::int32_t>& wr) -> Result<void> {
                    wr.Set(k, std::make_shared<const Row>(Row{k, 0, "changed"}));
                    return {};
                });
                k = k % static_cast<std::int32_t>(kTableRows) + 1;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    std::mt19937_64 rng(static_cast<std::uint64_t>(state.thread_index()) + 1);
    std::int64_t found = 0;
    for (auto _ : state) {
        auto r = parts->Read([&](const ArrayReader<Ref<Row>, std::int32_t>& rd) -> Result<bool> {
            return rd.Get(static_cast<std::int32_t>(rng() % kTableRows) + 1) != nullptr;
        });
        found += *r;
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        writer.request_stop();
        writer.join();
        parts.reset();
    }
}
BENCHMARK(BM_ArrayLookupWithWriter)->Threads(1)->Threads(8)->UseRealTime();

// A first load of 100,000 rows in shuffled order: loader, sort, and the first lookup, which
// builds the primary key's map.
void BM_ListFirstLoad(benchmark::State& state) {
    auto n = state.range(0);
    bool sorted = state.range(1) != 0;
    const auto source = makeRows(n);
    for (auto _ : state) {
        Rows list([&] { return Result<std::vector<Ref<Row>>>(source); }, [](const Row& r) { return r.id; },
                  seconds(600));
        if (sorted) list.SetSorter(byOrder);
        auto r = list.Read([](const ListReader<Row, std::int64_t>& rd) -> Result<bool> { return bool(rd.GetByPK(5)); });
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ListFirstLoad)
    ->ArgNames({"rows", "sorted"})
    ->Args({100'000, 1})
    ->Args({100'000, 0})
    ->Unit(benchmark::kMillisecond);

void BM_ArrayFirstLoad(benchmark::State& state) {
    auto n = state.range(0);
    std::vector<std::pair<std::int32_t, Ref<Row>>> source;
    for (auto& r : makeRows(n)) source.emplace_back(static_cast<std::int32_t>(r->id), r);
    for (auto _ : state) {
        Array<Ref<Row>, std::int32_t> parts(
            [&] { return Result<std::vector<std::pair<std::int32_t, Ref<Row>>>>(source); }, seconds(1500), 100000);
        auto r = parts.Read(
            [](const ArrayReader<Ref<Row>, std::int32_t>& rd) -> Result<bool> { return rd.Get(5) != nullptr; });
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ArrayFirstLoad)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A shared lock taken and released: the containers' RwLock beside the ReadMostlyLock, which readers
// enter unfenced while it is biased and fenced once a write came (Arg 1: a write before every run of
// kQuietReads - 1 reads keeps it unbiased).
template <class Lock>
void readLockPair(benchmark::State& state) {
    Lock mux;
    const bool writes = state.range(0) != 0;
    std::uint32_t n = 0;
    for (auto _ : state) {
        if (writes && ++n == ReadMostlyLock::kQuietReads - 1) {
            n = 0;
            std::unique_lock w(mux);
        }
        std::shared_lock r(mux);
        benchmark::ClobberMemory();
    }
}
void BM_RwLockRead(benchmark::State& state) { readLockPair<RwLock>(state); }
BENCHMARK(BM_RwLockRead)->Arg(0);
void BM_ReadMostlyLockRead(benchmark::State& state) { readLockPair<ReadMostlyLock>(state); }
BENCHMARK(BM_ReadMostlyLockRead)->Arg(0)->Arg(1)->ArgName("writes");

// A write: to a biased lock (it pays the process-wide barrier; the kQuietReads reads that turned the
// bias back on are timed too) and to an unbiased one, with 0 or 7 other threads busy on other work:
// the barrier interrupts every core running a thread of the process.
void BM_ReadMostlyLockWrite(benchmark::State& state) {
    ReadMostlyLock mux;
    const bool biased = state.range(0) != 0;
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (std::int64_t t = 0; t < state.range(1); ++t) {
        busy.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    for (auto _ : state) {
        if (biased) {
            for (std::uint32_t i = 0; i <= ReadMostlyLock::kQuietReads; ++i) std::shared_lock r(mux);
        }
        std::unique_lock w(mux);
    }
    stop = true;
    for (auto& t : busy) t.join();
}
BENCHMARK(BM_ReadMostlyLockWrite)->ArgsProduct({{0, 1}, {0, 7}})->ArgNames({"biased", "busy"})->UseRealTime();

}  // namespace
