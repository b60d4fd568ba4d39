// Filter acceleration: "[Bib] = 1" over 100,000 participants answered from the bib index
// (BM_FilterBibAccelerated; bib 1 is the last handle, so the check among the candidates scans them all) beside the same
// filter evaluated for every participant (BM_FilterBibGeneric: the bib column, the comparison, the true rows), and the
// bib test joined with a second conjunct that is then evaluated only for what the index left. The bib column is a test
// family implementing the participant field kind, as the participant family does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/expressions/filter.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

namespace {

using namespace qelserver::events::engine::fields;
namespace lists = eventmodel::variant::lists;
namespace gen = qelserver::events::memdb::gen;
namespace participant = qelserver::events::memdb::participants::participant;

constexpr PartID kParticipants = 100'000;

class IntColumn final : public LeafField, public expressions::ParticipantFieldKind {
public:
    IntColumn(const std::vector<std::int64_t>& byHandle, int sub) : byHandle_(byHandle), sub_(sub) {}
    FieldPtr Copy() const override { return std::make_shared<IntColumn>(byHandle_, sub_); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        auto out = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
        auto& v = out->Values();
        for (std::size_t i = 0; i < pids.size(); ++i) v[i] = byHandle_[static_cast<std::size_t>(pids[i])];
        return out;
    }
    std::string ToString(bool, int) const override { return sub_ == participant::kBib ? "Bib" : "Age"; }
    int ParticipantSubField() const override { return sub_; }

private:
    const std::vector<std::int64_t>& byHandle_;
    int sub_;
};

class Columns final : public Handler {
public:
    FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
        if (text == "Bib") return std::make_shared<IntColumn>(bib, participant::kBib);
        if (text == "Age") return std::make_shared<IntColumn>(age, participant::kDateOfBirth);
        return nullptr;
    }
    std::vector<std::int64_t> bib, age;
};

class Reverse final : public gen::Participants {
public:
    gen::Result<std::int64_t> BibByPID(PartID pid) override { return pid; }
    gen::Result<std::int64_t> IDByPID(PartID pid) override { return pid; }
};

struct Event {
    gen::LogAugmentor log;
    Reverse participants;
    gen::PartIDs partIDs{participants};
    Fields fields{log, partIDs};
    std::shared_ptr<Columns> columns = std::make_shared<Columns>();
    expressions::FilterSources sources{.partIDs = &partIDs};
    PartIDList pids;
    Event() {
        columns->bib.resize(kParticipants + 1);
        columns->age.resize(kParticipants + 1);
        for (PartID i = 1; i <= kParticipants; ++i) {
            const PartID pid = partIDs.GetNew();
            // Bibs out of handle order, as after imports and renumbering.
            const std::int64_t bib = (static_cast<std::int64_t>(i) * 7919) % kParticipants + 1;
            columns->bib[static_cast<std::size_t>(pid)] = bib;
            columns->age[static_cast<std::size_t>(pid)] = 18 + i % 60;
            (void)partIDs.BibIndex->Set(bib, pid);
        }
        fields.AddHandler(std::make_shared<valuefields::ValueFields>(), IsFieldMode::kAll, false);
        fields.AddHandler(columns, IsFieldMode::kAll, false);
        fields.AddHandler(expressions::NewExpressions(fields, nullptr, nullptr, &sources), IsFieldMode::kAll, true);
        fields.AddHandler(std::make_shared<unknownfields::UnknownFields>(), IsFieldMode::kAll, false);
        pids = partIDs.AllPIDs();
    }
};

Event& event() { return bench::support::BuiltOnce<Event>(); }

const char* filterText(std::int64_t which) { return which == 0 ? "[Bib] = 1" : "[Bib] = 1 AND [Age] >= 18"; }

void BM_FilterBibAccelerated(benchmark::State& state) {
    Event& e = event();
    const FieldPtr f = e.fields.GetField(filterText(state.range(0)), nullptr);
    auto env = gen::NewGetValueEnv();
    for (auto _ : state) {
        PartIDList r = f->Filter(e.pids, env.get());
        if (r.size() != 1) state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_FilterBibAccelerated)->Arg(0)->Arg(1);

void BM_FilterBibGeneric(benchmark::State& state) {
    Event& e = event();
    const FieldPtr f = e.fields.GetField(filterText(state.range(0)), nullptr);
    auto env = gen::NewGetValueEnv();
    for (auto _ : state) {
        PartIDList r = FilterPartIDs(e.pids, *f, env.get());
        if (r.size() != 1) state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_FilterBibGeneric)->Arg(0)->Arg(1);

}  // namespace
