// History commands: reading the history of one contest's participants.
//
// The event holds 60,000 participants (50,000 in contest 1, 10,000 in contest 2) and 1,000,000 history
// rows spread evenly over them (last names, flag bits, result times and bibs). BM_HistoryGet asks Get
// for the rows of contest 1, ordered by ID: the participant filter, the query with 50,000 participant
// IDs, and every row made an entry (field name, typed values, current bib, the event's zone).
// BM_HandHistoryQuery beside it runs the same query on the same file with the sqlite3 C API and
// copies the same rows into plain records. Goal: within 2x.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/command/history/history.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

namespace {

namespace command = qelserver::events::command;

constexpr std::int64_t kChosen = bench::support::Brief(50'000, 5'000);
constexpr std::int64_t kOthers = bench::support::Brief(10'000, 1'000);
constexpr std::int64_t kRows = bench::support::Brief(1'000'000, 100'000);
constexpr std::int64_t kRowsChosen = kRows * kChosen / (kChosen + kOthers);

void fail(const char* what) {
    std::fprintf(stderr, "history_bench: %s\n", what);
    std::abort();
}

struct Fixture {
    Fixture() {
        event.SetSetting("EventTimeZone", eventmodel::variant::RString("Europe/Berlin"));
        event.AddContest(1, "10 km");
        event.AddContest(2, "5 km");
        event.AddParticipants(kChosen, 1, 1);
        event.AddParticipants(kOthers, 2, kChosen + 1);
        auto* db = dynamic_cast<qelserver::database::sqlite::SQLite*>(&event.E().Tables().DB());
        if (!db) fail("database");
        // One row through the store gives the stored time stamp's form; the others copy it.
        if (!event.E().History().Add(1, 3, eventmodel::variant::RString("A"), eventmodel::variant::RString("B"), "u",
                                     "bench"))
            fail("first row");
        const std::string fill =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows - 1) +
            ") INSERT INTO history (PID, Timestamp, Field, OldValue, NewValue, User, Application) "
            "SELECT i % " +
            std::to_string(kChosen + kOthers) +
            " + 1, (SELECT Timestamp FROM history LIMIT 1), "
            "CASE i % 4 WHEN 0 THEN 3 WHEN 1 THEN 44 WHEN 2 THEN -5 ELSE 41 END, "
            "CASE i % 4 WHEN 0 THEN 'Old' || i WHEN 1 THEN '0' WHEN 2 THEN '3600.5' ELSE '7' END, "
            "CASE i % 4 WHEN 0 THEN 'New' || i WHEN 1 THEN '4' WHEN 2 THEN '3601.25' ELSE '8' END, "
            "'user', 'bench' FROM n";
        if (!db->Exec(fill)) fail("rows");
        filter.Participant.Contest = std::vector<std::int64_t>{1};

        // The same rows for the hand-written query: the participant IDs of contest 1.
        handSQL = "SELECT ID, PID, Timestamp, Field, OldValue, NewValue, User, Application FROM history WHERE PID IN (";
        for (std::int64_t id = 1; id <= kChosen; ++id) handSQL += (id == 1 ? "" : ",") + std::to_string(id);
        handSQL += ") ORDER BY ID";
        if (sqlite3_open_v2(event.Path().c_str(), &hand, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail("open");
        // As the store's connection: the sort by ID stays in memory.
        if (sqlite3_exec(hand, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK) fail("pragma");
    }
    qelserver::events::engine::enginetest::TestEvent event;
    command::jobsync::NoTransaction transaction;
    command::jobsync::Sync sync{transaction, [](const auto&, bool) {}};
    command::history::History history{event.E(), sync};
    eventmodel::HistoryFilter filter;
    std::string handSQL;
    sqlite3* hand = nullptr;
};

Fixture& fixture() { return bench::support::BuiltOnce<Fixture>(); }

void BM_HistoryGet(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto entries = f.history.Get(&f.filter, 0, 0, "ID");
        if (!entries) fail(entries.error().Text().c_str());
        if (static_cast<std::int64_t>(entries->size()) < kRowsChosen) fail("rows of contest 1");
        benchmark::DoNotOptimize(entries->data());
    }
    state.SetItemsProcessed(state.iterations() * kRowsChosen);
}
BENCHMARK(BM_HistoryGet)->Unit(benchmark::kMillisecond);

struct HandRow {
    std::int64_t ID = 0, PID = 0, Field = 0;
    std::string Timestamp, OldValue, NewValue, User, Application;
};

void BM_HandHistoryQuery(benchmark::State& state) {
    Fixture& f = fixture();
    auto text = [](sqlite3_stmt* st, int col) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
    };
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(f.hand, f.handSQL.c_str(), static_cast<int>(f.handSQL.size()), &st, nullptr) !=
            SQLITE_OK)
            fail("prepare");
        std::vector<HandRow> rows;
        while (sqlite3_step(st) == SQLITE_ROW) {
            HandRow& r = rows.emplace_back();
            r.ID = sqlite3_column_int64(st, 0);
            r.PID = sqlite3_column_int64(st, 1);
            r.Timestamp = text(st, 2);
            r.Field = sqlite3_column_int64(st, 3);
            r.OldValue = text(st, 4);
            r.NewValue = text(st, 5);
            r.User = text(st, 6);
            r.Application = text(st, 7);
        }
        sqlite3_finalize(st);
        if (static_cast<std::int64_t>(rows.size()) < kRowsChosen) fail("hand rows");
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kRowsChosen);
}
BENCHMARK(BM_HandHistoryQuery)->Unit(benchmark::kMillisecond);

}  // namespace
