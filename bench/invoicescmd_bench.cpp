// Invoice commands: the preview of 10,000 participants, each its own receiver with two fee lines and
// no earlier invoice, so that the preview builds 10,000 invoices with their numbers and details.
//
// BM_InvoicePreview runs Preview over all participants; BM_ReceiverColumns beside it is the one
// evaluation of the same 13 receiver expressions that Preview makes. Goal: within 3x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/command/invoices/invoices.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"

namespace {

namespace command = qelserver::events::command;
using eventmodel::decimal::FromInt;

constexpr std::int64_t kParticipants = 10'000;

void fail(const char* what) {
    std::fprintf(stderr, "invoicescmd_bench: %s\n", what);
    std::abort();
}

eventmodel::EntryFee fee(std::int64_t id, std::string name, std::int64_t amount) {
    eventmodel::EntryFee f{.ID = id, .Name = std::move(name), .Fee = FromInt(amount)};
    f.DateStart = eventmodel::date::New(1900, 1, 1), f.DateEnd = eventmodel::date::New(2100, 1, 1);
    f.RegStart = eventmodel::date::ZeroDate, f.RegEnd = eventmodel::date::New(2100, 1, 1);
    f.Tax = eventmodel::decimal::FromString("0.19").value(), f.OrderPos = id;
    return f;
}

struct Fixture {
    Fixture() {
        event.SetSetting("EventCurrency", eventmodel::variant::RString("EUR"));
        event.AddContest(1, "10 km");
        event.AddParticipants(kParticipants, 1, 1);
        if (!event.E().EntryFees->InsertChange({fee(1, "Entry", 30), fee(2, "Insurance", 3)})) fail("entry fees");
        settings.NumberScheme = "R-2025-00001";
        settings.ReceiverFieldCompany = "[Club]";
        settings.ReceiverFieldName = "[Bib]";
        settings.ReceiverFieldAddressLine1 = "[Street]";
        settings.ReceiverFieldAddressLine2 = "[Comment]";
        settings.ReceiverFieldCity = "[City]";
        settings.ReceiverFieldZIP = "[ZIP]";
        settings.ReceiverFieldState = "[State2]";
        settings.ReceiverFieldCountry = "[ForeignID]";
        settings.ReceiverFieldTaxID = "[License]";
        settings.ReceiverFieldVATID = "[RegNo]";
        settings.ReceiverFieldReference = "[Email]";
        settings.ReceiverMergeField = "[Firstname]";
        expressions = command::invoices::ReceiverExpressions(settings);
        auto first = invoices.Preview("", settings);  // parses every expression once before timing
        if (!first || first->size() != std::size_t(kParticipants)) fail("Preview");
    }
    qelserver::events::engine::enginetest::TestEvent event;
    command::jobsync::NoTransaction transaction;
    command::jobsync::Sync sync{transaction, [](const auto&, bool) {}};
    command::invoices::Invoices invoices{event.E(), sync};
    command::invoices::Settings settings;
    std::vector<std::string> expressions;
};

Fixture& fixture() { return bench::support::BuiltOnce<Fixture>(); }

void BM_InvoicePreview(benchmark::State& state) {
    Fixture& f = fixture();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto list = f.invoices.Preview("", f.settings);
        if (!list || list->size() != std::size_t(kParticipants)) fail("Preview");
        benchmark::DoNotOptimize(&*list);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
}
BENCHMARK(BM_InvoicePreview)->Unit(benchmark::kMillisecond);

void BM_ReceiverColumns(benchmark::State& state) {
    Fixture& f = fixture();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        const auto pids = f.event.E().PartIDs().AllPIDs();
        auto env = qelserver::events::memdb::gen::NewGetValueEnv();
        auto columns =
            qelserver::events::engine::fields::MultiEvalArray(*f.event.E().Fields, pids, f.expressions, {}, env.get());
        if (columns.size() != f.expressions.size()) fail("MultiEvalArray");
        benchmark::DoNotOptimize(columns.data());
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
}
BENCHMARK(BM_ReceiverColumns)->Unit(benchmark::kMillisecond);

}  // namespace
