// Result functions over an event of 50,000 participants with a time each in 50 results.
//
// BM_TCount evaluates "TCount(1;999999)", BM_TAvgBest3 "TAvg(1;50;1;3)" and BM_TTMin10 "TTMin" over ten
// result IDs for every participant as the registry hands them out; BM_HandCount, BM_HandAvgBest3 and
// BM_HandTTMin10 beside them look the same result IDs and the same times up from the results part and
// reduce them in a plain loop. Goal: each function within 3x of its hand loop. BM_TFirst evaluates
// "TFirst(1;999999)"; its counter "requests" is the number of results it asked for (1: every
// participant has a time in the first).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/picks.h"

namespace {

namespace engine = qelserver::events::engine;
namespace lists = eventmodel::variant::lists;
using eventmodel::decimal::Decimal;
using qelserver::events::memdb::gen::PartIDList;

constexpr int kParticipants = bench::support::Brief(50'000, 5'000);
constexpr int kResults = 50;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "resultrange_bench: %s\n", what);
    std::abort();
}

struct Event {
    Event() {
        event.AddContest(1, "Marathon");
        // Calculated results: every participant has a time in each, in no particular order.
        for (int k = 1; k <= kResults; ++k)
            event.AddResult(k, "Lap " + std::to_string(k), "([Bib]*37+" + std::to_string(k * 101) + ")%3600");
        pids = event.AddParticipants(kParticipants, 1);
        event.Solve();
        auto warm = event.Values("TCount(1;999999)", pids);
        if (warm->Len() != kParticipants || warm->Item(0).toInt() != kResults) die("results not calculated");
    }
    engine::enginetest::TestEvent event{{.eventDate = ""}};
    PartIDList pids;
};

Event& event() { return bench::support::BuiltOnce<Event>(); }

template <class Get>
void run(benchmark::State& state, Get&& get) {
    auto& e = event();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto values = get(e);
        if (!values || values->Len() != kParticipants) die("wrong length");
        benchmark::DoNotOptimize(values);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticipants);
}

std::vector<std::int64_t> ids(Event& e, std::int64_t from, std::int64_t to) {
    auto r = e.event.E().Results->Definitions().GetIDsFromTo(from, to);
    if (!r) die("ids");
    return *r;
}

void BM_TCount(benchmark::State& state) {
    auto f = event().event.Field("TCount(1;999999)");
    run(state, [&](Event& e) { return f->GetValueMulti(e.pids, nullptr); });
}
BENCHMARK(BM_TCount)->Unit(benchmark::kMillisecond);

void BM_HandCount(benchmark::State& state) {
    run(state, [](Event& e) {
        const auto times = e.event.E().Results->GetTimesExt(e.pids, ids(e, 1, 999999), false, nullptr);
        auto out = lists::NewIntList(kParticipants);
        for (const auto& column : times)
            for (std::size_t i = 0; i < column.size(); ++i) out->Values()[i] += column[i] ? 1 : 0;
        return out;
    });
}
BENCHMARK(BM_HandCount)->Unit(benchmark::kMillisecond);

void BM_TAvgBest3(benchmark::State& state) {
    auto f = event().event.Field("TAvg(1;50;1;3)");
    run(state, [&](Event& e) { return f->GetValueMulti(e.pids, nullptr); });
}
BENCHMARK(BM_TAvgBest3)->Unit(benchmark::kMillisecond);

void BM_HandAvgBest3(benchmark::State& state) {
    run(state, [](Event& e) {
        const auto times = e.event.E().Results->GetTimesExt(e.pids, ids(e, 1, 50), false, nullptr);
        auto out = lists::NewVariantList(kParticipants);
        std::array<std::int64_t, kResults> row{};
        for (std::size_t i = 0; i < e.pids.size(); ++i) {
            std::size_t n = 0;
            for (const auto& column : times)
                if (column[i]) row[n++] = column[i]->DecimalTime.Raw();
            const std::size_t best = std::min<std::size_t>(3, n);
            std::partial_sort(row.begin(), row.begin() + best, row.begin() + n);
            std::int64_t sum = 0;
            for (std::size_t k = 0; k < best; ++k) sum += row[k];
            if (best > 0)
                out->Values()[i] =
                    eventmodel::variant::RDecimal(Decimal::FromRaw(sum / static_cast<std::int64_t>(best)));
        }
        return out;
    });
}
BENCHMARK(BM_HandAvgBest3)->Unit(benchmark::kMillisecond);

