// Live presenter fan-out: 1 window watched by 500 browser channels while the event server pushes 100
// trigger results per second (200 in a run) through the fake event server on 127.0.0.1. Each
// consumer notes the time from the push to its receipt. BM_LiveChannelsStalled has one consumer
// that never reads (it must be cut off at 100 queued messages); BM_LiveChannelsBare is the same run
// without it. The counters give the latencies of the reading consumers; the goal is a p99 of the
// stalled run within 2x of the bare one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/support/process.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/presenters/presenters.h"

namespace {

namespace pr = tavro::event::presenters;
namespace presenter = eventmodel::presenter;
using Clock = std::chrono::steady_clock;

// Under the sanitizers fewer: that build only checks that the benchmark runs.
constexpr int kChannels = bench::support::kSanitized ? 50 : 500;
constexpr int kTriggers = 200;
constexpr auto kPace = std::chrono::milliseconds(10);  // 100 per second
constexpr std::int64_t kTriggerID = 104;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "live channels benchmark: %s\n", why.c_str());
    std::exit(1);
}

struct Fixture {
    tavro::event::eventtest::Event ev;
    std::shared_ptr<pr::Handler> handler;

    Fixture() {
        ev.SetSetting("List_Reads",
                      eventmodel::variant::RString(R"({"Name":"Reads","Fields":[{"Expression":"Bib"}]})"));
        ev.AnswerData("trigger/create", "", {.Code = 1, .Body = std::to_string(kTriggerID)});
        ev.AnswerData("trigger/delete", "", {.Code = 1, .Body = ""});
        pr::Presenter p{.Name = "Finish", .Key = "Key123Key123", .Enabled = true};
        p.Screens = std::vector<presenter::Screen>{
            {.Windows = std::vector<presenter::Window>{{.ItemType = "lastreads", .ItemName = "Reads"}}}};
        handler = std::make_shared<pr::Handler>(std::make_shared<const pr::Presenter>(std::move(p)), ev.Client(),
                                                std::make_shared<tavro::event::lists::Command>(ev.Client(), "4711"),
                                                nullptr, "4711");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

struct Outcome {
    std::vector<double> latenciesUs;  // of the reading consumers
    bool stalledCutOff = false;
    std::size_t stalledQueued = 0;
};

// One run: the channels and their consumers, the paced pushes, then every channel cancelled.
Outcome run(bool stalled) {
    Fixture& f = fixture();
    std::vector<std::atomic<std::int64_t>> pushedAt(kTriggers);
    std::vector<std::shared_ptr<pr::MessageChannel>> channels;
    for (int i = 0; i < kChannels; ++i) {
        auto [ch, err] = f.handler->MessageChannel(0, 0, nullptr);
        if (err) fail(err.Text());
        channels.push_back(ch);
    }
    const int readers = stalled ? kChannels - 1 : kChannels;
    std::vector<std::vector<double>> seen(static_cast<std::size_t>(readers));
    std::vector<std::jthread> consumers;
    for (int i = 0; i < readers; ++i) {
        consumers.emplace_back([&, i] {
            auto& ch = *channels[static_cast<std::size_t>(i)];
            auto& mine = seen[static_cast<std::size_t>(i)];
            mine.reserve(kTriggers);
            // A lost message fails the run below rather than holding it for ever.
            const auto giveUp = Clock::now() + std::chrono::seconds(30);
            while (auto m = ch.Ch.ReceiveUntil(ch.Done(), giveUp)) {
                const auto now = Clock::now().time_since_epoch().count();
                // The message is [ID,Bib]; the ID is the push's number.
                int seq = -1;
                const std::string_view text = lib::zvweb::websocket::TextOf(*m);
                std::from_chars(text.data() + 1, text.data() + text.size(), seq);
                if (seq < 0 || seq >= kTriggers) fail("unexpected message " + std::string(text));
                mine.push_back(static_cast<double>(now - pushedAt[static_cast<std::size_t>(seq)].load()) / 1000.0);
                if (mine.size() == kTriggers) return;
            }
        });
    }
    auto next = Clock::now();
    for (int i = 0; i < kTriggers; ++i) {
        std::this_thread::sleep_until(next);
        next += kPace;
        pushedAt[static_cast<std::size_t>(i)].store(Clock::now().time_since_epoch().count());
        const std::string n = std::to_string(i);
        if (!f.ev.Server().Push({.TriggerID = kTriggerID, .Data = "[" + n + "," + n + "]"})) fail("push not taken");
    }
    consumers.clear();  // each ends after its last message
    Outcome out;
    if (stalled) {
        out.stalledCutOff = channels.back()->Done().stop_requested();
        out.stalledQueued = channels.back()->Ch.Size();
    }
    for (auto& ch : channels) ch->Cancel();
    // The next run subscribes under the same ID: the old subscription must be gone first.
    while (f.ev.Client()->Triggers()->Count() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const auto& s : seen) {
        if (s.size() != kTriggers) fail("a reading consumer missed messages");
        out.latenciesUs.insert(out.latenciesUs.end(), s.begin(), s.end());
    }
    return out;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void report(benchmark::State& state, bool stalled) {
    Outcome o;
    for (auto _ : state) o = run(stalled);
    if (stalled && (!o.stalledCutOff || o.stalledQueued != pr::MessageChannel::kCapacity)) {
        fail("the stalled consumer was not cut off at 100 queued messages");
    }
    state.counters["p50_us"] = percentile(o.latenciesUs, 0.50);
    state.counters["p99_us"] = percentile(o.latenciesUs, 0.99);
    state.counters["messages"] = static_cast<double>(o.latenciesUs.size());
}

void BM_LiveChannelsBare(benchmark::State& state) { report(state, false); }
void BM_LiveChannelsStalled(benchmark::State& state) { report(state, true); }

BENCHMARK(BM_LiveChannelsBare)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveChannelsStalled)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
