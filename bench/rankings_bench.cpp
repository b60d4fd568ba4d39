// Rankings over 10,000 and 100,000 participants grouped by sex: the full calculation beside a bare
// sort with ranks (plain C++ over the same columns, checked once to give the same ranks) and beside
// the sorted query it stands on, one
// participant moved incrementally over 50,000, and the rank query beside reading ranks from an array
// (also with every participant tied).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/fieldsevent.h"
#include "qelserver/pkg/events/engine/fields/calc.h"
#include "qelserver/pkg/events/engine/fields/query.h"
#include "qelserver/pkg/events/engine/rankings/calculator/calculator.h"

namespace {

namespace f = qelserver::events::engine::fields;
namespace rc = qelserver::events::engine::rankings::calculator;
namespace lists = eventmodel::variant::lists;
using qelserver::events::memdb::gen::PartID;
using qelserver::events::memdb::gen::PartIDList;

constexpr std::int64_t kParticipants = 50'000;

// "Time" (distinct-ish decimals), "Sex" (two groups) and "Same" (one value for all) by handle; the
// test moves values in place.
class Columns final : public f::Handler {
public:
    explicit Columns(std::int64_t n)
        : time(static_cast<std::size_t>(n + 1)),
          sex(static_cast<std::size_t>(n + 1)),
          same(static_cast<std::size_t>(n + 1), 7) {
        for (std::size_t i = 0; i < time.size(); ++i) {
            time[i] = eventmodel::variant::Decimal::FromRaw(static_cast<std::int64_t>((i * 7919) % 100'000) * 10'000);
            sex[i] = static_cast<std::int64_t>(i % 2);
        }
    }
    f::FieldPtr GetField(std::string_view text, f::IsFieldMode, f::GetFieldEnv*) const override {
        if (text == "Time") return std::make_shared<Column<eventmodel::variant::Decimal, lists::DecimalList>>(time);
        if (text == "Sex") return std::make_shared<Column<std::int64_t, lists::IntList>>(sex);
        if (text == "Same") return std::make_shared<Column<std::int64_t, lists::IntList>>(same);
        return nullptr;
    }
    std::vector<eventmodel::variant::Decimal> time;
    std::vector<std::int64_t> sex;
    std::vector<std::int64_t> same;

private:
    template <class T, class L>
    class Column final : public f::LeafField {
    public:
        explicit Column(const std::vector<T>& v) : v_(v) {}
        f::FieldPtr Copy() const override { return std::make_shared<Column>(v_); }
        f::RListPtr GetValueMulti(const PartIDList& pids, f::GetValueEnv*) const override {
            auto out = L::New(static_cast<std::int64_t>(pids.size()));
            for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = v_[static_cast<std::size_t>(pids[i])];
            return out;
        }
        std::string ToString(bool, int) const override { return "column"; }

    private:
        const std::vector<T>& v_;
    };
};

struct Event : bench::support::FieldsEvent {
    explicit Event(std::int64_t n) : FieldsEvent(n), columns(std::make_shared<Columns>(n)) {
        bench::support::KeepFreedMemory();
        partIDs.GetNewMulti(n);
        Register(columns);
        refs.Fields = &fields;
        refs.PartIDs = &partIDs;
        refs.DLM = dlm.get();
    }
    rc::RankingPtr ranking(std::vector<std::string> sort, bool ties) {
        eventmodel::Ranking d;
        d.ID = 1;
        d.Group = std::vector<std::string>{"Sex"};
        d.Sort = std::move(sort);
        d.UseTies = ties;
        return rc::Ranking::NewRankingFromModel(d, false, refs);
    }
    std::shared_ptr<Columns> columns;
    std::unique_ptr<f::DeadlockMap> dlm = f::NewDeadlockMap();
    rc::References refs;
};

// One event per size, kept to the end of the process.
Event& event(std::int64_t n = kParticipants) {
    static std::map<std::int64_t, Event*> made;
    Event*& e = made[n];
    if (e == nullptr) e = new Event(n);
    return *e;
}

// The baseline: handles sorted by sex, time and handle with std::sort, then ranks counted per sex
// with equal times sharing a rank, into an array by handle.
void bareRanks(const Columns& c, const PartIDList& pids, std::vector<PartID>& order, std::vector<std::int64_t>& rank) {
    order.assign(pids.begin(), pids.end());
    std::sort(order.begin(), order.end(), [&](PartID a, PartID b) {
        const auto ia = static_cast<std::size_t>(a), ib = static_cast<std::size_t>(b);
        if (c.sex[ia] != c.sex[ib]) return c.sex[ia] < c.sex[ib];
        if (c.time[ia] != c.time[ib]) return c.time[ia] < c.time[ib];
        return a < b;
    });
    std::int64_t pos = 0, last = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto h = static_cast<std::size_t>(order[i]);
        const bool newGroup = i == 0 || c.sex[h] != c.sex[static_cast<std::size_t>(order[i - 1])];
        if (newGroup) pos = 0;
        ++pos;
        if (newGroup || c.time[h] != c.time[static_cast<std::size_t>(order[i - 1])]) last = pos;
        rank[h] = last;
    }
}

void BM_RankingBareSortAndRanks(benchmark::State& state) {
    Event& e = event(state.range(0));
    std::vector<PartID> order;
    std::vector<std::int64_t> rank(e.pids.size() + 1);
    static std::map<std::int64_t, bool> checked;
    if (!checked[state.range(0)]) {
        // Both sides give every participant the same rank.
        bareRanks(*e.columns, e.pids, order, rank);
        auto r = e.ranking({"Time"}, true);
        const auto ranks = r->GetRanks(e.pids, nullptr);
        for (std::size_t i = 0; i < e.pids.size(); ++i) {
            if (ranks->Values()[i] != rank[static_cast<std::size_t>(e.pids[i])]) {
                std::fprintf(stderr, "rankings bench: bare rank of handle %lld differs\n",
                             static_cast<long long>(e.pids[i]));
                std::abort();
            }
        }
        checked[state.range(0)] = true;
    }
    for (auto _ : state) {
        bareRanks(*e.columns, e.pids, order, rank);
        benchmark::DoNotOptimize(rank.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RankingBareSortAndRanks)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The layer the full calculation stands on: the sorted query alone, keeping its sort values as the
// calculation asks it to; the goal is the full calculation within 1.5x of it.
void BM_RankingQueryLayer(benchmark::State& state) {
    Event& e = event(state.range(0));
    const f::FieldPtr time = e.fields.GetField("Time", nullptr);
    auto env = qelserver::events::memdb::gen::NewGetValueEnv();
    for (auto _ : state) {
        f::Query q = f::GetQuery(e.fields, nullptr, {time}, {f::SortMode::kAscending}, nullptr, 0, 0, env.get(), true);
        benchmark::DoNotOptimize(q.ResultSize());
    }
}
BENCHMARK(BM_RankingQueryLayer)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_RankingFullCalculation(benchmark::State& state) {
    Event& e = event(state.range(0));
    auto r = e.ranking({"Time"}, true);
    const PartIDList one{1};
    for (auto _ : state) {
        r->Rescore();
        benchmark::DoNotOptimize(r->GetRanks(one, nullptr));
    }
}
BENCHMARK(BM_RankingFullCalculation)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_RankingIncrementalMove(benchmark::State& state) {
    Event& e = event();
    auto r = e.ranking({"Time"}, true);
    (void)r->IsRealTime();
    const PartIDList one{1};
    (void)r->GetRanks(one, nullptr);
    PartID pid = 1;
    std::int64_t step = 0;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        pid = static_cast<PartID>(pid % kParticipants + 1);
        // Somewhere else in the order, often on another page.
        e.columns->time[static_cast<std::size_t>(pid)] =
            eventmodel::variant::Decimal::FromRaw((++step * 104'729 % 100'000) * 10'000);
        r->Update(PartIDList{pid});
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    if (!r->IsCalculated()) state.SkipWithError("the move was not followed");
}
BENCHMARK(BM_RankingIncrementalMove)->Unit(benchmark::kMicrosecond);

void getRanks(benchmark::State& state, const char* sort) {
    Event& e = event();
    auto r = e.ranking({sort}, true);
    (void)r->GetRanks(e.pids, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(r->GetRanks(e.pids, nullptr));
}
void BM_RankingGetRanks(benchmark::State& state) { getRanks(state, "Time"); }
void BM_RankingGetRanksAllTied(benchmark::State& state) { getRanks(state, "Same"); }
BENCHMARK(BM_RankingGetRanks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RankingGetRanksAllTied)->Unit(benchmark::kMicrosecond);

// The baseline: the same ranks kept in an array by handle (filled once, before timing), read into a
// list of the same kind; checked once to equal the ranking's own list.
void BM_ReadRanksFromArray(benchmark::State& state) {
    Event& e = event();
    const auto ranks = e.ranking({"Time"}, true)->GetRanks(e.pids, nullptr);
    std::vector<std::int64_t> byHandle(static_cast<std::size_t>(kParticipants + 1));
    for (std::size_t i = 0; i < e.pids.size(); ++i) byHandle[static_cast<std::size_t>(e.pids[i])] = ranks->Values()[i];
    const auto read = [&] {
        auto out = lists::NewIntList(static_cast<std::int64_t>(e.pids.size()));
        for (std::size_t i = 0; i < e.pids.size(); ++i)
            out->Values()[i] = byHandle[static_cast<std::size_t>(e.pids[i])];
        return out;
    };
    if (read()->Values() != ranks->Values()) std::abort();
    for (auto _ : state) benchmark::DoNotOptimize(read());
}
BENCHMARK(BM_ReadRanksFromArray)->Unit(benchmark::kMicrosecond);

}  // namespace
