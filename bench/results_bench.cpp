// Result calculation and time swaps over a real event file opened as the engine opens it.
//
// BM_FullRecalculation/N: N participants (10,000 and 100,000), 20 timing points of the raw-data type with one read per
// participant each, one "(RAWDATAZ)" result per timing point and a formula result adding all twenty;
// every calculator is reset, then the formula result is read for everyone, which calculates T0, the
// finish time limit and the twenty raw-data results on the way. Goal at 100,000: under 1 s per
// iteration.
//
// BM_Swap beside BM_BareSwapRows: 20,000 participants with times in five stored-times results; one write
// job (one transaction) swaps 10,000 pairs through Results::Swap, the other writes the same time rows
// and history rows straight through the store. Goal: BM_Swap within 3x BM_BareSwapRows.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/results/overwritevalues/overwritevalues.h"
#include "qelserver/pkg/events/engine/results/rawdatarules/rawdatarules.h"
#include "qelserver/pkg/events/engine/results/results.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/engine/timingpoints/timingpoints.h"
#include "qelserver/pkg/events/memdb/history/history.h"
#include "qelserver/pkg/events/memdb/memdb.h"

namespace {

namespace engine = qelserver::events::engine;
namespace memdb = qelserver::events::memdb;
namespace fields = engine::fields;
namespace lists = eventmodel::variant::lists;
using eventmodel::decimal::Decimal;
using memdb::gen::GetValueEnv;
using memdb::gen::PartIDList;
using qelserver::database::sqlite::SQLite;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "results_bench: %s\n", what);
    std::abort();
}

std::string benchPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()) + ".qel"))
        .string();
}

// "R<n>": the decimal times of result n, as the result fields will read them.
class ResultField final : public fields::LeafField {
public:
    ResultField(engine::results::Results* results, std::int64_t id) : results_(results), id_(id) {}
    void AddDependency(fields::Dependency& dep) const override {
        if (auto c = results_->GetCalculator(id_)) dep.AddEntity(c->EntityID());
    }
    fields::FieldPtr Copy() const override { return std::make_shared<ResultField>(results_, id_); }
    lists::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override {
        if (auto c = results_->GetCalculator(id_)) return c->GetValueMultiDecimal(pids, env);
        return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    }
    std::string ToString(bool, int) const override { return "[R" + std::to_string(id_) + "]"; }

private:
    engine::results::Results* results_;
    std::int64_t id_;
};

class ResultFields final : public fields::Handler {
public:
    explicit ResultFields(engine::results::Results** results) : results_(results) {}
    fields::FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        if (text.size() < 2 || text[0] != 'R' || text[1] < '0' || text[1] > '9') return nullptr;
        return std::make_shared<ResultField>(*results_, std::stoll(std::string(text.substr(1))));
    }

private:
    engine::results::Results** results_;
};

