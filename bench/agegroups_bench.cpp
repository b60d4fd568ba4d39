// The age group of every participant of a list, found one by one through the table (settings and
// the contest's day read at every call) and in one call for the whole list, beside a hand-written
// loop over the same groups with their birth-date bounds per contest computed once.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/agegroups/agegroups.h"

namespace {

namespace ag = qelserver::events::memdb::agegroups;
namespace variant = eventmodel::variant;
using eventmodel::AgeGroup;
using eventmodel::date::Date;
using eventmodel::date::New;

constexpr int kParticipants = 100'000;
constexpr std::int64_t kContests = 3;  // on days 1, 2 and 3

struct Participant {
    std::string sex;
    Date dob;
    std::int64_t contest;
};

// Men's and women's groups of five years from 20 to 79, and juniors of both below 20.
std::vector<AgeGroup> groups() {
    std::vector<AgeGroup> out;
    for (const char* sex : {"m", "w"}) {
        AgeGroup junior;
        junior.Name = std::string(sex) + "U20", junior.Sex = sex, junior.AgeFrom = 0, junior.AgeTo = 19,
        junior.AGSet = 1;
        out.push_back(junior);
        for (int from = 20; from < 80; from += 5) {
            AgeGroup g;
            g.Name = std::string(sex) + std::to_string(from), g.Sex = sex, g.AgeFrom = from, g.AgeTo = from + 4;
            g.AGSet = 1, g.OrderPos = from;
            out.push_back(g);
        }
    }
    return out;
}

std::vector<Participant> participants() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> day(0, 70 * 365);
    std::vector<Participant> out;
    out.reserve(kParticipants);
    for (int i = 0; i < kParticipants; ++i) {
        out.push_back({i % 2 ? "M" : "w", New(1940, 1, 1).Add(day(rng)), 1 + i % kContests});
    }
    return out;
}

// An event file with the settings, contests and groups; removed with the fixture.
struct Event {
    std::string path;
    std::unique_ptr<qelserver::database::sqlite::SQLite> store;
    qelserver::events::memdb::gen::LogAugmentor aug;
    std::unique_ptr<qelserver::events::memdb::settings::Settings> settings;
    std::unique_ptr<qelserver::events::memdb::contests::Contests> contests;
    std::unique_ptr<ag::AgeGroups> table;

    Event() {
        path = (std::filesystem::temp_directory_path() / ("agegroups-bench-" + std::to_string(::getpid()) + ".qel"))
                   .string();
        std::filesystem::remove(path);
        if (!qelserver::database::sqlite::SQLite(path).Create()) std::abort();
        store = std::make_unique<qelserver::database::sqlite::SQLite>(path);
        if (!store->Open()) std::abort();
        auto st = qelserver::events::memdb::settings::Settings::NewSettings(*store, aug, "");
        if (!st) std::abort();
        settings = std::move(*st);
        if (!settings->SaveValue("InputAgeGroupsBasedOn", variant::RInt(1), 0, 0)) std::abort();
        if (!settings->SaveValue("EventDate", variant::RDate(New(2024, 6, 15)), 0, 0)) std::abort();
        contests = std::make_unique<qelserver::events::memdb::contests::Contests>(*store, aug);
        for (std::int64_t id = 1; id <= kContests; ++id) {
            eventmodel::Contest c;
            c.ID = id, c.Day = id;
            if (!contests->InsertChange(0, c)) std::abort();
        }
        table = std::make_unique<ag::AgeGroups>(*store, aug, *settings, *contests);
        if (!table->InsertChange(groups())) std::abort();
    }
    ~Event() {
        table.reset();
        contests.reset();
        settings.reset();
        (void)store->Close();
        std::filesystem::remove(path);
    }
};

void BM_AgeGroupsFind(benchmark::State& state) {
    Event event;
    const auto people = participants();
    std::int64_t found = 0;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        for (const Participant& p : people) {
            auto id = event.table->Find(p.sex, p.dob, p.contest, 1);
            if (!id) std::abort();
            found += id->has_value();
        }
    }
    benchmark::DoNotOptimize(found);
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_AgeGroupsFind)->Unit(benchmark::kMillisecond);

// The same list in one call: the settings read once, each contest's reference date once.
void BM_AgeGroupsFindAll(benchmark::State& state) {
    Event event;
    const auto people = participants();
    std::vector<ag::AgeGroups::Person> list;
    for (const Participant& p : people) list.push_back({p.sex, p.dob, p.contest});
    std::int64_t found = 0;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto ids = event.table->FindAll(list, 1);
        if (!ids) std::abort();
        found += (*ids)[0].value_or(0);
    }
    benchmark::DoNotOptimize(found);
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_AgeGroupsFindAll)->Unit(benchmark::kMillisecond);

// The same search by hand: per contest the groups' birth-date bounds on that contest's reference
// date, then per participant the first group of the set whose sex and bounds fit.
void BM_HandAgeGroupLoop(benchmark::State& state) {
    struct Bounds {
        std::int64_t id, set;
        char sex;
        std::int32_t start, end;
    };
    const auto gs = groups();
    std::vector<std::vector<Bounds>> byContest(kContests + 1);
    for (std::int64_t c = 1; c <= kContests; ++c) {
        const Date r = ag::ReferenceDate(1, New(2024, 6, 15), Date(), c - 1);
        for (std::size_t i = 0; i < gs.size(); ++i) {
            const ag::BirthDates d = ag::BirthDatesForAges(r, gs[i].AgeFrom, gs[i].AgeTo);
            byContest[c].push_back({static_cast<std::int64_t>(i + 1), gs[i].AGSet, gs[i].Sex[0],
                                    d.start.DaysSinceEpoch(), d.end.DaysSinceEpoch()});
        }
    }
    const auto people = participants();
    std::int64_t found = 0;
    for (auto _ : state) {
        for (const Participant& p : people) {
            const char sex = static_cast<char>(p.sex[0] | 0x20);
            const std::int32_t dob = p.dob.DaysSinceEpoch();
            for (const Bounds& b : byContest[p.contest]) {
                if (b.set == 1 && b.sex == sex && b.start <= dob && dob <= b.end) {
                    found += b.id;
                    break;
                }
            }
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandAgeGroupLoop)->Unit(benchmark::kMillisecond);

}  // namespace
