// "contests/get" of an event with 200 contests through the dispatcher's ProcessJob (path split,
// lookup, the contest group's read and the answer), beside the bare work it wraps: the same 200
// contests written as one JSON list with the record codec.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "eventmodel/record/record.h"
#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace api = qelserver::events::api;
namespace job = lib::qelbase::job;

constexpr int kContests = 200;

eventmodel::Contest benchContest(int id) {
    eventmodel::Contest c;
    c.ID = id;
    c.Name = "Contest " + std::to_string(id) + " – Halbmarathon";
    c.NameShort = "C" + std::to_string(id);
    c.Sex = "m/f";
    c.LengthUnit = "km";
    c.Length = eventmodel::decimal::FromInt(21);
    c.TimeFormat = "hh:mm:ss";
    c.TimeRounding = 4;
    c.Laps = 1;
    c.StartTime = eventmodel::decimal::FromInt(36000 + id * 60);
    c.Attributes = R"({"Distance":21.1,"Color":"blue"})";
    c.OrderPos = id;
    c.Sort1 = "[Time]";
    return c;
}

struct ContestEvent {
    qelserver::events::engine::enginetest::TestEvent event;
    std::shared_ptr<api::HTTPAPI> httpAPI =
        api::NewHTTPAPI(qelserver::events::command::NewCommands(std::shared_ptr<qelserver::events::engine::Engine>(
            std::shared_ptr<qelserver::events::engine::Engine>(), &event.E())));
    std::vector<eventmodel::Contest> contests;
    ContestEvent() {
        for (int id = 1; id <= kContests; ++id) {
            contests.push_back(benchContest(id));
            event.AddContest(contests.back());
        }
    }
};

ContestEvent& contestEvent() { return bench::support::BuiltOnce<ContestEvent>(); }

void BM_ContestsGetPath(benchmark::State& state) {
    auto& e = contestEvent();
    const job::QELJob j{.ID = 1, .Category = 21, .SubCategory = 1, .Param = {"contests/get", "1"}};
    const job::JobResult first = e.httpAPI->ProcessJob(j);
    if (first.Result < 0 || first.Data.size() < 1000) std::abort();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        job::JobResult r = e.httpAPI->ProcessJob(j);
        benchmark::DoNotOptimize(r);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.counters["bytes"] = double(first.Data.size());
    state.SetItemsProcessed(state.iterations() * kContests);
}
BENCHMARK(BM_ContestsGetPath);

void BM_ContestsRecordCodec(benchmark::State& state) {
    auto& e = contestEvent();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        std::string out = eventmodel::record::ToJSON(e.contests);
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.counters["bytes"] = double(eventmodel::record::ToJSON(e.contests).size());
    state.SetItemsProcessed(state.iterations() * kContests);
}
BENCHMARK(BM_ContestsRecordCodec);

}  // namespace
