// Online registration saves in a burst.
//
// BM_RegistrationBurst sends 200 single-record saves of new participants at once, one task each, as
// registration forms do at the opening of an event; they share commits of the event file, at most 20
// saves per commit. BM_RegistrationOneByOne makes the same 200 saves one after the other, each in
// its own commit (alone at the gate). Both run on one event file in a temporary folder whose
// transactions are counted ("commits" per 200 saves).
// Goal: BM_RegistrationBurst at most half the time of BM_RegistrationOneByOne, with at most 10
// commits per burst.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qelserver/pkg/events/command/registrationcmd/registrationcmd.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace command = qelserver::events::command;
namespace registrationcmd = command::registrationcmd;

constexpr int kSaves = 200;

// The event file's shared transaction, counting the ones begun (each ends in one commit).
class CountedTransaction final : public command::jobsync::Transaction {
 public:
  explicit CountedTransaction(qelserver::events::engine::Engine& e) : e_(e) {}
  void Join() override {
    {
      std::lock_guard lock(mu_);
      if (depth_++ == 0) ++begun_;
    }
    e_.StartDBTransaction();
  }
  void Leave() override {
    e_.CommitDBTransaction();
    std::lock_guard lock(mu_);
    --depth_;
  }
  std::int64_t Begun() {
    std::lock_guard lock(mu_);
    return begun_;
  }

 private:
  qelserver::events::engine::Engine& e_;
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
  int next = 0;
  std::int64_t commits = 0, bursts = 0;
  for (auto _ : state) {
    const std::int64_t before = f.tx.Begun();
    std::latch start(kSaves);
    std::vector<std::jthread> tasks;
    tasks.reserve(kSaves);
    for (int i = 0; i < kSaves; ++i) {
      const int n = next++;
      tasks.emplace_back([&f, &start, n] {
        start.arrive_and_wait();
        f.Save(n);
      });
    }
    tasks.clear();  // joins
    commits += f.tx.Begun() - before;
    ++bursts;
  }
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
