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
constexpr int kStoredRawData = 1'000'000;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "times_add_bench: %s\n", what);
  std::abort();
}

struct Bare {
  sqlite3* db = nullptr;
  explicit Bare(const std::string& path) {
    // The store's settings (see store_vs_bare_bench.cpp).
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
      die("bare: cannot open");
    sqlite3_busy_timeout(db, 5000);
    exec("PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY; PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL");
  }
  ~Bare() { sqlite3_close(db); }
  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    return st;
  }
  void step(sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(st);
  }
};

constexpr const char* kRawDataInsert =
    "INSERT INTO rawdata (TimingPoint, PID, Time, DeviceID, DeviceName, Hits, RSSI, LoopID, ChannelID, OrderID, "
    "WakeupCounter, Battery, Temperature, StatusFlags, Result, Invalid, Transponder, Latitude, Longitude, Port, "
    "IsMarker, FileNo, PassingNo, Customer, Received, UTCTime) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* kTimeInsert = "INSERT OR REPLACE INTO times (PID, ResultID, DecimalTime, InfoText) VALUES (?,?,?,?)";

void bindText(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), int(s.size()), SQLITE_STATIC);
}

// Binds the raw-data row of a passing of the participant with that stored ID.
void bindRawData(sqlite3_stmt* st, const PassingToProcess& p, std::int64_t pid, std::int64_t result,
                 const std::string& received, const std::string& utc) {
  const auto& d = p.Passing;
  bindText(st, 1, p.TimingPoint);
  sqlite3_bind_int64(st, 2, pid);
  sqlite3_bind_int64(st, 3, p.Time.Raw());
  bindText(st, 4, d.DeviceID);
  bindText(st, 5, d.DeviceName);
  sqlite3_bind_int64(st, 6, d.Hits);
  sqlite3_bind_int64(st, 7, d.RSSI);
  sqlite3_bind_int64(st, 8, d.LoopID);
  sqlite3_bind_int64(st, 9, d.Channel);
  sqlite3_bind_int64(st, 10, d.OrderID);
  sqlite3_bind_int64(st, 11, d.WakeupCounter);
  sqlite3_bind_int64(st, 12, d.Battery.Raw());
  sqlite3_bind_int64(st, 13, d.Temperature);
  sqlite3_bind_int64(st, 14, d.StatusFlags);
  sqlite3_bind_int64(st, 15, result);
  sqlite3_bind_int64(st, 16, 0);
  bindText(st, 17, d.Transponder);
  sqlite3_bind_double(st, 18, d.Position.Latitude);
  sqlite3_bind_double(st, 19, d.Position.Longitude);
  sqlite3_bind_int64(st, 20, d.Port);
  sqlite3_bind_int64(st, 21, d.IsMarker ? 1 : 0);
  sqlite3_bind_int64(st, 22, d.FileNo);
  sqlite3_bind_int64(st, 23, d.PassingNo);
  sqlite3_bind_int64(st, 24, d.Customer);
  bindText(st, 25, received);
  bindText(st, 26, utc);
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
    case 0: p.Bib = n; break;
    case 1: p.Passing.Transponder = "C" + std::to_string(n); break;
    default: p.Passing.Transponder = "T" + std::to_string(n); break;
  }
}

// The event, built once for the whole run.
struct Event {
  Event() {
    lib::log::SetDefaultWriter({lib::log::Level::Error});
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

    Bare bare(ev.Path());
    sqlite3_stmt* st = bare.prepare(kRawDataInsert);
    PassingToProcess p;
    const std::string stamp = eventmodel::record::FormatRFC3339(eventmodel::record::Timestamp::Now());
    bare.exec("BEGIN IMMEDIATE");
    for (std::int64_t i = 0; i < kStoredRawData; ++i) {
      makePassing(i, p);
      bindRawData(st, p, i % kParticipants + 1, 1, stamp, stamp);
      bare.step(st);
    }
    bare.exec("COMMIT");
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
  Bare bare(e.ev.Path());
  sqlite3_stmt* raw = bare.prepare(kRawDataInsert);
  sqlite3_stmt* time = bare.prepare(kTimeInsert);
  PassingToProcess p;
  const std::string zero = eventmodel::record::FormatRFC3339({});
  for (auto _ : state) {
    const std::string stamp = eventmodel::record::FormatRFC3339(eventmodel::record::Timestamp::Now());
    bare.exec("BEGIN IMMEDIATE");
    for (std::size_t i = 0; i < batch; ++i) {
      makePassing(e.next++, p);
      const std::int64_t pid = (e.next - 1) % kParticipants + 1;
      bindRawData(raw, p, pid, 1, stamp, zero);
      bare.step(raw);
      sqlite3_bind_int64(time, 1, pid);
      sqlite3_bind_int64(time, 2, 1);
      sqlite3_bind_int64(time, 3, p.Time.Raw());
      bindText(time, 4, p.InfoText);
      bare.step(time);
    }
    bare.exec("COMMIT");
  }
  sqlite3_finalize(raw);
  sqlite3_finalize(time);
  state.SetItemsProcessed(state.iterations() * std::int64_t(batch));
}
BENCHMARK(BM_BareRawDataAndTimeInserts)->Arg(1)->Arg(50)->Arg(500)->ArgNames({"batch"})->Unit(benchmark::kMillisecond);

}  // namespace
