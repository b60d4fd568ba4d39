// Adding passings beside bare sqlite3 inserts of the same rows, in one run on one event file: 10,000
// participants and 1,000,000 stored raw-data rows. A third of the passings carry a bib, a third a chip
// the chip file names, a third a chip held in Transponder1 (found through its value index); every
// passing goes to "Finish" (type 2: always the first result, so repeated runs stay the same size),
// with and without three return fields. Each batch is one write job whose hook does the engine's work
// of the end of a write (dependency solve, change counters, queued triggers and webhooks).
//
// The bare side writes, per batch in one transaction, the raw-data row and the time row (insert or
// replace, as the store writes times) of every passing with the C API, prepared statements and the
// store's connection settings. The goal is BM_TimesAdd/500/0 at least half the rate (items per second)
// of BM_BareRawDataAndTimeInserts/500.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/baresqlite.h"
#include "bench/support/process.h"
#include "eventmodel/record/record.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/command/grouptimes/grouptimes.h"
#include "qelserver/pkg/events/command/times/times.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace command = qelserver::events::command;
namespace engine = qelserver::events::engine;
using eventmodel::PassingToProcess;
using eventmodel::decimal::Decimal;

constexpr int kParticipants = 10'000;
constexpr int kStoredRawData = bench::support::Brief(1'000'000, 50'000);

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "times_add_bench: %s\n", what);
    std::abort();
}

constexpr const char* kTimeInsert =
    "INSERT OR REPLACE INTO times (PID, ResultID, DecimalTime, InfoText) VALUES (?,?,?,?)";

// Binds the raw-data row of a passing of the participant with that stored ID.
void bindRawData(sqlite3_stmt* st, const PassingToProcess& p, std::int64_t pid, std::int64_t result,
                 const std::string& received, const std::string& utc) {
    bench::support::BindRawDataRow(st, p.TimingPoint, pid, p.Time.Raw(), p.Passing, result, false, received, utc);
}

// Passing g: participant g % 10000 + 1 by bib, by a chip-file chip or by a Transponder1 chip; times rise.
void makePassing(std::int64_t g, PassingToProcess& p) {
    const std::int64_t n = g % kParticipants + 1;
    p = {};
    p.TimingPoint = "Finish";
    p.Time = Decimal::FromRaw(360'000'000 + g * 1000);
    p.Passing.DeviceID = "D-1";
    p.Passing.Hits = 9;
    p.Passing.RSSI = -70;
    p.Passing.PassingNo = g;
    switch (n % 3) {
        case 0:
            p.Bib = n;
            break;
        case 1:
            p.Passing.Transponder = "C" + std::to_string(n);
            break;
        default:
            p.Passing.Transponder = "T" + std::to_string(n);
            break;
    }
}

// The event, built once for the whole run.
struct Event {
    Event() {
        bench::support::LogFrom(lib::log::Level::Error);
        auto& e = ev.E();
        ev.AddContest(1, "10 km");
        ev.AddTimingPoint("Finish", eventmodel::timing_point::kFirstResult);
        ev.AddResult(1, "Finish", "", "Finish");
        e.StartDBTransaction();
        std::string chips;
        for (int n = 1; n <= kParticipants; ++n) {
            ev.AddParticipant(n, 1, [&](eventmodel::Participant& p) {
                p.Lastname = "Runner" + std::to_string(n);
                if (n % 3 == 2) p.Transponder1 = "T" + std::to_string(n);
            });
            if (n % 3 == 1) chips += "C" + std::to_string(n) + ";" + std::to_string(n) + "\r\n";
        }
        e.CommitDBTransaction();
        if (!e.Chipfile->Set(chips)) die("chip file");

        bench::support::BareSQLite bare(ev.Path());
        sqlite3_stmt* st = bare.Prepare(bench::support::kBareRawDataInsert);
        PassingToProcess p;
        const std::string stamp = eventmodel::record::FormatRFC3339(eventmodel::record::Timestamp::Now());
        bare.Exec("BEGIN IMMEDIATE");
        for (std::int64_t i = 0; i < kStoredRawData; ++i) {
            makePassing(i, p);
            bindRawData(st, p, i % kParticipants + 1, 1, stamp, stamp);
            bare.Step(st);
        }
        bare.Exec("COMMIT");
        sqlite3_finalize(st);
        e.RawData->FillCache();
        next = kStoredRawData;
    }

