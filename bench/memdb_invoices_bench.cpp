// The invoice store's GetWithDetails over 10,000 invoices of three items each, beside calling the line
// and tax arithmetic (BuildItems, ComputeSums) directly on the same items, and beside making the same
// result records from plain vectors; and the first list after a change, beside the change alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "eventmodel/invoice/invoice.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/invoices/invoices.h"

namespace {

namespace inv = eventmodel::invoice;
using inv::Decimal;

constexpr int kInvoices = 10'000;

inv::Invoice invoiceOf(int i) {
    inv::Invoice in;
    in.Number = "R-" + std::to_string(100000 + i);
    in.Date = eventmodel::date::New(2026, 5, 1);
    in.PID = i + 1;
    in.Receiver.Name = "Runner " + std::to_string(i);
    in.Receiver.City = "Bonn";
    in.Issuer.Company = "Event GmbH";
    in.Currency = "EUR";
    return in;
}

std::vector<inv::SourceItem> itemsOf(int i) {
    const Decimal rate = Decimal::FromRaw(1900);
    return {
        {.PID = i + 1, .EntryFeeID = 1, .EntryFeeName = "10 km", .Amount = Decimal::FromRaw(300000), .TaxRate = rate},
        {.PID = i + 1, .EntryFeeID = 2, .EntryFeeName = "Shirt", .Amount = Decimal::FromRaw(150000), .TaxRate = rate},
        {.PID = i + 1,
         .EntryFeeID = 3,
         .EntryFeeName = "Processing",
         .Amount = Decimal::FromRaw(15000),
         .TaxRate = rate,
         .IsProcessingFee = true}};
}

// One event file with the invoices, open for the whole run.
struct Event {
    Event() {
        bench::support::KeepFreedMemory();  // results run on reused memory, as in a long-running server
        if (!qelserver::database::sqlite::SQLite(path).Create()) std::abort();
        if (!store.Open()) std::abort();
        if (!store.StartTransaction()) std::abort();
        for (int i = 0; i < kInvoices; ++i) {
            if (!invoices.Add(invoiceOf(i), itemsOf(i))) std::abort();
        }
        if (!store.CommitTransaction()) std::abort();
    }
    ~Event() {
        (void)store.Close();
        std::filesystem::remove(path);
    }
    std::string path =
        (std::filesystem::temp_directory_path() / ("memdb-invoices-bench-" + std::to_string(::getpid()) + ".qel"))
            .string();
    qelserver::database::sqlite::SQLite store{path};
    qelserver::events::memdb::gen::LogAugmentor aug;
    qelserver::events::memdb::invoices::Invoices invoices{store, aug};
};

Event& event() {
    static Event e;
    return e;
}

void BM_InvoicesGetWithDetails(benchmark::State& state) {
    auto& invoices = event().invoices;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto all = invoices.GetWithDetails(nullptr);
        if (!all || all->size() != kInvoices) std::abort();
        benchmark::DoNotOptimize(all->data());
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kInvoices);
}
BENCHMARK(BM_InvoicesGetWithDetails)->Unit(benchmark::kMillisecond);

// A list right after a change of both maps (an invoice added and deleted again), which rebuilds the
// store's list layouts, beside the change alone.
void changeThenList(benchmark::State& state, bool list) {
    auto& invoices = event().invoices;
    for (auto _ : state) {
        auto id = invoices.Add(invoiceOf(kInvoices), itemsOf(kInvoices));
        if (!id || !invoices.Delete(std::vector<std::int64_t>{*id})) std::abort();
        if (list) {
            auto all = invoices.GetWithDetails(nullptr);
            if (!all || all->size() != kInvoices) std::abort();
            benchmark::DoNotOptimize(all->data());
        }
    }
}
void BM_InvoicesChangeThenGetWithDetails(benchmark::State& state) { changeThenList(state, true); }
BENCHMARK(BM_InvoicesChangeThenGetWithDetails)->Unit(benchmark::kMillisecond);
void BM_InvoicesChange(benchmark::State& state) { changeThenList(state, false); }
BENCHMARK(BM_InvoicesChange)->Unit(benchmark::kMillisecond);

// The arithmetic alone on the stored items of the same invoices.
void BM_InvoiceArithmeticDirect(benchmark::State& state) {
    auto& invoices = event().invoices;
    std::vector<std::vector<inv::SourceItem>> items;
    auto all = invoices.GetWithDetails(nullptr);
    if (!all) std::abort();
    for (const auto& d : *all) items.push_back(*d->SourceItems);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        for (const auto& src : items) {
            inv::WithDetails d;
            d.Items = inv::BuildItems(src);
            d.ComputeSums();
            benchmark::DoNotOptimize(d.GrossSum);
        }
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kInvoices);
}
BENCHMARK(BM_InvoiceArithmeticDirect)->Unit(benchmark::kMillisecond);

// The whole records of GetWithDetails (the shared invoice, a copy of its items, the lines and sums) made
// from records held in plain vectors: what making the results costs without the store, as the first list
// after a change pays it.
void BM_InvoiceWithDetailsDirect(benchmark::State& state) {
    auto& invoices = event().invoices;
    std::vector<std::shared_ptr<const inv::Invoice>> heads;
    std::vector<std::vector<inv::SourceItem>> items;
    {
        auto all = invoices.GetWithDetails(nullptr);
        if (!all) std::abort();
        // One owner for all, as the store's lists share theirs.
        auto owner = std::make_shared<std::vector<inv::Invoice>>();
        for (const auto& d : *all) owner->push_back(*d->Invoice), items.push_back(*d->SourceItems);
        for (const auto& i : *owner) heads.emplace_back(owner, &i);
    }
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        std::vector<inv::WithDetails> out;
        out.reserve(heads.size());
        for (std::size_t i = 0; i < heads.size(); ++i) out.push_back(inv::InvoiceWithDetails(heads[i], items[i]));
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kInvoices);
}
BENCHMARK(BM_InvoiceWithDetailsDirect)->Unit(benchmark::kMillisecond);

}  // namespace
