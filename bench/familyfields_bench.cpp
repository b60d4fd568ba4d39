// Participant, contest and age-group fields over a whole event.
//
// An event of 50,000 participants in 10 contests, each with a last name, a date of birth and an age
// group of set 1. BM_FamilyField evaluates one field for every participant; BM_HandLoop beside it does
// the same table calls by hand (the participants' records, then the contests or age groups of their
// IDs) and copies the member into a list of its kind. Goal: each field within 3x of its hand loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace engine = qelserver::events::engine;
namespace lists = eventmodel::variant::lists;
using qelserver::events::memdb::gen::PartIDList;

constexpr int kParticipants = 50'000;
constexpr int kContests = 10;

const char* const kNames[] = {"LastName", "Bib", "DateOfBirth", "Contest.Name", "AgeGroup1.Name"};

struct Event {
    Event() {
        bench::support::KeepFreedMemory();
        for (int c = 1; c <= kContests; ++c) event.AddContest(c, "Contest " + std::to_string(c));
        std::vector<eventmodel::AgeGroup> groups;
        for (int g = 0; g < 10; ++g) {
            groups.push_back({.Name = "Group " + std::to_string(g), .NameShort = "G" + std::to_string(g), .AGSet = 1});
        }
        auto ids = event.E().AgeGroups->InsertChange(groups);
        if (!ids) {
            std::fprintf(stderr, "familyfields_bench: age groups\n");
            std::abort();
        }
        event.E().StartDBTransaction();
        for (int i = 0; i < kParticipants; ++i) {
            event.AddParticipant(i + 1, i % kContests + 1, [&](eventmodel::Participant& p) {
                p.Lastname = "Lastname" + std::to_string(i % 977);
                p.DateOfBirth = eventmodel::date::New(1950 + i % 50, 1 + i % 12, 1 + i % 28);
                p.AgeGroup1 = (*ids)[std::size_t(i % 10)];
            });
        }
        event.E().CommitDBTransaction();
        pids = event.All();
    }
    engine::enginetest::TestEvent event{{.standIns = false, .eventDate = ""}};
    PartIDList pids;
};

Event& event() {
    static Event* e = new Event();  // kept to the end of the process
    return *e;
}

void BM_FamilyField(benchmark::State& state) {
    auto& e = event();
    auto field = e.event.Field(kNames[state.range(0)]);
    state.SetLabel(kNames[state.range(0)]);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(field->GetValueMulti(e.pids, nullptr));
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * std::int64_t(e.pids.size()));
}

// The same reads written out for the one column.
lists::RListPtr handLoop(Event& e, int which) {
    auto& parts = *e.event.E().Participants;
    auto rows = *parts.ParticipantsByPIDs(e.pids);
    const std::size_t n = rows.size();
    switch (which) {
        case 0: {
            auto out = lists::NewStringList(std::int64_t(n));
            for (std::size_t i = 0; i < n; ++i)
                if (rows[i]) out->Values()[i] = rows[i]->Lastname();
            return out;
        }
        case 1: {
            auto out = lists::NewIntList(std::int64_t(n));
            for (std::size_t i = 0; i < n; ++i)
                if (rows[i]) out->Values()[i] = rows[i]->Bib();
            return out;
        }
        case 2: {
            auto out = lists::NewDateList(std::int64_t(n));
            for (std::size_t i = 0; i < n; ++i)
                if (rows[i]) out->Values()[i] = rows[i]->DateOfBirth();
            return out;
        }
        case 3: {
            std::vector<std::int64_t> ids(n);
            for (std::size_t i = 0; i < n; ++i) ids[i] = rows[i] ? rows[i]->Contest() : 0;
            auto contests = *e.event.E().Contests->GetByIDs(ids);
            auto out = lists::NewStringList(std::int64_t(n));
            for (std::size_t i = 0; i < n; ++i)
                if (contests[i]) out->Values()[i] = contests[i]->Name();
            return out;
        }
        default: {
            std::vector<std::int64_t> ids(n);
            for (std::size_t i = 0; i < n; ++i) ids[i] = rows[i] ? rows[i]->AgeGroup1() : 0;
            auto groups = *e.event.E().AgeGroups->GetByIDs(ids);
            auto out = lists::NewStringList(std::int64_t(n));
            for (std::size_t i = 0; i < n; ++i)
                if (groups[i]) out->Values()[i] = groups[i]->Name;
            return out;
        }
    }
}

void BM_HandLoop(benchmark::State& state) {
    auto& e = event();
    const int which = int(state.range(0));
    state.SetLabel(kNames[which]);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(handLoop(e, which));
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * std::int64_t(e.pids.size()));
}

BENCHMARK(BM_FamilyField)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandLoop)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
