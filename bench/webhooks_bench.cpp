// Webhook delivery: 1,000 queued messages posted one after the other to a loopback server by the
// event's send task, beside the 1,000 pacing pauses of 1 ms alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench/support/process.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/webhooks/internal/sender.h"

namespace {

namespace webhooks = qelserver::events::engine::webhooks;
namespace testserver = lib::helpers::testserver;

constexpr int kMessages = 1000;

void BM_WebHookDelivery1000(benchmark::State& state) {
    bench::support::LogFrom(lib::log::Level::Error);
    testserver::LoopbackHTTPServer server(
        [](const testserver::Request&) { return testserver::Response(200, "text/plain", "ok"); });
    eventmodel::WebHook wh;
    wh.ID = 1;
    wh.URL = server.URL("/hook");
    eventmodel::WebHookMessage m;
    m.EventID = "bench";
    m.WebHookID = 1;
    m.Values = eventmodel::variant::VariantMap{{"Bib", eventmodel::variant::RInt(123)},
                                               {"Name", eventmodel::variant::RString("Anna Example")}};
    for (auto _ : state) {
        auto sender = webhooks::internal::Sender::New("bench", webhooks::SystemSendClock());
        for (int i = 0; i < kMessages; ++i) sender->Enqueue(m, wh);
        while (sender->Sending()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (server.Connections() != kMessages * static_cast<int>(state.iterations())) state.SkipWithError("messages lost");
}
BENCHMARK(BM_WebHookDelivery1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Pacing1000(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kMessages; ++i) webhooks::SystemSendClock()->Sleep(webhooks::internal::kPacing);
    }
}
BENCHMARK(BM_Pacing1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
