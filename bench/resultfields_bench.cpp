// Result fields over an event of 100,000 participants with a stored time each in result 5.
//
// BM_FieldT5 and BM_FieldTime5Text evaluate "T5" and "Time5.Text" as the registry hands them out
// (in their re-parsing containers) for all handles; BM_CalculatorDecimal and BM_CalculatorTimeText
// beside them call the result calculator's getters on the same handles. Goal: within 1.2x.
// BM_ColdParse/<form> makes the field of each number form in the family itself, past the registry's
// cache. Goal: under 5 us each.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bench/support/allocs.h"
#include "bench/support/columns.h"
#include "bench/support/process.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace engine = qelserver::events::engine;
using eventmodel::decimal::Decimal;

constexpr std::int64_t kParticipants = bench::support::Brief(100'000, 10'000);

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "resultfields_bench: %s\n", what);
    std::abort();
}

struct Event {
    Event() {
        bench::support::KeepFreedMemory();
        ev.AddContest(1, "10 km", "h:mm:ss");
        ev.AddResult(5, "Finish");
        pids = ev.AddParticipants(kParticipants, 1);
        ev.E().StartDBTransaction();
        for (std::size_t i = 0; i < pids.size(); ++i) {
            ev.SetTime(pids[i], 5, Decimal::FromRaw(36'000'000 + std::int64_t(i) * 10));
        }
        ev.E().CommitDBTransaction();
        ev.Solve();
        calc = ev.E().Results->GetCalculator(5);
        if (!calc) die("no calculator");
        if (calc->GetCount(pids, nullptr) != kParticipants) die("a participant without time");
    }
    engine::enginetest::TestEvent ev;
    engine::enginetest::PartIDList pids;
    engine::results::ResultPtr calc;
};

Event& event() {
    // Kept to the end of the process: the statics it uses outlive it then.
    static Event* e = new Event();
    return *e;
}

template <class Get>
void run(benchmark::State& state, Get&& get) {
    auto& e = event();
    bench::support::RunColumns(state, kParticipants, [&] { return get(e); });
}

void BM_FieldT5(benchmark::State& state) {
    auto f = event().ev.Field("T5");
    run(state, [&](Event& e) { return f->GetValueMulti(e.pids, nullptr); });
}
BENCHMARK(BM_FieldT5)->Unit(benchmark::kMillisecond);

void BM_CalculatorDecimal(benchmark::State& state) {
    run(state, [](Event& e) { return e.calc->GetValueMultiDecimal(e.pids, nullptr); });
}
BENCHMARK(BM_CalculatorDecimal)->Unit(benchmark::kMillisecond);

void BM_FieldTime5Text(benchmark::State& state) {
    auto f = event().ev.Field("Time5.Text");
    run(state, [&](Event& e) { return f->GetValueMulti(e.pids, nullptr); });
}
BENCHMARK(BM_FieldTime5Text)->Unit(benchmark::kMillisecond);

void BM_CalculatorTimeText(benchmark::State& state) {
    run(state, [](Event& e) { return e.calc->GetValueMultiTimeText(e.pids, nullptr); });
}
BENCHMARK(BM_CalculatorTimeText)->Unit(benchmark::kMillisecond);

constexpr std::array<std::string_view, 10> kForms{"TimeSet5",      "TimeText5",   "DecimalTime5", "RoundedTime5",
                                                  "TimeInfo5",     "Time5",       "T5",           "TR5",
                                                  "Time5.Decimal", "Time.Decimal"};

void BM_ColdParse(benchmark::State& state) {
    const auto& family = *event().ev.E().ResultFields;
    const std::string_view form = kForms[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string(form));
    for (auto _ : state) {
        auto f = family.GetField(form, engine::fields::IsFieldMode::kBuiltIn, nullptr);
        if (!f) die("form not recognised");
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_ColdParse)->DenseRange(0, kForms.size() - 1)->Unit(benchmark::kMicrosecond);

}  // namespace
