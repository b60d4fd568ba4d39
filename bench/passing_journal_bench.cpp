// The road of a passing from its device connection into a real event server's file: 2,000 passings
// queued with a timing-event user and sent by its writer as two "times/add" batches of 1,000, with
// the passing journal (BM_PassingRoad/1: every passing written to the journal before it is queued,
// flushed before each batch, confirmed after it) beside the same road without one (BM_PassingRoad/0),
// in the same run. Every passing is a new one, so that both file the same work. The writer's pauses
// run on a clock moved by hand, so only the work is timed. On a shared machine the load moves between
// the two halves of a run: compare medians of interleaved repetitions
// (--benchmark_repetitions=7 --benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "lib/log/log.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/server/server.h"
#include "timing/pkg/events/event/event.h"

namespace {

namespace event = timing::events::event;
using lib::qelbase::qelclient::cache::ManualClock;

constexpr std::int64_t kPerIteration = 2000;  // two batches of 1,000

std::atomic<std::int64_t> next{0};

eventmodel::PassingToProcess passing() {
    const std::int64_t i = next++;
    eventmodel::PassingToProcess p{.Bib = i % 500 + 1, .TimingPoint = "Finish"};
    p.Time = eventmodel::decimal::Decimal::FromRaw(360000000 + i * 10);  // a new time for every passing
    p.Passing.Transponder = std::to_string(p.Bib);
    p.Passing.DeviceID = "D-1";
    p.Passing.FileNo = 1;
    p.Passing.PassingNo = i + 1;
    p.Passing.Channel = 1;
    p.Passing.LoopID = 1;
    return p;
}

void BM_PassingRoad(benchmark::State& state) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    const bool journal = state.range(0) != 0;
    lib::testsupport::TempDir dir{"roadbench"};
    qelserver::events::Registry registry;
    auto srv =
        qelserver::server::NewServer({.port = 0, .address = "127.0.0.1", .dataDir = dir.Path().string()}, registry);
    if (!srv->Start()) {
        state.SkipWithError("event server did not start");
        return;
    }
    auto owner = lib::qelbase::qelclient::NewQELClient();
    if (owner->Connect("127.0.0.1", srv->Connections().Port(), 0)) {
        state.SkipWithError("no connection");
        return;
    }
    auto id = owner->FileNew((dir.Path() / "race.ses").string(), false);
    if (!id) {
        state.SkipWithError(id.error().Text().c_str());
        return;
    }
    auto clock = std::make_shared<ManualClock>();
    event::Options options;
    if (journal) options.journalDir = (dir.Path() / "journal").string();
    auto ev = event::NewEvent("127.0.0.1", srv->Connections().Port(), *id, nullptr, clock, options);
    auto user = ev->GetUser(0, "");
    if (!user) {
        state.SkipWithError(user.error().Text().c_str());
        return;
    }
    auto counters = std::make_shared<timing::events::event::connections::connection::WriteCounters>();
    const timing::events::event::connections::connection::WriteRefs refs{counters, 0, 0};
    std::int64_t queued = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < kPerIteration; ++i) {
            if (!(*user)->AddPassing(passing(), refs)) state.SkipWithError("passing refused");
        }
        queued += kPerIteration;
        while (!clock->NextDeadline()) std::this_thread::yield();
        clock->Advance(event::Writer::kGatherWait);
        while ((*user)->Writer().Sending()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Both roads must have stored everything they took.
    if (std::int64_t(counters->writeCount.load()) != queued) state.SkipWithError("not every passing was stored");
    state.SetItemsProcessed(state.iterations() * kPerIteration);
    ev->Close();
    (void)owner->Close();
    srv->ShutDown();
}
BENCHMARK(BM_PassingRoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
