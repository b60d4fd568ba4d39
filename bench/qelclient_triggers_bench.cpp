// Trigger fan-out of one client: the fake event server pushes 1,000 messages a second, one every
// millisecond, in turn for 10 subscriptions; nine subscribers read at once, the tenth never reads.
// Counters: messages the nine lost (must be 0), messages of the stalled one dropped, the pushes per
// second that got through, and the mean delay from push to delivery at the nine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/triggers/triggers.h"

namespace {

using namespace lib::qelbase::qelclient;
using namespace std::chrono_literals;

struct NoCounters final : cache::ModJobIDs {
    std::int64_t ModJobID() override { return 0; }
    std::int64_t ModJobIDSettings() override { return 0; }
};

void BM_TriggerFanOutOneStalled(benchmark::State& state) {
    constexpr int kSubscribers = 10;
    constexpr int kPushes = 1000;
    clienttest::FakeEventServer server;
    lib::qelbase::qelconn::QELConn conn;
    if (conn.Connect("127.0.0.1", server.Port(), 0)) {
        state.SkipWithError("no connection");
        return;
    }
    NoCounters counters;
    auto cache = cache::NewCache(counters);
    triggers::Triggers subs(conn, cache);
    std::vector<std::shared_ptr<triggers::Triggers::Queue>> queues;
    for (int i = 1; i <= kSubscribers; ++i) {
        server.Answer("trigger/create", {.Code = 0, .Body = std::to_string(i)});
        queues.push_back(std::make_shared<triggers::Triggers::Queue>(1));
        if (!subs.Create(queues.back(), 0, {})) {
            state.SkipWithError("create failed");
            return;
        }
    }
    std::atomic<std::int64_t> received{0}, delayNs{0};
    std::vector<std::jthread> readers;
    for (int i = 0; i < kSubscribers - 1; ++i) {  // the last queue is never read
        readers.emplace_back([&, q = queues[i]] {
            while (auto m = q->Receive()) {
                const auto sent = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m->ID));
                delayNs += (std::chrono::steady_clock::now() - sent).count();
                ++received;
            }
        });
    }

    std::int64_t pushed = 0, healthyPushed = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < kPushes; ++n) {
            std::this_thread::sleep_until(start + n * 1ms);
            const int id = n % kSubscribers + 1;
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            server.Push({.TriggerID = id,
                         .ID = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                         .Data = "12;9"});
            ++pushed;
            if (id != kSubscribers) ++healthyPushed;
        }
        // Until the nine have everything (or clearly lost some).
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (received.load() < healthyPushed && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    subs.Close();
    readers.clear();
    state.counters["healthy_lost"] = double(healthyPushed - received.load());
    state.counters["stalled_dropped"] = double(pushed - healthyPushed - 1);  // one sits in its queue
    state.counters["pushes_per_s"] = double(pushed) / seconds;
    state.counters["delay_ms"] = received.load() ? double(delayNs.load()) / double(received.load()) / 1e6 : 0;
    if (healthyPushed != received.load()) {
        state.SkipWithError(
            ("the nine reading subscribers lost " + std::to_string(healthyPushed - received.load()) + " messages")
                .c_str());
    }
}
BENCHMARK(BM_TriggerFanOutOneStalled)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
