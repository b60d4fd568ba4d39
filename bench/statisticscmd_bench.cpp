// Statistics commands: the contest statistic of 100,000 participants in four contests (two results with
// times for every tenth participant), all contests and all results. BM_ContestStatistic runs the
// command: the participant selection, the six fields (contest, sex, age, finished, two time-set
// fields) evaluated once each, and the counting per contest and result. BM_ContestFieldsOnce beside it
// evaluates the same six fields once through the field engine and does nothing with them. Goal: within
// 2x.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "qelserver/pkg/events/command/statistics/statistics.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"

namespace {

namespace command = qelserver::events::command;
namespace engine = qelserver::events::engine;

constexpr std::int64_t kParticipants = bench::support::Brief(100'000, 5'000);
constexpr std::int64_t kContests = 4;

struct NoTransaction final : command::jobsync::Transaction {
    void Join() override {}
    void Leave() override {}
};

struct StatisticsEvent {
    engine::enginetest::TestEvent event{{.eventDate = "2024-06-01"}};
    NoTransaction tx;
    command::jobsync::Sync sync{tx, [](const lib::qelbase::job::QELJob&, bool) {}};
    command::statistics::Statistics stats{event.E(), sync};

    StatisticsEvent() {
        for (std::int64_t c = 1; c <= kContests; ++c) event.AddContest(c, "Contest " + std::to_string(c));
        event.AddResult(1, "Half");
        event.AddResult(2, "Finish");
        for (std::int64_t c = 1; c <= kContests; ++c) {
            const auto pids =
                event.AddParticipants(kParticipants / kContests, c, 1 + (c - 1) * (kParticipants / kContests));
            for (std::size_t i = 0; i < pids.size(); i += 10) {
                event.SetTime(pids[i], 1, eventmodel::decimal::FromInt(1800 + static_cast<std::int64_t>(i % 600)));
                event.SetTime(pids[i], 2, eventmodel::decimal::FromInt(3600 + static_cast<std::int64_t>(i % 900)));
            }
        }
        event.Solve();
    }
};

StatisticsEvent& Event() { return bench::support::BuiltOnce<StatisticsEvent>(); }

void BM_ContestFieldsOnce(benchmark::State& state) {
    StatisticsEvent& ev = Event();
    engine::fields::Fields& registry = *ev.event.E().Fields;
    const std::vector<std::string> texts{"Contest", "Sex", "Age", "Finished", "TimeSet1", "TimeSet2"};
    const auto pids = ev.event.All();
    for (auto _ : state) {
        auto env = qelserver::events::memdb::gen::NewGetValueEnv();
        std::vector<engine::fields::FieldPtr> fields;
        for (const auto& t : texts) fields.push_back(registry.GetField(t, nullptr));
        auto columns = engine::fields::MultiEvalArraySimple(registry, pids, fields, env.get());
        benchmark::DoNotOptimize(columns);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}

void BM_ContestStatistic(benchmark::State& state) {
    StatisticsEvent& ev = Event();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto rows = ev.stats.ContestStatistic(0, -1, "");
        if (!rows || rows->size() != kContests) {
            state.SkipWithError("unexpected contest statistic");
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticipants);
}

BENCHMARK(BM_ContestFieldsOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContestStatistic)->Unit(benchmark::kMillisecond);

}  // namespace
