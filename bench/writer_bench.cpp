// Draining a backlog of 100,000 passings to a fake event server through a timing-event user's passing
// writer, beside the same batches sent straight through the client's Times().Add. The writer's pauses
// run on a clock moved by hand, so only the sending is timed. And the writer's journal taking the
// overflow while the event server is away: passings past the 10,000 in memory, to disk (flushed), and
// the drain of a backlog that the journal holds beyond memory.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "lib/log/log.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/events/event/event.h"

namespace {

namespace event = timing::events::event;
using lib::qelbase::qelclient::cache::ManualClock;
using lib::qelbase::qelclient::clienttest::FakeEventServer;
using lib::qelbase::qelclient::clienttest::Recorded;

constexpr std::int64_t kBacklog = 100000;
constexpr int kMaxRequests = 110;

eventmodel::PassingToProcess passing(std::int64_t i) {
    eventmodel::PassingToProcess p{.Bib = i % 2000 + 1, .TimingPoint = "Finish"};
    p.Time = eventmodel::decimal::FromInt(36000 + i % 3600);
    p.Passing.Transponder = std::to_string(p.Bib);
    p.Passing.FileNo = 1;
    p.Passing.PassingNo = i;
    p.Passing.Channel = 1;
    p.Passing.LoopID = 1;
    return p;
}

// A fake event server that admits users and files batches, counting "times/add" requests.
struct Server {
    Server() {
        lib::log::SetDefaultWriter({lib::log::Level::Fatal});
        fake.AnswerJob(1, 15, {.Code = 0, .Body = ""});
        fake.AnswerJob(1, 1, {.Code = 0, .Body = ""});
        fake.Answer("times/add", {.Code = 0, .Body = "[]"});
        fake.OnRequest([this](const Recorded& r) {
            if (r.Text().starts_with("times/add")) ++requests;
        });
    }
    FakeEventServer fake;
    std::atomic<int> requests{0};
};

// The batches the writer sends for the backlog.
std::vector<std::vector<eventmodel::PassingToProcess>> batches() {
    std::vector<std::vector<eventmodel::PassingToProcess>> out;
    std::int64_t next = 0;
    for (std::size_t n = kBacklog; n > 0;) {
        const std::size_t b = event::BatchSize(n);
        auto& batch = out.emplace_back();
        for (std::size_t i = 0; i < b; ++i) batch.push_back(passing(next++));
        n -= b;
    }
    return out;
}

// Queues the backlog and drains it; returns the requests it took.
int drain(Server& s, ManualClock& clock, event::EventUser& user) {
    const int before = s.requests.load();
    for (std::int64_t i = 0; i < kBacklog; ++i) (void)user.AddPassing(passing(i), {});
    while (!clock.NextDeadline()) std::this_thread::yield();
    clock.Advance(event::Writer::kGatherWait);
    while (user.Writer().Sending()) std::this_thread::yield();
    return s.requests.load() - before;
}

void BM_WriterDrain(benchmark::State& state) {
    Server s;
    auto clock = std::make_shared<ManualClock>();
    auto ev = event::NewEvent("127.0.0.1", s.fake.Port(), "bench", nullptr, clock);
    auto user = ev->GetUser(0, "");
    if (!user) {
        state.SkipWithError(user.error().Text().c_str());
        return;
    }
    const int requests = drain(s, *clock, **user);
    if (requests > kMaxRequests || requests != static_cast<int>(batches().size())) {
        state.SkipWithError(("drained in " + std::to_string(requests) + " requests").c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (std::int64_t i = 0; i < kBacklog; ++i) (void)(*user)->AddPassing(passing(i), {});
        while (!clock->NextDeadline()) std::this_thread::yield();
        state.ResumeTiming();
        clock->Advance(event::Writer::kGatherWait);
        // Sleeps, not spins: the writer and the server need the cores.
        while ((*user)->Writer().Sending()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    state.counters["requests"] = requests;
    state.SetItemsProcessed(state.iterations() * kBacklog);
    ev->Close();
}
BENCHMARK(BM_WriterDrain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareTimesAdd(benchmark::State& state) {
    Server s;
    auto client = lib::qelbase::qelclient::NewQELClient();
    if (auto err = client->Connect("127.0.0.1", s.fake.Port(), 0)) {
        state.SkipWithError(err.Text().c_str());
        return;
    }
    const auto all = batches();
    for (auto _ : state) {
        for (const auto& b : all) {
            if (!client->Times().Add(b, {}, 0)) state.SkipWithError("times/add failed");
        }
    }
    state.counters["requests"] = static_cast<double>(all.size());
    state.SetItemsProcessed(state.iterations() * kBacklog);
    (void)client->Close();
}
BENCHMARK(BM_BareTimesAdd)->Unit(benchmark::kMillisecond)->UseRealTime();

// Passings a second the journal must take past memory: a decoder's bursts and a day's backlog.
constexpr double kMinOverflowRate = 10000;

// The event server away, memory full (untimed); timed: state.range(0) passings more, which only the
// journal holds, and the close that flushes them to the disk.
void BM_JournalOverflowWrite(benchmark::State& state) {
    Server s;
    s.fake.Respond([](const Recorded& r) -> std::optional<lib::qelbase::qelclient::clienttest::Reply> {
        if (!r.Text().starts_with("times/add")) return std::nullopt;
        return lib::qelbase::qelclient::clienttest::Reply{.Code = -1, .Body = R"({"error":"away"})"};
    });
    const auto n = state.range(0);
    lib::testsupport::TempDir dir{"journalbench"};
    auto clock = std::make_shared<ManualClock>();
    std::int64_t onDisk = 0;
    std::chrono::steady_clock::duration timed{};
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir.Path() / "journal");
        auto ev = event::NewEvent("127.0.0.1", s.fake.Port(), "bench", nullptr, clock,
                                  {.journalDir = (dir.Path() / "journal").string()});
        auto user = ev->GetUser(0, "");
        if (!user) {
            state.SkipWithError(user.error().Text().c_str());
            return;
        }
        for (std::size_t i = 0; i < event::Writer::kInMemory; ++i) (void)(*user)->AddPassing(passing(i), {});
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < n; ++i) {
            if (auto r = (*user)->AddPassing(passing(i), {}); !r) {
                state.SkipWithError(r.error().Text().c_str());
                return;
            }
        }
        onDisk = static_cast<std::int64_t>((*user)->Writer().OnDiskOnly());
        ev->Close();  // one last try, then the journal flushed and closed
        timed += std::chrono::steady_clock::now() - start;
    }
    if (onDisk != n) {
        state.SkipWithError(("the journal alone held " + std::to_string(onDisk)).c_str());
        return;
    }
    const double rate = static_cast<double>(state.iterations() * n) / std::chrono::duration<double>(timed).count();
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["passings/s"] = rate;
    if (rate < kMinOverflowRate) {
        state.SkipWithError(("the journal took " + std::to_string(static_cast<long>(rate)) + " passings/s, below " +
                             std::to_string(static_cast<long>(kMinOverflowRate)))
                                .c_str());
    }
}
BENCHMARK(BM_JournalOverflowWrite)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same backlog of 100,000 as BM_WriterDrain, queued with a journal: 10,000 of it in memory, the
// rest read back from the journal's file as the batches need it. Timed: the drain.
void BM_WriterDrainFromJournal(benchmark::State& state) {
    Server s;
    lib::testsupport::TempDir dir{"journalbench"};
    auto clock = std::make_shared<ManualClock>();
    const int before = s.requests.load();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir.Path() / "journal");
        auto ev = event::NewEvent("127.0.0.1", s.fake.Port(), "bench", nullptr, clock,
                                  {.journalDir = (dir.Path() / "journal").string()});
        auto user = ev->GetUser(0, "");
        if (!user) {
            state.SkipWithError(user.error().Text().c_str());
            return;
        }
        for (std::int64_t i = 0; i < kBacklog; ++i) (void)(*user)->AddPassing(passing(i), {});
        if ((*user)->Writer().OnDiskOnly() != kBacklog - event::Writer::kInMemory) {
            state.SkipWithError("the journal did not take the overflow");
            return;
        }
        while (!clock->NextDeadline()) std::this_thread::yield();
        state.ResumeTiming();
        clock->Advance(event::Writer::kGatherWait);
        while ((*user)->Writer().Sending()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        state.PauseTiming();
        ev->Close();
        state.ResumeTiming();
    }
    const int requests = (s.requests.load() - before) / static_cast<int>(state.iterations());
    if (requests != static_cast<int>(batches().size())) {
        state.SkipWithError(("drained in " + std::to_string(requests) + " requests").c_str());
        return;
    }
    state.counters["requests"] = requests;
    state.SetItemsProcessed(state.iterations() * kBacklog);
}
BENCHMARK(BM_WriterDrainFromJournal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
