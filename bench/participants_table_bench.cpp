// The participants and history tables: loading 100,000 participants, and 10,000 history entries
// written in one transaction.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/support/process.h"
#include "eventmodel/participant.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace {

using qelserver::database::sqlite::Result;
using qelserver::database::sqlite::SQLite;

constexpr int kParticipants = bench::support::Brief(100'000, 10'000);
constexpr int kHistoryEntries = 10'000;

std::string benchPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()) + ".qel"))
        .string();
}

// A new open event file with `n` participants whose text, date and time columns are all set.
void fillParticipants(SQLite& store, int n) {
    auto r = store.InLevel([&]() -> Result<void> {
        eventmodel::Participant p;
        p.Firstname = "Firstname", p.City = "Köln", p.Club = "Sportverein", p.Email = "someone@example.org";
        p.DateOfBirth = eventmodel::date::New(1980, 5, 17);
        p.Created = eventmodel::datetime::Now(true);
        p.Modified = p.Created;
        for (int i = 1; i <= n; ++i) {
            p.Bib = i, p.Lastname = "Lastname" + std::to_string(i), p.Contest = i % 7;
            p.PaidEntryFee = eventmodel::decimal::Decimal::FromRaw(i * 100);
            if (auto id = store.ParticipantCreateOrUpdate(p); !id) return std::unexpected(id.error());
        }
        return {};
    });
    if (!r) std::abort();
}

void openNew(const std::string& path, std::optional<SQLite>& store) {
    std::filesystem::remove(path);
    if (!SQLite(path).Create()) std::abort();
    store.emplace(path);
    if (!store->Open()) std::abort();
}

void BM_ParticipantsLoad(benchmark::State& state) {
    const std::string path = benchPath("participants-load");
    std::optional<SQLite> store;
    openNew(path, store);
    fillParticipants(*store, kParticipants);
    for (auto _ : state) {
        auto all = store->ParticipantsLoad();
        if (!all || all->size() != std::size_t(kParticipants)) std::abort();
        benchmark::DoNotOptimize(all->back()->Lastname.data());
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
    store.reset();
    std::filesystem::remove(path);
}
BENCHMARK(BM_ParticipantsLoad)->Unit(benchmark::kMillisecond);

void BM_ParticipantsLoadBasics(benchmark::State& state) {
    const std::string path = benchPath("participants-basics");
    std::optional<SQLite> store;
    openNew(path, store);
    fillParticipants(*store, kParticipants);
    for (auto _ : state) {
        auto all = store->ParticipantsLoadBasics();
        if (!all || all->size() != std::size_t(kParticipants)) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
    store.reset();
    std::filesystem::remove(path);
}
BENCHMARK(BM_ParticipantsLoadBasics)->Unit(benchmark::kMillisecond);

// 10,000 changes of 1,000 participants, each a HistoryCreate, inside one outermost transaction.
void BM_HistoryCreateInOneTransaction(benchmark::State& state) {
    const std::string path = benchPath("history-create");
    std::optional<SQLite> store;
    openNew(path, store);
    fillParticipants(*store, 1000);
    qelserver::database::dbmodel::History h;
    h.OldValue = "old value", h.NewValue = "new value", h.User = "timer", h.Application = "web";
    h.Timestamp = eventmodel::datetime::Now(true);
    for (auto _ : state) {
        auto r = store->InLevel([&]() -> Result<void> {
            for (int i = 0; i < kHistoryEntries; ++i) {
                h.PID = 1 + i % 1000, h.Field = i % 50;
                if (auto c = store->HistoryCreate(h); !c) return c;
            }
            return {};
        });
        if (!r) std::abort();
        state.PauseTiming();
        if (!store->HistoryDeleteAll()) std::abort();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kHistoryEntries);
    store.reset();
    std::filesystem::remove(path);
}
BENCHMARK(BM_HistoryCreateInOneTransaction)->Unit(benchmark::kMillisecond);

}  // namespace
