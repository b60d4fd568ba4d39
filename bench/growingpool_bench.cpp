// The job pool: a task handed to a thread that is waiting for work (the steady state of a job
// stream), and a burst that needs new threads, which end again and are joined.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <latch>

#include "lib/helpers/pool/growing.h"

namespace {

using lib::helpers::pool::GrowingPool;

void BM_PostToWaitingThread(benchmark::State& state) {
    GrowingPool pool;
    std::atomic<int> done{0};
    int posted = 0;
    for (auto _ : state) {
        pool.Post([&done] { done.fetch_add(1, std::memory_order_release); });
        ++posted;
        while (done.load(std::memory_order_acquire) != posted) {
        }
    }
}
BENCHMARK(BM_PostToWaitingThread)->UseRealTime();

// Every task of the burst blocks until all have started, so each needs a thread of its own; the
// threads end at once when idle, so the next burst starts them again and joins the last ones.
void BM_BurstOfNewThreads(benchmark::State& state) {
    const int n = int(state.range(0));
    GrowingPool pool(std::chrono::nanoseconds(0));
    for (auto _ : state) {
        std::latch started(n);
        std::latch finished(n);
        for (int i = 0; i < n; ++i) {
            pool.Post([&] {
                started.arrive_and_wait();
                finished.count_down();
            });
        }
        finished.wait();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BurstOfNewThreads)->Arg(8)->UseRealTime();

}  // namespace
