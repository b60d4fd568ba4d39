// Online registration saves in a burst.
//
// BM_RegistrationBurst sends 200 single-record saves of new participants at once, one task each, as
// registration forms do at the opening of an event; they share commits of the event file, at most 20
// saves per commit. The 200 tasks wait for their save as the job server's tasks wait for jobs: they
// are started once, not in each round. BM_RegistrationOneByOne makes the same 200 saves one after the
// other, each in its own commit (alone at the gate). Both run on one event file in a temporary folder
// through the store's shared transaction, whose transactions are counted ("commits" per 200 saves);
// every save returns once its commit is in the file.
// Goal: BM_RegistrationBurst at most half the time of BM_RegistrationOneByOne, with at most 10
// commits per burst.
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/command/registrationcmd/registrationcmd.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace command = qelserver::events::command;
namespace registrationcmd = command::registrationcmd;

constexpr int kSaves = 200;

// The event file's shared transaction, counting the ones begun (each ends in one commit).
class CountedTransaction final : public command::jobsync::Transaction {
public:
    explicit CountedTransaction(qelserver::events::engine::Engine& e) : store_(e.Tables().DB()) {}
    void Join() override {
        {
            std::lock_guard lock(mu_);
            if (depth_++ == 0) ++begun_;
        }
        store_.Join();
    }
    void Leave() override { (void)LeaveAwaitable(); }
    command::jobsync::Outcome LeaveAwaitable() override {
        {
            std::lock_guard lock(mu_);
            --depth_;
        }
        return store_.LeaveAwaitable();
    }
    std::int64_t Begun() {
        std::lock_guard lock(mu_);
        return begun_;
    }

private:
    command::jobsync::StoreTransaction store_;
    std::mutex mu_;
    int depth_ = 0;
    std::int64_t begun_ = 0;
};

struct Fixture {
    Fixture() { event.AddContest(1, "10 km"); }
    std::string Body(int i) const {
        return R"({"RegName":"bench","Records":[{"PID":0,"Record":{"Lastname":"Runner )" + std::to_string(i) +
               R"(","Firstname":"Ann","Sex":"f","DateOfBirth":"1990-01-01"},"Expressions":["Bib"]}]})";
    }
    // One save; alone at the gate it is a batch of one, its own commit.
    void Save(int i) {
        lib::qelbase::job::QELJob job;
        job.UserNameForHistory = "bench";
        auto r = reg.Request("B" + std::to_string(i), Body(i), true, job);
        if (!r) {
            std::fprintf(stderr, "registration_bench: %s\n", r.error().Text().c_str());
            std::abort();
        }
    }

    qelserver::events::engine::enginetest::TestEvent event;
    CountedTransaction tx{event.E()};
    command::jobsync::Sync sync{tx, [this](const lib::qelbase::job::QELJob&, bool) { event.Solve(); }};
    command::participantscmd::Participants parts{event.E(), sync};
    registrationcmd::Registration reg{event.E(), sync, parts};
};

void BM_RegistrationBurst(benchmark::State& state) {
    Fixture f;
    // Each round: the tasks and this one meet to start, each task saves once, and all meet again.
    std::barrier round(kSaves + 1);
    std::atomic<int> rounds{0};
    std::atomic<bool> done{false};
    std::vector<std::jthread> tasks;
    tasks.reserve(kSaves);
    for (int i = 0; i < kSaves; ++i) {
        tasks.emplace_back([&, i] {
            for (;;) {
                round.arrive_and_wait();
                if (done) return;
                f.Save(rounds * kSaves + i);
                round.arrive_and_wait();
            }
        });
    }
    std::int64_t commits = 0, bursts = 0;
    for (auto _ : state) {
        const std::int64_t before = f.tx.Begun();
        round.arrive_and_wait();
        round.arrive_and_wait();
        ++rounds;
        commits += f.tx.Begun() - before;
        ++bursts;
    }
    done = true;
    round.arrive_and_wait();
    tasks.clear();  // joins
    state.counters["commits"] = static_cast<double>(commits) / static_cast<double>(bursts);
    state.SetItemsProcessed(state.iterations() * kSaves);
}
BENCHMARK(BM_RegistrationBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RegistrationOneByOne(benchmark::State& state) {
    Fixture f;
    int next = 0;
    std::int64_t commits = 0, bursts = 0;
    for (auto _ : state) {
        const std::int64_t before = f.tx.Begun();
        for (int i = 0; i < kSaves; ++i) f.Save(next++);
        commits += f.tx.Begun() - before;
        ++bursts;
    }
    state.counters["commits"] = static_cast<double>(commits) / static_cast<double>(bursts);
    state.SetItemsProcessed(state.iterations() * kSaves);
}
BENCHMARK(BM_RegistrationOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
