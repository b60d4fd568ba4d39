// One new time offered to the 100 triggers of an event: ten of them new-time triggers with a filter (half of
// which pass and send), 45 new-time triggers of other results, 45 of other types. Beside it the ten filters
// alone, evaluated for the same participant through the same registry.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/engine/triggers/triggers.h"

namespace {

namespace engine = qelserver::events::engine;
namespace fields = engine::fields;
namespace memdb = qelserver::events::memdb;
namespace variant = eventmodel::variant;
namespace errors = lib::log::errors;
using eventmodel::TriggerSettings;
using eventmodel::TriggerType;
using memdb::gen::PartID;

constexpr PartID kPID = 7;
constexpr std::int64_t kResult = 3;

class NoRows : public qelserver::database::NoFileConnection {
public:
    errors::Result<std::vector<qelserver::database::dbmodel::Setting>> SettingsLoad() override { return {}; }
};

// "Bib" 100 + handle, "Contest" 1 + handle % 2, as columns.
class Column final : public fields::LeafField {
public:
    explicit Column(bool bib) : bib_(bib) {}
    fields::FieldPtr Copy() const override { return std::make_shared<Column>(bib_); }
    fields::RListPtr GetValueMulti(const memdb::gen::PartIDList& pids, memdb::gen::GetValueEnv*) const override {
        auto out = variant::lists::NewIntList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = bib_ ? 100 + pids[i] : 1 + pids[i] % 2;
        return out;
    }
    std::string ToString(bool, int) const override { return bib_ ? "Bib" : "Contest"; }

private:
    bool bib_;
};

class Columns final : public fields::Handler {
public:
    fields::FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        if (text == "Bib") return std::make_shared<Column>(true);
        if (text == "Contest") return std::make_shared<Column>(false);
        return nullptr;
    }
};

class Participants final : public memdb::gen::Participants {
public:
    memdb::gen::Result<std::int64_t> BibByPID(PartID p) override { return 100 + p; }
    memdb::gen::Result<std::int64_t> IDByPID(PartID p) override { return 1000 + p; }
};

class Counter final : public engine::triggers::TriggerSender {
public:
    void SendTrigger(engine::triggers::TriggerResult m) override {
        benchmark::DoNotOptimize(m);
        ++sent;
    }
    std::int64_t sent = 0;
};

struct Event {
    Event() {
        registry.AddHandler(std::make_shared<fields::valuefields::ValueFields>(), fields::IsFieldMode::kAll, false);
        registry.AddHandler(std::make_shared<Columns>(), fields::IsFieldMode::kAll, false);
        registry.AddHandler(fields::expressions::NewExpressions(registry, nullptr, nullptr), fields::IsFieldMode::kAll,
                            true);
        store = std::move(*memdb::settings::Settings::NewSettings(db, aug, ""));
        settings = std::make_unique<engine::settings::Settings>(*store, &graph);
        triggers = std::make_unique<engine::triggers::Triggers>(
            registry, partIDs, graph, aug, engine::triggers::NoSplits(), exporters, timingPoints, *settings);
        for (int i = 0; i < 100; ++i) {
            TriggerSettings d;
            if (i % 10 == 0) {
                // Filters that pass for bib 107 at every other threshold.
                d.Filter = "[Bib]>" + std::to_string(i % 20 == 0 ? 100 + i / 10 : 110 + i / 10) + " AND [Contest]=2";
                filters.push_back(registry.GetField(d.Filter, nullptr));
            } else if (i % 2 == 0) {
                d.ResultID = std::vector<std::int64_t>{kResult + 1 + i % 5};
            } else {
                d.TriggerType = i % 3 == 0   ? TriggerType::kNewParticipant
                                : i % 3 == 1 ? TriggerType::kNewRawData
                                             : TriggerType::kNewChangeCounter;
            }
            if (!triggers->Create(d, 1 + i % 4, sender)) std::abort();
        }
    }
    ~Event() {
        triggers.reset();
        settings.reset();
    }

    memdb::gen::LogAugmentor aug;
    Participants participants;
    memdb::gen::PartIDs partIDs{participants};
    fields::Fields registry{aug, partIDs};
    engine::dependencies::Dependencies graph{registry, aug};
    NoRows db;
    std::unique_ptr<memdb::settings::Settings> store;
    std::unique_ptr<engine::settings::Settings> settings;
    memdb::exporters::Exporters exporters{db, aug};
    memdb::timingpoints::TimingPoints timingPoints{db, aug};
    std::shared_ptr<Counter> sender = std::make_shared<Counter>();
    std::unique_ptr<engine::triggers::Triggers> triggers;
    std::vector<fields::FieldPtr> filters;
};

// Kept to the end of the process: torn down at exit it would run after the log's and other statics.
Event& event() {
    static Event* e = new Event();
    return *e;
}

void BM_TriggersNewTime(benchmark::State& state) {
    Event& e = event();
    e.triggers->NewTime(kPID, kResult, 1);  // parses the filters once
    const std::int64_t before = e.sender->sent;
    const auto allocs = bench::support::Allocations();
    for (auto _ : state) e.triggers->NewTime(kPID, kResult, 2);
    state.counters["sent/op"] = double(e.sender->sent - before) / double(state.iterations());
    state.counters["allocs/op"] = double(bench::support::Allocations() - allocs) / double(state.iterations());
}
BENCHMARK(BM_TriggersNewTime);

void BM_TenFiltersAlone(benchmark::State& state) {
    Event& e = event();
    const auto allocs = bench::support::Allocations();
    for (auto _ : state) {
        int passed = 0;
        for (const fields::FieldPtr& f : e.filters) {
            const variant::Variant v = f->GetValue(kPID, nullptr);
            passed += !variant::IsEmpty(v) && variant::ToBool(v);
        }
        benchmark::DoNotOptimize(passed);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - allocs) / double(state.iterations());
}
BENCHMARK(BM_TenFiltersAlone);

}  // namespace
