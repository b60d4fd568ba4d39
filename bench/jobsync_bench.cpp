// The write path's lock: uncontended Lock/Unlock and RLock/RUnlock beside std::shared_mutex in the same
// run, with allocations per operation; 16 readers beside 4 writers; and 200 batched writers at once,
// counting commits.
#include <benchmark/benchmark.h>

#include <atomic>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"

namespace {

using namespace qelserver::events::command::jobsync;

void BM_PriorityLockUncontended(benchmark::State& state) {
    PriorityRWMutex m;
    for (auto _ : state) {
        m.Lock();
        m.Unlock();
    }
}
BENCHMARK(BM_PriorityLockUncontended);

void BM_SharedMutexLockUncontended(benchmark::State& state) {
    std::shared_mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_SharedMutexLockUncontended);

void BM_PriorityRLockUncontended(benchmark::State& state) {
    PriorityRWMutex m;
    for (auto _ : state) {
        m.RLock();
        m.RUnlock();
    }
}
BENCHMARK(BM_PriorityRLockUncontended);

void BM_SharedMutexRLockUncontended(benchmark::State& state) {
    std::shared_mutex m;
    for (auto _ : state) {
        m.lock_shared();
        m.unlock_shared();
    }
}
BENCHMARK(BM_SharedMutexRLockUncontended);

// Threads 0-3 write, the others read; allocations counted over the whole run once the pool is warm.
PriorityRWMutex& mixedLock() {
    static auto* m = new PriorityRWMutex();
    return *m;
}

void BM_PriorityLock16Readers4Writers(benchmark::State& state) {
    PriorityRWMutex& m = mixedLock();
    std::int64_t shared = 0;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        if (state.thread_index() < 4) {
            m.Lock();
            benchmark::DoNotOptimize(++shared);
            m.Unlock();
        } else {
            m.RLock();
            benchmark::DoNotOptimize(shared);
            m.RUnlock();
        }
    }
    if (state.thread_index() == 0) {
        state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    }
}
BENCHMARK(BM_PriorityLock16Readers4Writers)->Threads(20)->UseRealTime();

std::shared_mutex& mixedShared() {
    static auto* m = new std::shared_mutex();
    return *m;
}

void BM_SharedMutex16Readers4Writers(benchmark::State& state) {
    std::shared_mutex& m = mixedShared();
    std::int64_t shared = 0;
    for (auto _ : state) {
        if (state.thread_index() < 4) {
            std::unique_lock lock(m);
            benchmark::DoNotOptimize(++shared);
        } else {
            std::shared_lock lock(m);
            benchmark::DoNotOptimize(shared);
        }
    }
}
BENCHMARK(BM_SharedMutex16Readers4Writers)->Threads(20)->UseRealTime();

class CountingTransaction final : public Transaction {
public:
    void Join() override {
        std::lock_guard lock(mu_);
        ++depth_;
    }
    void Leave() override {
        std::lock_guard lock(mu_);
        if (--depth_ == 0) ++commits;
    }
    int commits = 0;

private:
    std::mutex mu_;
    int depth_ = 0;
};

// The lock hand-over of a burst: 200 batched writers arrive while a write job holds the event, each
// change taking about as long as a small row write (20 us).
void BM_BatchCommit200Writers(benchmark::State& state) {
    bench::support::LogFrom(lib::log::Level::Fatal);
    double commits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CountingTransaction tx;
        Sync sync(tx, [](const lib::qelbase::job::QELJob&, bool) {});
        lib::qelbase::job::QELJob job;
        // The write job in progress.
        tx.Join();
        sync.GlobalMux().Lock();
        std::vector<std::thread> writers;
        writers.reserve(200);
        for (int i = 0; i < 200; ++i) {
            writers.emplace_back([&] {
                sync.WriteJobBatchCommit20(false, job, [] {
                    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
                    while (std::chrono::steady_clock::now() < end) {
                    }
                    return Error();
                });
            });
        }
        while (sync.GlobalMux().Snapshot().waitingWriters < 20) std::this_thread::yield();
        state.ResumeTiming();
        sync.GlobalMux().Unlock();
        tx.Leave();
        for (auto& w : writers) w.join();
        commits += tx.commits;
    }
    state.counters["commits/200"] = commits / double(state.iterations());
}
BENCHMARK(BM_BatchCommit200Writers)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
