// Control flow over whole columns: if([C1]; if([C2]; if([C3]; [E]; [K]); [K]); [K]) for 100,000
// participants, each condition true for half of the handles that reach it, beside a hand-written loop
// that runs the same branch fields on handle lists split beforehand and merges their values (checked
// once to give the same values). E costs about a microsecond per handle, K copies a number: the
// difference is what splitting, the sub-lists and scattering the values back cost.
//
// Freed columns stay in the process (KeepFreedMemory), so both sides run on reused memory; allocs/op
// counts what one evaluation allocates.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/fieldsevent.h"

namespace {

using namespace qelserver::events::engine::fields;
namespace lists = eventmodel::variant::lists;
namespace gen = qelserver::events::memdb::gen;

constexpr std::int64_t kParticipants = 100'000;

// Condition level 1..3: true for every other handle among those the outer levels let through.
bool truth(PartID pid, int level) { return ((pid >> (level - 1)) & 1) == 0; }

class Condition final : public LeafField {
public:
    explicit Condition(int level) : level_(level) {}
    FieldPtr Copy() const override { return std::make_shared<Condition>(level_); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        auto out = lists::NewBoolList(static_cast<std::int64_t>(pids.size()));
        auto& v = out->Values();
        for (std::size_t i = 0; i < pids.size(); ++i) v[i] = truth(pids[i], level_);
        return out;
    }
    std::string ToString(bool, int) const override { return "C" + std::to_string(level_); }

private:
    int level_;
};

// E: a thousand dependent steps per handle; K: the handle itself.
class Branch final : public LeafField {
public:
    explicit Branch(bool expensive) : expensive_(expensive) {}
    FieldPtr Copy() const override { return std::make_shared<Branch>(expensive_); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        auto out = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
        auto& v = out->Values();
        for (std::size_t i = 0; i < pids.size(); ++i) {
            std::uint64_t x = static_cast<std::uint64_t>(pids[i]);
            if (expensive_) {
                for (int k = 0; k < 1000; ++k) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            }
            v[i] = static_cast<std::int64_t>(x >> 1);
        }
        return out;
    }
    std::string ToString(bool, int) const override { return expensive_ ? "E" : "K"; }

private:
    bool expensive_;
};

class Columns final : public Handler {
public:
    FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
        if (text.size() == 2 && text[0] == 'C' && text[1] >= '1' && text[1] <= '3')
            return std::make_shared<Condition>(text[1] - '0');
        if (text == "E") return expensive;
        if (text == "K") return cheap;
        return nullptr;
    }
    FieldPtr expensive = std::make_shared<Branch>(true);
    FieldPtr cheap = std::make_shared<Branch>(false);
};

struct Event : bench::support::FieldsEvent {
    std::shared_ptr<Columns> columns = std::make_shared<Columns>();
    Event() : FieldsEvent(kParticipants) { Register(columns); }
};

Event& event() { return bench::support::BuiltOnce<Event>(); }

constexpr const char* kNested = "if([C1]; if([C2]; if([C3]; [E]; [K]); [K]); [K])";

void BM_IfNestedColumn(benchmark::State& state) {
    Event& e = event();
    const FieldPtr f = e.fields.GetField(kNested, nullptr);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        RListPtr r = f->GetValueMulti(e.pids, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_IfNestedColumn)->UseRealTime();

void BM_HandLoopBranches(benchmark::State& state) {
    Event& e = event();
    // The handles of each branch, and their places, split once outside the timing.
    struct Split {
        PartIDList pids;
        std::vector<std::size_t> at;
    };
    Split expensive, cheap;
    for (std::size_t i = 0; i < e.pids.size(); ++i) {
        const PartID p = e.pids[i];
        Split& s = truth(p, 1) && truth(p, 2) && truth(p, 3) ? expensive : cheap;
        s.pids.push_back(p);
        s.at.push_back(i);
    }
    const auto run = [&] {
        std::vector<std::int64_t> out(e.pids.size());
        for (const auto& [s, field] :
             {std::pair{&expensive, e.columns->expensive}, std::pair{&cheap, e.columns->cheap}}) {
            RListPtr r = field->GetValueMulti(s->pids, nullptr);
            const auto& v = static_cast<lists::IntList&>(*r).Values();
            for (std::size_t j = 0; j < v.size(); ++j) out[s->at[j]] = v[j];
        }
        return out;
    };
    {
        // Both sides give the same values.
        const RListPtr theirs = e.fields.GetField(kNested, nullptr)->GetValueMulti(e.pids, nullptr);
        const auto mine = run();
        for (std::size_t i = 0; i < mine.size(); ++i)
            if (theirs->Item(static_cast<std::int64_t>(i)).toInt() != mine[i]) std::abort();
    }
    for (auto _ : state) {
        auto out = run();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandLoopBranches)->UseRealTime();

}  // namespace
