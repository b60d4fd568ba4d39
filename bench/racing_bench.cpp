// bunchtime over one bunch of 1,000 riders 0.1 s apart with a gap of 1 s, so every rider's walk
// reaches the front: beside it, the two fields it reads ("Rank1.Prev.PID", "DecimalTime1") evaluated
// once over the same list, which is what the call cannot do with less.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/fieldsevent.h"

namespace {

using namespace qelserver::events::engine::fields;
namespace lists = eventmodel::variant::lists;
namespace vt = eventmodel::variant;

constexpr std::int64_t kRiders = 1'000;

// The one ranked ahead and the decimal time of each rider, handed out as copies in variant lists as
// the ranking and result fields do.
class Bunch final : public Handler {
public:
    Bunch() : prev(kRiders + 1), time(kRiders + 1) {
        for (std::int64_t i = 1; i <= kRiders; ++i) {
            prev[static_cast<std::size_t>(i)] = i > 1 ? vt::RInt(i - 1) : Variant();
            time[static_cast<std::size_t>(i)] =
                vt::RDecimal(eventmodel::decimal::Decimal::FromRaw(36'000'000 + i * 1'000));
        }
    }
    FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
        if (text == "Rank1.Prev.PID") return std::make_shared<Column>(prev);
        if (text == "DecimalTime1") return std::make_shared<Column>(time);
        return nullptr;
    }
    std::vector<Variant> prev, time;

    class Column final : public LeafField {
    public:
        explicit Column(const std::vector<Variant>& byHandle) : byHandle_(byHandle) {}
        FieldPtr Copy() const override { return std::make_shared<Column>(byHandle_); }
        RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
            auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
            auto& v = out->Values();
            for (std::size_t i = 0; i < pids.size(); ++i) v[i] = byHandle_[static_cast<std::size_t>(pids[i])];
            return out;
        }
        std::string ToString(bool, int) const override { return "column"; }

    private:
        const std::vector<Variant>& byHandle_;
    };
};

struct Event : bench::support::FieldsEvent {
    Event() : FieldsEvent(kRiders) { Register(std::make_shared<Bunch>()); }
};

Event& event() { return bench::support::BuiltOnce<Event>(); }

void BM_BunchTime(benchmark::State& state) {
    Event& e = event();
    const FieldPtr f = e.fields.GetField("bunchtime(1; 1; 1)", nullptr);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        RListPtr r = f->GetValueMulti(e.pids, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kRiders);
}
BENCHMARK(BM_BunchTime);

void BM_BunchFieldsOnce(benchmark::State& state) {
    Event& e = event();
    const FieldPtr prev = e.fields.GetField("Rank1.Prev.PID", nullptr);
    const FieldPtr time = e.fields.GetField("DecimalTime1", nullptr);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        RListPtr p = prev->GetValueMulti(e.pids, nullptr);
        RListPtr t = time->GetValueMulti(e.pids, nullptr);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(t);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kRiders);
}
BENCHMARK(BM_BunchFieldsOnce);

}  // namespace
