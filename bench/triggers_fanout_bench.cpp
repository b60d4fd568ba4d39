// One passing reaching the triggers of one connection: a raw-data record added to an event of 1,000
// participants, its write ended as a write job ends it (queued triggers sent), with N raw-data
// triggers (type 4, no filter: each sends one message per record) on one connection, N up to the
// limit a connection may hold. N = 0 is the add alone.
//
// Counters: "sent/op" the messages per passing (N), "msgKiB/op" what they weigh as the connection
// would queue them (frames), "allocs/op" the heap allocations per passing. What the fan-out costs a
// passing is the time over N = 0; what a connection's reader must take is msgKiB/op.
//
// BM_TriggerFanOutPerEvent: the same passing reaching the triggers of C connections that each ask a
// thousand (the event holds at most kMostTriggersPerEvent of them), all of one definition or each
// returning a field of its own ("distinct" 1): what many connections can make a passing cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/triggers/triggers.h"

namespace {

namespace engine = qelserver::events::engine;

constexpr std::int64_t kParticipants = 1'000;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "triggers_fanout_bench: %s\n", what);
    std::abort();
}

// The connection: counts the messages and the bytes of their frames.
class CountingSender final : public lib::qelbase::job::TriggerSender {
public:
    void SendTrigger(lib::qelbase::job::TriggerResult m) override {
        ++sent;
        bytes += m.CreateHTTP().size();
    }
    void SendTriggers(std::span<lib::qelbase::job::TriggerResult> messages) override {
        for (auto& m : messages) {
            frame.clear();
            m.AppendHTTP(frame);
            bytes += frame.size();
        }
        sent += std::int64_t(messages.size());
    }
    std::int64_t sent = 0, bytes = 0;
    std::string frame;
};

struct Event {
    Event() {
        bench::support::LogFrom(lib::log::Level::Error);
        ev.AddContest(1, "10 km");
        ev.AddTimingPoint("Finish");
        auto& e = ev.E();
        e.StartDBTransaction();
        ev.AddParticipants(kParticipants, 1, 1);
        e.CommitDBTransaction();
    }
    // Gives the connection n triggers, its first n kept.
    void Triggers(std::int64_t n) {
        auto& t = *ev.E().Triggers;
        t.Delete(1, 0);
        eventmodel::TriggerSettings def;
        def.TriggerType = eventmodel::TriggerType::kNewRawData;
        for (std::int64_t i = 0; i < n; ++i)
            if (!t.Create(def, 1, sender)) die("creating a trigger");
    }
    // Adds one passing as a write job ends.
    void Pass() {
        auto& e = ev.E();
        eventmodel::RawData rd{.PID = next % kParticipants + 1,
                               .TimingPoint = "Finish",
                               .Time = eventmodel::decimal::Decimal::FromRaw(360'000'000 + next * 37)};
        rd.Passing.Transponder = "T" + std::to_string(next % kParticipants);
        ++next;
        e.StartDBTransaction();
        if (!e.RawData->Add(rd)) die("adding a passing");
        e.CommitDBTransaction();
        e.Triggers->SendQueuedTriggers(next);
    }

    // Gives each of the connections (2 on) up to a thousand triggers, one of each in turn, till the
    // event holds no more; distinct gives each its own return field.
    std::int64_t EventTriggers(std::int64_t connections, bool distinct) {
        auto& t = *ev.E().Triggers;
        for (std::int64_t c = 2; c < 2 + 64; ++c) t.Delete(c, 0);
        t.Delete(1, 0);
        std::int64_t made = 0;
        for (std::size_t i = 0; i < engine::triggers::kMostTriggersPerConnection; ++i) {
            for (std::int64_t c = 2; c < 2 + connections; ++c) {
                eventmodel::TriggerSettings def;
                def.TriggerType = eventmodel::TriggerType::kNewRawData;
                if (distinct) def.ReturnFields = std::vector<std::string>{"Bib", "\"" + std::to_string(made) + "\""};
                if (t.Create(def, c, sender)) ++made;
            }
        }
        return made;
    }

    engine::enginetest::TestEvent ev;
    std::shared_ptr<CountingSender> sender = std::make_shared<CountingSender>();
    std::int64_t next = 0;
};

Event& event() { return bench::support::BuiltOnce<Event>(); }

void BM_TriggerFanOut(benchmark::State& state) {
    Event& e = event();
    const std::int64_t n = state.range(0);
    e.Triggers(n);
    e.Pass();  // the triggers' fields parsed once
    const std::int64_t sent = e.sender->sent, bytes = e.sender->bytes;
    const std::int64_t allocs = bench::support::Allocations();
    for (auto _ : state) e.Pass();
    const double ops = double(state.iterations());
    if (e.sender->sent - sent != n * std::int64_t(state.iterations())) {
        state.SkipWithError("a trigger missed a passing");
        return;
    }
    state.counters["sent/op"] = double(e.sender->sent - sent) / ops;
    state.counters["msgKiB/op"] = double(e.sender->bytes - bytes) / 1024.0 / ops;
    state.counters["allocs/op"] = double(bench::support::Allocations() - allocs) / ops;
}
BENCHMARK(BM_TriggerFanOut)
    ->Arg(0)
    ->Arg(10)
    ->Arg(100)
    ->Arg(std::int64_t(engine::triggers::kMostTriggersPerConnection))
    ->ArgName("triggers")
    ->Unit(benchmark::kMicrosecond);

void BM_TriggerFanOutPerEvent(benchmark::State& state) {
    Event& e = event();
    const std::int64_t made = e.EventTriggers(state.range(0), state.range(1) == 1);
    if (made != std::min<std::int64_t>(state.range(0) * 1000, std::int64_t(engine::triggers::kMostTriggersPerEvent))) {
        state.SkipWithError("the event took another number of triggers");
        return;
    }
    e.Pass();
    const std::int64_t sent = e.sender->sent;
    for (auto _ : state) e.Pass();
    const double ops = double(state.iterations());
    if (e.sender->sent - sent != made * std::int64_t(state.iterations())) {
        state.SkipWithError("a trigger missed a passing");
        return;
    }
    state.counters["sent/op"] = double(e.sender->sent - sent) / ops;
    e.EventTriggers(0, false);
}
BENCHMARK(BM_TriggerFanOutPerEvent)
    ->ArgsProduct({{1, 4, 20}, {0, 1}})
    ->ArgNames({"connections", "distinct"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
