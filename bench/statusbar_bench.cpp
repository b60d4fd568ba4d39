// The window's request queue on the web server's hot path: eight threads pushing onto a full queue
// (each push timed, p99 reported), and a request through the whole handler chain with the queue set
// and its reader running beside the same request without a queue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/support/process.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "tavro/pkg/gui/statusbar.h"
#include "tavro/pkg/webserver/webserver.h"

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<tavro::gui::RequestQueue> fullQueue() {
    static auto q = [] {
        auto queue = std::make_shared<tavro::gui::RequestQueue>(100);
        while (queue->TrySend("/_ABCDE/")) {
        }
        return queue;
    }();
    return q;
}

std::mutex gSamplesMu;
std::vector<std::uint32_t> gSamples;

void BM_StatusQueuePushFull(benchmark::State& state) {
    auto q = fullQueue();
    if (state.thread_index() == 0) {
        if (q->Size() != 100 || q->TrySend("/x")) return state.SkipWithError("the queue is not full");
        std::lock_guard l(gSamplesMu);
        gSamples.clear();
    }
    std::vector<std::uint32_t> mine;
    mine.reserve(std::size_t(state.max_iterations));
    const std::string address = "/_ABCDE/?lang=en";
    std::size_t taken = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        taken += q->TrySend(address);
        const auto t1 = Clock::now();
        mine.push_back(std::uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
    }
    if (taken != 0) state.SkipWithError("a full queue took an address");
    std::lock_guard l(gSamplesMu);
    gSamples.insert(gSamples.end(), mine.begin(), mine.end());
    if (gSamples.size() == std::size_t(state.max_iterations) * std::size_t(state.threads())) {
        std::sort(gSamples.begin(), gSamples.end());
        state.counters["p50_ns"] = gSamples[gSamples.size() / 2];
        state.counters["p99_ns"] = gSamples[gSamples.size() * 99 / 100];
        state.counters["max_ns"] = gSamples.back();
    }
}
BENCHMARK(BM_StatusQueuePushFull)->Threads(8)->Iterations(1'000'000)->UseRealTime();

// One web server with a trivial route; the queue and the status bar's reader only where asked.
struct Server {
    explicit Server(bool queue)
        : quiet((bench::support::LogFrom(lib::log::Level::Error), 0)),
          ws(tavro::webserver::NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "", "bench",
                                            {})) {
        ws->SetRouter([](lib::zvweb::httpserver::ResponseWriter& w, lib::zvweb::httpserver::Request&) {
            w.Headers().Set("Content-Type", "application/json");
            (void)w.Write("{\"ok\":true}");
        });
        handler = ws->GetHandler();
        if (queue) {
            bar = std::make_unique<tavro::gui::statusBar>(
                tavro::gui::statusBar::Options{.text = {}, .version = "1", .port = 4880});
            bar->setRequestChannel(ws->GetRequestChannel());
        }
    }
    std::string ask() {
        lib::zvweb::httpserver::TestRequest r("GET", "/_ABCDE/api/participants?fields=Bib,Name&sessid=s1");
        r->remoteAddr = "127.0.0.1:5000";
        r->header.Set("Host", "127.0.0.1:4880");
        lib::zvweb::httpserver::Recorder w;
        handler(w, r.Get());
        return std::to_string(w.Status()) + " " + w.Body();
    }
    int quiet;  // the server's start warns of keys a benchmark has no use for
    std::unique_ptr<tavro::webserver::WebServer> ws;
    lib::zvweb::httpserver::Handler handler;
    std::unique_ptr<tavro::gui::statusBar> bar;
};

void request(benchmark::State& state, bool queue) {
    {
        Server with(true), without(false);
        const bool same = with.ask() == without.ask();
        (void)with.ws->Close();
        (void)without.ws->Close();
        if (!same) return state.SkipWithError("the answers differ");
    }
    // Each side alone in the process, so neither pays for where the other's objects landed.
    Server s(queue);
    for (auto _ : state) benchmark::DoNotOptimize(s.ask());
    (void)s.ws->Close();
}

void BM_RequestWithQueue(benchmark::State& state) { request(state, true); }
void BM_RequestWithoutQueue(benchmark::State& state) { request(state, false); }
BENCHMARK(BM_RequestWithQueue);
BENCHMARK(BM_RequestWithoutQueue);

}  // namespace