// The ten results of "TTMin(5;10;...;50)".
const std::string kTen = "TTMin(5;10;15;20;25;30;35;40;45;50)";

void BM_TTMin10(benchmark::State& state) {
    auto f = event().event.Field(kTen);
    run(state, [&](Event& e) { return f->GetValueMulti(e.pids, nullptr); });
}
BENCHMARK(BM_TTMin10)->Unit(benchmark::kMillisecond);

void BM_HandTTMin10(benchmark::State& state) {
    run(state, [](Event& e) {
        std::vector<std::vector<std::int64_t>> ids;
        for (std::int64_t k = 5; k <= 50; k += 5) ids.emplace_back(e.pids.size(), k);
        const auto times = e.event.E().Results->GetTimesExt2(e.pids, ids, false, nullptr);
        auto out = lists::NewVariantList(kParticipants);
        for (std::size_t i = 0; i < e.pids.size(); ++i) {
            const engine::times::Time* best = nullptr;
            for (const auto& column : times)
                if (column[i] && (!best || column[i]->DecimalTime < best->DecimalTime)) best = &*column[i];
            if (best) out->Values()[i] = eventmodel::variant::RDecimal(best->DecimalTime);
        }
        return out;
    });
}
BENCHMARK(BM_HandTTMin10)->Unit(benchmark::kMillisecond);

// Counts the results a call asks for.
class Counting final : public engine::fields::functions::internal::ResultsReader {
public:
    explicit Counting(engine::results::Results& r) : real_(r) {}
    lib::log::errors::Result<std::vector<std::int64_t>> IDsFromTo(std::int64_t from, std::int64_t to) override {
        return real_.IDsFromTo(from, to);
    }
    std::vector<engine::results::TimeRecords> TimesExt(const PartIDList& p, const std::vector<std::int64_t>& ids,
                                                       bool format,
                                                       qelserver::events::memdb::gen::GetValueEnv* env) override {
        requested += static_cast<std::int64_t>(ids.size());
        return real_.TimesExt(p, ids, format, env);
    }
    engine::results::TimeRecords Times(const PartIDList& p, const std::vector<std::int64_t>& ids, bool format,
                                       qelserver::events::memdb::gen::GetValueEnv* env) override {
        ++requested;
        return real_.Times(p, ids, format, env);
    }
    std::vector<engine::results::TimeRecords> TimesExt2(const PartIDList& p,
                                                        const std::vector<std::vector<std::int64_t>>& ids, bool format,
                                                        qelserver::events::memdb::gen::GetValueEnv* env) override {
        requested += static_cast<std::int64_t>(ids.size());
        return real_.TimesExt2(p, ids, format, env);
    }
    lists::StringListPtr Names(const lists::IntList& ids) override { return real_.Names(ids); }
    const qelserver::events::memdb::gen::LogAugmentor& Log() const override { return real_.Log(); }
    std::int64_t requested = 0;

private:
    engine::fields::functions::internal::PartReader real_;
};

void BM_TFirst(benchmark::State& state) {
    auto& e = event();
    auto f = e.event.Field("TFirst(1;999999)");
    run(state, [&](Event& ev) { return f->GetValueMulti(ev.pids, nullptr); });
    namespace fi = engine::fields::functions;
    Counting counting(*e.event.E().Results);
    fi::internal::EvalRangePick<fi::internal::FirstRule, fi::internal::Returns::kTime>(
        counting, e.pids, fi::FieldParams({e.event.Field("1"), e.event.Field("999999")}), nullptr);
    state.counters["requests"] = double(counting.requested);
}
BENCHMARK(BM_TFirst)->Unit(benchmark::kMillisecond);

}  // namespace
