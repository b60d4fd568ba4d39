// Entry fees over a whole event.
//
// An event of 10,000 participants in 6 contests with 20 fee rules: 12 of single contests in two
// registration periods, 5 with filters for every contest, 2 multiplying rules and a processing fee;
// one participant in ten gives a voucher (fixed or percentage). BM_EntryFee calculates everyone's fee
// once; BM_FilterLoop beside it only evaluates those five filters with GetValue, participant by
// participant, which is the work the calculation cannot avoid. Goal: BM_EntryFee within 1.5x.
//
// BM_MatrixList reads a statistics list of 6 filters x 20 rows x 6 columns of matrix cells after a new
// change counter; BM_MatrixBuild builds the 6 matrices directly. Goal: the list costs one build per
// filter, so the two stay close.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace engine = qelserver::events::engine;
namespace date = eventmodel::date;
using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;
using qelserver::events::memdb::gen::PartIDList;

constexpr int kParticipants = 10'000;
constexpr int kContests = 6;

struct Filter {
    const char* field;
    const char* op;
    const char* value;
};
const Filter kFilters[] = {{"Bib", ">=", "5000"},
                           {"Sex", "=", "f"},
                           {"Lastname", "<>", ""},
                           {"[Bib]>100", "=", "true"},
                           {"Contest", "in", "1;3-4"}};

eventmodel::EntryFee rule(Decimal fee, std::int64_t contest) {
    eventmodel::EntryFee r{.Name = "Fee", .Contest = contest, .Fee = fee};
    r.DateStart = date::New(1900, 1, 1), r.DateEnd = date::New(2100, 1, 1);
    r.RegStart = date::New(2024, 1, 1), r.RegEnd = date::New(2024, 12, 31);
    return r;
}

void fail(const char* what) {
    std::fprintf(stderr, "entryfees_bench: %s\n", what);
    std::abort();
}

struct Event {
    Event() {
        bench::support::KeepFreedMemory();
        for (int c = 1; c <= kContests; ++c) event.AddContest(c, "Contest " + std::to_string(c));
        std::vector<eventmodel::EntryFee> rules;
        for (int c = 1; c <= kContests; ++c) {
            auto early = rule(FromInt(20 + c), c);
            early.RegEnd = date::New(2024, 3, 31);
            auto late = rule(FromInt(30 + c), c);
            late.RegStart = date::New(2024, 4, 1);
            rules.push_back(early);
            rules.push_back(late);
        }
        for (const auto& f : kFilters) {
            auto r = rule(FromInt(5), 0);
            r.Field = f.field, r.Operator = f.op, r.Value = f.value, r.Category = "extra";
            rules.push_back(r);
        }
        for (std::int64_t raw : {1000, 500}) {
            auto r = rule(Decimal::FromRaw(raw), 0);
            r.IsMultiplicator = true, r.OrderPos = 100 + raw;
            rules.push_back(r);
        }
        auto processing = rule(Decimal::FromRaw(15000), -1);
        processing.Tax = Decimal::FromRaw(1900);
        rules.push_back(processing);
        if (!event.E().EntryFees->InsertChange(rules)) fail("rules");
        if (!event.E().Vouchers->InsertChange({{.Code = "FIVE", .Amount = FromInt(5)},
                                               {.Code = "TEN",
                                                .Type = eventmodel::VoucherType::kPercent,
                                                .Amount = FromInt(10),
                                                .Category = "extra"}})) {
            fail("vouchers");
        }
        event.E().StartDBTransaction();
        for (int i = 0; i < kParticipants; ++i) {
            event.AddParticipant(i + 1, i % kContests + 1, [&](eventmodel::Participant& p) {
                p.Lastname = i % 7 ? "Lastname" + std::to_string(i % 977) : "";
                p.Sex = i % 2 ? "f" : "m";
                p.Created = eventmodel::DateTime(date::New(2024, 1 + i % 12, 1 + i % 28).UTC(), false);
                if (i % 10 == 0) p.Voucher = i % 20 ? "five" : "ten";
            });
        }
        event.E().CommitDBTransaction();
        pids = event.All();
        for (const auto& f : kFilters) filters.push_back(event.Field(f.field));
    }
    engine::enginetest::TestEvent event{{.standIns = false, .eventDate = ""}};
    PartIDList pids;
    std::vector<engine::fields::FieldPtr> filters;
};

Event& event() {
    static Event* e = new Event();  // kept to the end of the process
    return *e;
}

void BM_EntryFee(benchmark::State& state) {
    auto& e = event();
    auto& fees = *e.event.E().EntryFees;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(fees.CalculateFees(e.pids, false, nullptr));
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * std::int64_t(e.pids.size()));
}

void BM_FilterLoop(benchmark::State& state) {
    auto& e = event();
    auto env = qelserver::events::memdb::gen::NewGetValueEnv();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        for (const auto& f : e.filters) {
            for (const auto pid : e.pids) benchmark::DoNotOptimize(f->GetValue(pid, env.get()));
        }
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * std::int64_t(e.pids.size()));
}

void BM_MatrixList(benchmark::State& state) {
    auto& e = event();
    auto& fees = *e.event.E().EntryFees;
    for (auto _ : state) {
        e.event.E().ModJobIDs->IncModJobID(false);
        for (int c = 1; c <= kContests; ++c) {
            const std::string filter = "[Contest]=" + std::to_string(c);
            for (std::int64_t row = 0; row < 20; ++row) {
                for (int column = 1; column <= 6; ++column) {
                    benchmark::DoNotOptimize(fees.EntryFeeMatrixValue(filter, row, FromInt(column), nullptr));
                }
            }
        }
    }
}

void BM_MatrixBuild(benchmark::State& state) {
    auto& e = event();
    auto& fees = *e.event.E().EntryFees;
    for (auto _ : state) {
        for (int c = 1; c <= kContests; ++c) {
            const auto chosen = e.event.Field("[Contest]=" + std::to_string(c))->Filter(e.pids, nullptr);
            benchmark::DoNotOptimize(fees.GetEntryFeeMatrix(chosen, nullptr));
        }
    }
}

BENCHMARK(BM_EntryFee)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixBuild)->Unit(benchmark::kMillisecond);

}  // namespace
