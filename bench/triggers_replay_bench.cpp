// A trigger replay over 1,000,000 raw-data records beside reading the same pages alone, in one run on
// one event file.
//
// BM_ReplayPagesAlone reads the records in pages of 50,000 IDs from the event file and drops each page;
// BM_TriggerReplay replays the same records to a raw-data trigger (type 4: one JSON message per record
// to a sender that counts them). Both read through a wrapper that counts the records alive; the replay
// reports the most it held at once ("maxHeld"). Goals: the replay within 2 times the pages alone, and
// maxHeld at most 50,000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/support/process.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/command/triggers/triggers.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace triggers = qelserver::events::command::triggers;
namespace jobsync = qelserver::events::command::jobsync;
namespace engine = qelserver::events::engine;

constexpr std::int64_t kRecords = bench::support::Brief(1'000'000, 100'000);
constexpr std::int64_t kParticipants = 1'000;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "triggers_replay_bench: %s\n", what);
    std::abort();
}

// The store's pages, every record counted while it is alive.
class CountingPages final : public triggers::RawDataPages {
public:
    explicit CountingPages(engine::Engine& e) : inner_(triggers::EnginePages(e)) {}
    triggers::Result<std::int64_t> MaxID() override { return inner_->MaxID(); }
    triggers::Result<qelserver::database::Refs<eventmodel::RawData>> Page(std::int64_t from, std::int64_t to,
                                                                          std::string_view tp) override {
        auto page = inner_->Page(from, to, tp);
        if (!page) return page;
        for (auto& rd : *page) {
            const std::int64_t now = live_.fetch_add(1) + 1;
            std::int64_t seen = maxLive_.load();
            while (now > seen && !maxLive_.compare_exchange_weak(seen, now)) {
            }
            eventmodel::RawData* raw = rd.get();
            rd = std::shared_ptr<eventmodel::RawData>(raw, [keep = std::move(rd), this](eventmodel::RawData*) mutable {
                keep.reset();
                live_.fetch_sub(1);
            });
        }
        return page;
    }
    std::int64_t TakeMaxLive() { return maxLive_.exchange(live_.load()); }

private:
    std::shared_ptr<triggers::RawDataPages> inner_;
    std::atomic<std::int64_t> live_{0}, maxLive_{0};
};

// Counts the messages and wakes the waiter once the expected number arrived.
class CountingSender final : public lib::qelbase::job::TriggerSender {
public:
    void SendTrigger(lib::qelbase::job::TriggerResult) override {
        std::lock_guard lock(mu_);
        if (++count_ == want_) cv_.notify_all();
    }
    void Expect(std::int64_t n) {
        std::lock_guard lock(mu_);
        count_ = 0;
        want_ = n;
    }
    void Wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return count_ >= want_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::int64_t count_ = 0, want_ = 0;
};

struct Event {
    Event() {
        bench::support::LogFrom(lib::log::Level::Error);
        ev.AddContest(1, "10 km");
        ev.AddTimingPoint("Finish");
        auto& e = ev.E();
        e.StartDBTransaction();
        ev.AddParticipants(kParticipants, 1, 1);
        auto& db = e.Tables().DB();
        for (std::int64_t i = 0; i < kRecords; ++i) {
            eventmodel::RawData rd{.PID = i % kParticipants + 1,
                                   .TimingPoint = "Finish",
                                   .Time = eventmodel::decimal::Decimal::FromRaw(360'000'000 + i * 37)};
            rd.Passing.Transponder = "T" + std::to_string(i % kParticipants);
            if (!db.RawDataCreate(rd)) die("storing raw data");
        }
        e.CommitDBTransaction();
        pages = std::make_shared<CountingPages>(e);
        group = std::make_unique<triggers::Triggers>(
            e, sync, triggers::Options{.replayDelay = std::chrono::milliseconds(0), .pages = pages});
        eventmodel::TriggerSettings def;
        def.TriggerType = eventmodel::TriggerType::kNewRawData;
        job.ConnectionID = 1;
        job.TriggerSender = sender;
        triggerID = group->Create(0, job, def).value();
    }

    engine::enginetest::TestEvent ev;
    jobsync::NoTransaction tx;
    jobsync::Sync sync{tx, nullptr};
    std::shared_ptr<CountingPages> pages;
    std::shared_ptr<CountingSender> sender = std::make_shared<CountingSender>();
    std::unique_ptr<triggers::Triggers> group;
    lib::qelbase::job::QELJob job;
    std::int64_t triggerID = 0;
};

Event& event() {
    static Event* e = new Event();
    return *e;
}

void BM_ReplayPagesAlone(benchmark::State& state) {
    Event& e = event();
    for (auto _ : state) {
        // In a task of its own, as the replay reads.
        std::jthread reader([&] {
            std::int64_t n = 0;
            for (std::int64_t s = 1; s <= kRecords; s += triggers::kReplayPageIDs) {
                auto page = e.pages->Page(s, std::min(kRecords, s + triggers::kReplayPageIDs - 1), "");
                if (!page) die("reading a page");
                n += static_cast<std::int64_t>(page->size());
            }
            if (n != kRecords) die("records missing");
        });
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReplayPagesAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TriggerReplay(benchmark::State& state) {
    Event& e = event();
    e.pages->TakeMaxLive();
    for (auto _ : state) {
        e.sender->Expect(kRecords);
        if (e.group->Replay(e.triggerID, 1, e.job)) die("starting the replay");
        e.sender->Wait();
    }
    state.counters["maxHeld"] = static_cast<double>(e.pages->TakeMaxLive());
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_TriggerReplay)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
