// Passings filed through the raw-data manager beside the store's RawDataCreate calls alone (the layer below
// the manager; the store beside the bare sqlite3 C API is store_vs_bare_bench), in one run on the same kind
// of file: each side writes the same 20,000 passings (five timing points, 20,000 participants known to the
// ID index) into a new event file, in write jobs of 1,000 or 100 passings with one transaction each. Add
// also stamps nothing (the rows carry their reception time), checks the ignore rules, files the read into
// its loaded store, marks the store's entity and fires RawDataAdded; the job ends with Solve. The goal is
// BM_RawDataAdd/1000 at least half the rate of BM_StoreRawDataCreate/1000 (items per second).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "eventmodel/timing.h"
#include "lib/log/log.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

namespace {

namespace engine = qelserver::events::engine;
namespace memdb = qelserver::events::memdb;
using eventmodel::RawData;
using qelserver::database::sqlite::SQLite;

constexpr int kRows = 20'000;
constexpr int kParticipants = 20'000;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "rawdata_add_bench: %s\n", what);
    std::abort();
}

std::string benchPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()) + ".qel"))
        .string();
}

const char* const kTimingPoints[] = {"Start", "Split1", "Split2", "Split3", "Finish"};

// Passing i: one of five timing points, participant i / 5 + 1, times rising through the day.
void passing(int i, RawData& rd) {
    rd.ID = 0;
    rd.TimingPoint = kTimingPoints[i % 5];
    rd.PID = i / 5 % kParticipants + 1;
    rd.Time = eventmodel::decimal::Decimal::FromRaw(360'000'000 + std::int64_t(i) * 1234);
    rd.Result = i % 5 + 1;
    auto& p = rd.Passing;
    p.Transponder = "TR" + std::to_string(rd.PID);
    p.DeviceID = "D-" + std::to_string(i % 5);
    p.Hits = 8 + i % 7;
    p.RSSI = -60 - i % 20;
    p.OrderID = i;
    p.PassingNo = i;
    p.Received = eventmodel::record::Timestamp{1767225600 + i / 10, (i % 1000) * 1'000'000, 7200};
}

class ByID final : public memdb::gen::Participants {
public:
    memdb::gen::Result<std::int64_t> BibByPID(memdb::gen::PartID pid) override { return pid; }
    memdb::gen::Result<std::int64_t> IDByPID(memdb::gen::PartID pid) override { return pid; }
};

// An event file opened as the engine opens it, with the manager's collaborators; participant ID n is
// handle n.
struct Event {
    explicit Event(const std::string& path) : store(path) {
        std::filesystem::remove(path);
        if (!SQLite(path).Create() || !store.Open()) die("cannot make the event file");
        for (int id = 1; id <= kParticipants; ++id)
            if (!pids.IDIndex->Set(id, pids.GetNew())) die("cannot fill the ID index");
        auto st = memdb::settings::Settings::NewSettings(store, aug, "");
        if (!st) die("cannot read the settings");
        settingsStore = std::move(*st);
        settings.emplace(*settingsStore, &graph);
        timingPoints.emplace(store, aug);
        rawData.emplace(registry, pids, store, *timingPoints, aug, *settings, &graph);
        rawData->FillCache();
    }
    ~Event() {
        rawData.reset();
        settings.reset();
        (void)store.Close();
    }

    SQLite store;
    memdb::gen::LogAugmentor aug;
    ByID participants;
    memdb::gen::PartIDs pids{participants};
    engine::fields::Fields registry{aug, pids};
    engine::dependencies::Dependencies graph{registry, aug};
    std::unique_ptr<memdb::settings::Settings> settingsStore;
    std::optional<engine::settings::Settings> settings;
    std::optional<memdb::timingpoints::TimingPoints> timingPoints;
    std::optional<engine::rawdata::RawData> rawData;
};

// Runs the rows in jobs of `job` rows, each in one transaction; write(rd) files one row.
template <class Write>
void inJobs(SQLite& store, int job, Write&& write, void (*endJob)(Event*), Event* ev) {
    RawData rd;
    for (int at = 0; at < kRows; at += job) {
        if (!store.StartTransaction()) die("cannot start a transaction");
        for (int i = at; i < at + job && i < kRows; ++i) {
            passing(i, rd);
            write(rd);
        }
        if (!store.CommitTransaction()) die("cannot commit");
        if (endJob) endJob(ev);
    }
}

template <class Side>
void onNewEvent(benchmark::State& state, const char* name, Side side) {
    bench::support::LogFrom(lib::log::Level::Error);  // the loads' info lines are not measured
    const std::string path = benchPath(name);
    std::int64_t allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto ev = std::make_unique<Event>(path);
        state.ResumeTiming();
        const std::int64_t before = bench::support::Allocations();
        side(*ev, int(state.range(0)));
        allocs += bench::support::Allocations() - before;
        state.PauseTiming();
        ev.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["allocs/row"] = double(allocs) / double(state.iterations() * kRows);
    std::filesystem::remove(path);
}

void BM_RawDataAdd(benchmark::State& state) {
    onNewEvent(state, "rawdata-add", [](Event& ev, int job) {
        inJobs(
            ev.store, job,
            [&](RawData& rd) {
                if (!ev.rawData->Add(rd) || rd.ID == 0) die("Add failed");
            },
            [](Event* e) { e->graph.Solve(); }, &ev);
    });
}
BENCHMARK(BM_RawDataAdd)->Arg(1000)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_StoreRawDataCreate(benchmark::State& state) {
    onNewEvent(state, "rawdata-store", [](Event& ev, int job) {
        inJobs(
            ev.store, job,
            [&](RawData& rd) {
                if (auto id = ev.store.RawDataCreate(rd); !id || *id == 0) die("RawDataCreate failed");
            },
            nullptr, &ev);
    });
}
BENCHMARK(BM_StoreRawDataCreate)->Arg(1000)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