    engine::enginetest::TestEvent ev;
    // The end of every write job, as the command layer does it.
    struct Transaction final : command::jobsync::Transaction {
        explicit Transaction(engine::Engine& e) : e(e) {}
        void Join() override { e.StartDBTransaction(); }
        void Leave() override { e.CommitDBTransaction(); }
        engine::Engine& e;
    } tx{ev.E()};
    command::jobsync::Sync sync{tx, [this](const lib::qelbase::job::QELJob&, bool settings) {
                                    auto& e = ev.E();
                                    e.Dependencies->Solve();
                                    const std::int64_t id = e.ModJobIDs->IncModJobID(settings);
                                    e.Triggers->SendQueuedTriggers(id);
                                    e.WebHooks->SendQueue();
                                }};
    command::grouptimes::GroupTimes groups{ev.E(), sync};
    command::times::Times times{ev.E(), sync, groups};
    std::int64_t next = 0;  // the number of the next passing
};

Event& event() {
    static Event e;
    return e;
}

void BM_TimesAdd(benchmark::State& state) {
    Event& e = event();
    const auto batch = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> fields =
        state.range(1) ? std::vector<std::string>{"Bib", "Lastname", "T1"} : std::vector<std::string>{};
    const lib::qelbase::job::QELJob job;
    std::vector<PassingToProcess> passings(batch);
    for (auto _ : state) {
        for (auto& p : passings) makePassing(e.next++, p);
        auto added = e.times.Add(fields, 0, false, passings, job);
        if (added.error || added.items.size() != batch || added.items.back().Status != 0) die("Add failed");
        benchmark::DoNotOptimize(added.items.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(batch));
}
BENCHMARK(BM_TimesAdd)
    ->ArgsProduct({{1, 50, 500}, {0, 1}})
    ->ArgNames({"batch", "fields"})
    ->Unit(benchmark::kMillisecond);

void BM_BareRawDataAndTimeInserts(benchmark::State& state) {
    Event& e = event();
    const auto batch = static_cast<std::size_t>(state.range(0));
    bench::support::BareSQLite bare(e.ev.Path());
    sqlite3_stmt* raw = bare.Prepare(bench::support::kBareRawDataInsert);
    sqlite3_stmt* time = bare.Prepare(kTimeInsert);
    PassingToProcess p;
    const std::string zero = eventmodel::record::FormatRFC3339({});
    for (auto _ : state) {
        const std::string stamp = eventmodel::record::FormatRFC3339(eventmodel::record::Timestamp::Now());
        bare.Exec("BEGIN IMMEDIATE");
        for (std::size_t i = 0; i < batch; ++i) {
            makePassing(e.next++, p);
            const std::int64_t pid = (e.next - 1) % kParticipants + 1;
            bindRawData(raw, p, pid, 1, stamp, zero);
            bare.Step(raw);
            sqlite3_bind_int64(time, 1, pid);
            sqlite3_bind_int64(time, 2, 1);
            sqlite3_bind_int64(time, 3, p.Time.Raw());
            bench::support::BindText(time, 4, p.InfoText);
            bare.Step(time);
        }
        bare.Exec("COMMIT");
    }
    sqlite3_finalize(raw);
    sqlite3_finalize(time);
    state.SetItemsProcessed(state.iterations() * std::int64_t(batch));
}
BENCHMARK(BM_BareRawDataAndTimeInserts)->Arg(1)->Arg(50)->Arg(500)->ArgNames({"batch"})->Unit(benchmark::kMillisecond);

}  // namespace
