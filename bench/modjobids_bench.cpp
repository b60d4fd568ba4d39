// The change-counter raise at the end of every write job when no save is due, beside its floor: one
// atomic increment plus one wall-clock read.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "lib/log/log.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/modjobids/modjobids.h"

namespace {

using qelserver::events::engine::modjobids::ModJobIDs;

struct Event {
    Event() {
        bench::support::LogFrom(lib::log::Level::Error);
        path = (std::filesystem::temp_directory_path() / ("modjobids-bench-" + std::to_string(::getpid()) + ".qel"))
                   .string();
        std::filesystem::remove(path);
        if (!qelserver::database::sqlite::SQLite(path).Create()) std::abort();
        store = std::make_unique<qelserver::database::sqlite::SQLite>(path);
        if (!store->Open()) std::abort();
        auto st = qelserver::events::memdb::settings::Settings::NewSettings(*store, aug, "");
        if (!st) std::abort();
        settings = std::move(*st);
        counters = qelserver::events::engine::modjobids::NewModJobIDs(aug, listeners, *settings);
        counters->IncModJobID(true);  // the first raise saves; the timed ones find no save due
    }
    ~Event() {
        counters.reset();
        settings.reset();
        (void)store->Close();
        std::filesystem::remove(path);
    }
    std::string path;
    qelserver::events::memdb::gen::LogAugmentor aug;
    qelserver::events::engine::dependencies::Listeners listeners;
    std::unique_ptr<qelserver::database::sqlite::SQLite> store;
    std::unique_ptr<qelserver::events::memdb::settings::Settings> settings;
    std::unique_ptr<ModJobIDs> counters;
};

Event& event() {
    static Event e;
    return e;
}

void BM_IncModJobID(benchmark::State& state) {
    ModJobIDs& m = *event().counters;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(m.IncModJobID(false));
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
}
BENCHMARK(BM_IncModJobID);

void BM_AtomicIncAndClockRead(benchmark::State& state) {
    std::atomic<std::int64_t> counter{0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(counter.fetch_add(1, std::memory_order_acq_rel));
        benchmark::DoNotOptimize(std::chrono::system_clock::now());
    }
}
BENCHMARK(BM_AtomicIncAndClockRead);

}  // namespace