// An event file with n participants (ID and bib 1..n), opened with the parts the results build on.
struct Event {
    Event(const char* name, int participants) : path(benchPath(name)) {
        std::filesystem::remove(path);
        {
            SQLite store(path);
            if (!store.Create() || !store.Open()) die("cannot make the event file");
            if (!store.Exec("BEGIN")) die("begin");
            for (int id = 1; id <= participants; ++id)
                if (!store.Exec("INSERT INTO participants (ID, Bib) VALUES (?, ?)",
                                {std::int64_t(id), std::int64_t(id)}))
                    die("participant");
            if (!store.Exec("COMMIT") || !store.Close()) die("commit");
        }
        if (!mdb.Open(path, {}, aug)) die("cannot open the event");
        registry = std::make_unique<fields::Fields>(aug, mdb.PartIDs());
        graph = std::make_unique<engine::dependencies::Dependencies>(*registry, aug);
        settings = std::make_unique<engine::settings::Settings>(mdb.Settings(), graph.get());
        registry->SetSettings(settings.get());
        registry->AddHandler(std::make_shared<fields::valuefields::ValueFields>(), fields::IsFieldMode::kAll, false);
        registry->AddHandler(std::make_shared<ResultFields>(&resultsPtr), fields::IsFieldMode::kAll, true);
        registry->AddHandler(fields::expressions::NewExpressions(*registry, settings.get(), nullptr),
                             fields::IsFieldMode::kAll, true);
        registry->AddHandler(std::make_shared<fields::unknownfields::UnknownFields>(), fields::IsFieldMode::kAll,
                             false);
        timingPoints = std::make_unique<engine::timingpoints::TimingPoints>(mdb.TimingPoints(), *settings, *graph);
        rawData = std::make_unique<engine::rawdata::RawData>(*registry, mdb.PartIDs(), mdb.DB(), mdb.TimingPoints(),
                                                             aug, *settings, graph.get());
        overwrites = engine::results::overwritevalues::NewOverwriteValues(*registry, mdb.OverwriteValues(), *graph);
        rules = engine::results::rawdatarules::NewRawDataRules(*registry, *graph, mdb.RawDataRules());
        results =
            std::make_unique<engine::results::Results>(*registry, mdb.PartIDs(), mdb, aug, *settings, *graph, nullptr,
                                                       *timingPoints, *rawData, *rules, *overwrites, *dlm);
        resultsPtr = results.get();
    }
    ~Event() {
        results.reset();
        rules.reset();
        overwrites.reset();
        rawData.reset();
        timingPoints.reset();
        settings.reset();
        graph.reset();
        registry.reset();
        (void)mdb.Close(false);
        std::filesystem::remove(path);
    }
    void define(std::vector<eventmodel::Result> defs) {
        std::vector<memdb::results::ResultWithOldID> list;
        for (auto& d : defs) list.push_back({.OldID = 0, .Result = std::move(d)});
        if (!results->InsertChange(list)) die("cannot save the results");
    }

    std::string path;
    memdb::gen::LogAugmentor aug;
    memdb::MemDB mdb;
    std::unique_ptr<fields::Fields> registry;
    std::unique_ptr<engine::dependencies::Dependencies> graph;
    std::unique_ptr<engine::settings::Settings> settings;
    std::unique_ptr<engine::timingpoints::TimingPoints> timingPoints;
    std::unique_ptr<engine::rawdata::RawData> rawData;
    std::unique_ptr<engine::results::overwritevalues::OverwriteValues> overwrites;
    std::unique_ptr<engine::results::rawdatarules::RawDataRules> rules;
    std::unique_ptr<fields::DeadlockMap> dlm = fields::NewDeadlockMap();
    std::unique_ptr<engine::results::Results> results;
    engine::results::Results* resultsPtr = nullptr;
};

