// Custom-field values: GetValueMulti of one field for 100,000 participants with loaded values, beside a
// hand-written loop that reads the same values from a std::vector indexed by handle into a list of the
// same kind; and the first use of a field's values (the load from the event file with the look-ups).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "eventmodel/participant.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/customfields/valuestore.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace {

namespace memdb = qelserver::events::memdb;
namespace variant = eventmodel::variant;
using memdb::customfields::ValueStore;
using memdb::gen::PartID;
using qelserver::database::sqlite::SQLite;

constexpr int kParticipants = 100'000;
constexpr std::int64_t kFieldID = 1001;

struct NoLookups : memdb::gen::Participants {
    memdb::gen::Result<std::int64_t> BibByPID(PartID) override { return 0; }
    memdb::gen::Result<std::int64_t> IDByPID(PartID) override { return 0; }
};

// An event file with 100,000 participants and a text field that nine in ten of them have a value
// of; handle i is the participant with ID i.
struct Event {
    Event() {
        std::filesystem::remove(path);
        if (!SQLite(path).Create()) std::abort();
        store.emplace(path);
        if (!store->Open()) std::abort();
        auto st = memdb::settings::Settings::NewSettings(*store, aug, "");
        if (!st) std::abort();
        settings = std::move(*st);
        eventmodel::CustomField cf;
        cf.ID = kFieldID, cf.Name = "Shirt", cf.FieldType = eventmodel::CustomFieldType::kEmail;
        if (!store->CustomFieldCreateOrUpdate(cf)) std::abort();
        const char* sizes[] = {"S", "M", "L", "XL"};
        auto r = store->InLevel([&]() -> qelserver::database::sqlite::Result<void> {
            eventmodel::Participant p;
            for (int i = 1; i <= kParticipants; ++i) {
                p.ID = i, p.Bib = i;
                if (auto id = store->ParticipantCreateOrUpdate(p); !id) return std::unexpected(id.error());
                if (i % 10 == 0) continue;
                const qelserver::database::dbmodel::CustomFieldValue v{kFieldID, i, sizes[i % 4]};
                if (auto w = store->CustomFieldValueCreateOrUpdate(v); !w) return w;
            }
            return {};
        });
        if (!r) std::abort();
        for (int i = 1; i <= kParticipants; ++i) {
            const PartID pid = partIDs.GetNew();
            if (!partIDs.IDIndex->Set(i, pid)) std::abort();
            pids.push_back(pid);
        }
    }
    ~Event() {
        settings.reset();
        (void)store->Close();
        std::filesystem::remove(path);
    }
    std::unique_ptr<ValueStore> newStore() {
        return std::make_unique<ValueStore>(kFieldID, eventmodel::CustomFieldType::kEmail, "Shirt", *store, *settings,
                                            partIDs, aug);
    }

    std::string path =
        (std::filesystem::temp_directory_path() / ("customfields-bench-" + std::to_string(::getpid()) + ".qel"))
            .string();
    std::optional<SQLite> store;
    memdb::gen::LogAugmentor aug;
    std::unique_ptr<memdb::settings::Settings> settings;
    NoLookups lookups;
    memdb::gen::PartIDs partIDs{lookups};
    memdb::gen::PartIDList pids;
};

Event& event() {
    static Event e;
    return e;
}

void perParticipant(benchmark::State& state, std::int64_t allocsBefore) {
    state.counters["participants/s"] =
        benchmark::Counter(double(state.iterations()) * kParticipants, benchmark::Counter::kIsRate);
    state.counters["allocs/op"] = double(bench::support::Allocations() - allocsBefore) / double(state.iterations());
}

void BM_CustomFieldGetValueMulti(benchmark::State& state) {
    auto& e = event();
    auto store = e.newStore();
    if (store->GetValueMulti(e.pids, nullptr).err) std::abort();  // loaded before timing
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto v = store->GetValueMulti(e.pids, nullptr);
        benchmark::DoNotOptimize(v.values->Values().data());
    }
    perParticipant(state, before);
}
BENCHMARK(BM_CustomFieldGetValueMulti)->Unit(benchmark::kMillisecond);

// The baseline: the same values in a vector by handle, the type default where there is none.
void BM_HandLoopValuesByHandle(benchmark::State& state) {
    auto& e = event();
    auto store = e.newStore();
    auto loaded = store->GetValueMulti(e.pids, nullptr);
    std::vector<variant::Variant> byHandle(e.pids.size() + 1);
    for (std::size_t i = 0; i < e.pids.size(); ++i) {
        const auto& v = loaded.values->Values()[i];
        if (!v.asText().empty()) byHandle[std::size_t(e.pids[i])] = v;
    }
    const variant::Variant empty = variant::RString("");
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto out = eventmodel::variant::lists::NewVariantList(std::int64_t(e.pids.size()));
        auto& vals = out->Values();
        for (std::size_t i = 0; i < e.pids.size(); ++i) {
            const auto& v = byHandle[std::size_t(e.pids[i])];
            vals[i] = variant::IsEmpty(v) ? empty : v;
        }
        benchmark::DoNotOptimize(vals.data());
    }
    perParticipant(state, before);
}
BENCHMARK(BM_HandLoopValuesByHandle)->Unit(benchmark::kMillisecond);

// A new store each pass: the first GetValueMulti reads the field's rows and maps their IDs.
void BM_CustomFieldFirstLoad(benchmark::State& state) {
    auto& e = event();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto store = e.newStore();
        auto v = store->GetValueMulti(e.pids, nullptr);
        if (v.err) std::abort();
        benchmark::DoNotOptimize(v.values->Values().data());
    }
    perParticipant(state, before);
}
BENCHMARK(BM_CustomFieldFirstLoad)->Unit(benchmark::kMillisecond);

}  // namespace
