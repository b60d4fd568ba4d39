// Derived, country and event fields over a whole event.
//
// An event of 50,000 participants in 10 contests on their own days, each with a date of birth and a
// nation. BM_DerivedField evaluates one field for every participant through the engine's registry;
// BM_DerivedHandLoop beside it does the same table reads by hand (the participants' records, the
// contests of their IDs, the country of each nation text, the setting) and fills a list of the same
// kind. Goal: each field within 3x of its hand loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/allocs.h"
#include "lib/helpers/timetext.h"
#include "lib/information/information.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace engine = qelserver::events::engine;
namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
using qelserver::events::memdb::gen::PartIDList;

constexpr int kParticipants = 50'000;
constexpr int kContests = 10;

const char* const kNames[] = {"Age", "Nation.Name", "Event.Name"};
const char* const kNations[] = {"GER", "AUT", "SUI", "USA", "de", "ch"};

struct Event {
    Event() {
        bench::support::KeepFreedMemory();
        if (!lib::information::LoadCountriesFromFile(ZV_COUNTRIES_DIR)) {
            std::fprintf(stderr, "derivedfields_bench: no country table in %s\n", ZV_COUNTRIES_DIR);
            std::abort();
        }
        event.SetSetting("EventName", variant::RString("City Run"));
        for (int c = 1; c <= kContests; ++c) {
            event.AddContest(eventmodel::Contest{.ID = c, .Name = "Contest " + std::to_string(c), .Day = c % 3});
        }
        event.E().StartDBTransaction();
        for (int i = 0; i < kParticipants; ++i) {
            event.AddParticipant(i + 1, i % kContests + 1, [&](eventmodel::Participant& p) {
                p.DateOfBirth = eventmodel::date::New(1950 + i % 50, 1 + i % 12, 1 + i % 28);
                p.Nation = kNations[(i / 100) % std::size(kNations)];
            });
        }
        event.E().CommitDBTransaction();
        pids = event.All();
    }
    engine::enginetest::TestEvent event{{.standIns = false, .eventDate = "2024-05-01"}};
    PartIDList pids;
};

Event& event() {
    static Event* e = new Event();  // kept to the end of the process
    return *e;
}

void BM_DerivedField(benchmark::State& state) {
    auto& e = event();
    auto field = e.event.Field(kNames[state.range(0)]);
    state.SetLabel(kNames[state.range(0)]);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(field->GetValueMulti(e.pids, nullptr));
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * std::int64_t(e.pids.size()));
}

// The same reads written out for the one field.
lists::RListPtr handLoop(Event& e, int which) {
    const std::size_t n = e.pids.size();
    if (which == 2) {
        const std::string name = variant::ToString(e.event.E().Settings->GetValueNoError("EventName"));
        auto out = lists::NewStringList(std::int64_t(n));
        for (auto& v : out->Values()) v = name;
        return out;
    }
    auto rows = *e.event.E().Participants->ParticipantsByPIDs(e.pids);
    if (which == 1) {
        auto out = lists::NewStringList(std::int64_t(n));
        for (std::size_t i = 0; i < n; ++i) {
            if (!rows[i]) continue;
            if (const auto* c = lib::information::FindCountry(rows[i]->Nation())) out->Values()[i] = c->Name;
        }
        return out;
    }
    std::vector<std::int64_t> ids(n);
    for (std::size_t i = 0; i < n; ++i) ids[i] = rows[i] ? rows[i]->Contest() : 0;
    auto contests = *e.event.E().Contests->GetByIDs(ids);
    const auto base = variant::ToDate(e.event.E().Settings->GetValueNoError("EventDate"));
    auto out = lists::NewVariantList(std::int64_t(n));
    for (std::size_t i = 0; i < n; ++i) {
        if (!rows[i] || !contests[i]) continue;
        const auto day = base.Add(eventmodel::date::PeriodOfDays(contests[i]->Data().EventDay() - 1));
        out->Values()[i] = variant::RInt(lib::helpers::CalcAge(day, rows[i]->DateOfBirth()));
    }
    return out;
}

void BM_DerivedHandLoop(benchmark::State& state) {
    auto& e = event();
    const int which = int(state.range(0));
    state.SetLabel(kNames[which]);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(handLoop(e, which));
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * std::int64_t(e.pids.size()));
}

BENCHMARK(BM_DerivedField)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DerivedHandLoop)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