void BM_FullRecalculation(benchmark::State& state) {
    bench::support::KeepFreedMemory();  // columns run on reused memory, as in a long-running server
    const int kParticipants = int(state.range(0));
    constexpr int kTimingPoints = 20;
    Event ev(("results-recalc-" + std::to_string(kParticipants)).c_str(), kParticipants);
    std::vector<eventmodel::Result> defs;
    std::string sum;
    for (int tp = 1; tp <= kTimingPoints; ++tp) {
        eventmodel::TimingPoint point;
        point.Name = "TP" + std::to_string(tp);
        point.Type = engine::results::calculator::kRawDataTimingPointType;
        if (!ev.timingPoints->InsertChange("", point)) die("timing point");
        auto& store = ev.rawData->GetRawDataStore(point.Name);
        for (memdb::gen::PartID pid = 1; pid <= kParticipants; ++pid)
            store.Add(pid, Decimal::FromRaw(36'000'000 + tp * 1'000'000 + pid % 1000), -50, false);
        eventmodel::Result r;
        r.ID = tp;
        r.Name = point.Name;
        r.Formula = "(RAWDATAZ)";
        r.Location = point.Name;
        r.TimeFormat = "hh:mm:ss";
        defs.push_back(r);
        sum += (sum.empty() ? "" : "+") + std::string("[R") + std::to_string(tp) + "]";
    }
    eventmodel::Result total;
    total.ID = kTimingPoints + 1;
    total.Name = "Total";
    total.Formula = sum;
    total.TimeFormat = "hh:mm:ss";
    defs.push_back(total);
    ev.define(defs);
    const PartIDList everyone = ev.mdb.PartIDs().AllPIDs();
    auto calcs = ev.results->GetCalculators();
    if (!calcs) die("calculators");
    for (auto _ : state) {
        for (std::int64_t special : {0, -1, -2, -3}) ev.results->GetCalculator(special)->Rescore();
        for (const auto& c : *calcs) c->Rescore();
        auto got = ev.results->GetCalculator(total.ID)->GetItems(everyone, false, nullptr);
        if (!got[0] || got.size() != everyone.size()) die("no total");
        benchmark::DoNotOptimize(got);
    }
    state.counters["participants"] = kParticipants;
}
BENCHMARK(BM_FullRecalculation)
    ->ArgsProduct({bench::support::Sizes({10'000, 100'000}, 10'000)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::support::Brief(3, 1))
    ->UseRealTime();

constexpr int kSwapPairs = bench::support::Brief(10'000, 1'000);
constexpr int kSwapResults = 5;

// An event whose participants 1..20,000 hold a time in each of the five results.
std::unique_ptr<Event> swapEvent(const char* name) {
    auto ev = std::make_unique<Event>(name, 2 * kSwapPairs);
    std::vector<eventmodel::Result> defs;
    for (int id = 1; id <= kSwapResults; ++id) {
        eventmodel::Result r;
        r.ID = id;
        r.Name = "Split" + std::to_string(id);
        defs.push_back(r);
    }
    ev->define(defs);
    auto& db = ev->mdb.DB();
    if (!db.StartTransaction()) die("begin");
    eventmodel::Time t;
    for (int pid = 1; pid <= 2 * kSwapPairs; ++pid)
        for (int id = 1; id <= kSwapResults; ++id) {
            t.PID = pid;
            t.Result = id;
            t.DecimalTime = Decimal::FromRaw(pid * 10'000 + id);
            if (!db.TimeCreateOrUpdate(t)) die("time");
        }
    if (!db.CommitTransaction()) die("commit");
    // Loads the stored times and calculates the results once, as the first job after opening would.
    for (int id = 1; id <= kSwapResults; ++id) ev->results->GetCalculator(id)->GetCount({1}, nullptr);
    return ev;
}

void BM_Swap(benchmark::State& state) {
    auto ev = swapEvent("results-swap");
    auto& db = ev->mdb.DB();
    for (auto _ : state) {
        if (!db.StartTransaction()) die("begin");
        for (int i = 0; i < kSwapPairs; ++i)
            if (!ev->results->Swap(2 * i + 1, 2 * i + 2, "bench", "bench")) die("swap");
        if (!db.CommitTransaction()) die("commit");
        ev->graph->Solve();
    }
    state.SetItemsProcessed(state.iterations() * kSwapPairs);
}
BENCHMARK(BM_Swap)->Unit(benchmark::kMillisecond)->Iterations(bench::support::Brief(3, 1))->UseRealTime();

void BM_BareSwapRows(benchmark::State& state) {
    auto ev = swapEvent("results-bare");
    auto& db = ev->mdb.DB();
    auto& history = ev->mdb.History();
    eventmodel::Time t;
    using eventmodel::variant::RString;
    std::int64_t flip = 0;
    for (auto _ : state) {
        ++flip;
        if (!db.StartTransaction()) die("begin");
        for (int i = 0; i < kSwapPairs; ++i) {
            const std::int64_t a = 2 * i + 1, b = 2 * i + 2;
            for (int id = 1; id <= kSwapResults; ++id) {
                const Decimal ta = Decimal::FromRaw(((flip & 1) ? a : b) * 10'000 + id);
                const Decimal tb = Decimal::FromRaw(((flip & 1) ? b : a) * 10'000 + id);
                for (auto [pid, from, to] : {std::tuple{b, tb, ta}, std::tuple{a, ta, tb}}) {
                    t.PID = pid;
                    t.Result = id;
                    t.DecimalTime = to;
                    if (!db.TimeCreateOrUpdate(t)) die("time");
                    if (!history.Add(pid, -id, RString(from.ToString()), RString(to.ToString()), "bench", "bench"))
                        die("history");
                }
            }
        }
        if (!db.CommitTransaction()) die("commit");
    }
    state.SetItemsProcessed(state.iterations() * kSwapPairs);
}
BENCHMARK(BM_BareSwapRows)->Unit(benchmark::kMillisecond)->Iterations(bench::support::Brief(3, 1))->UseRealTime();

}  // namespace
