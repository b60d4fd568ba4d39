// Operators over whole columns: "+" of two 100,000-element integer columns beside the same sums into a
// plain vector, and "&" of two text columns beside a hand-written loop joining the same
// texts, each pair checked once to give the same values. The operands are handed over as they are, so only the
// operator's own work is measured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/fields/functions/operators.h"

namespace {

using namespace qelserver::events::engine::fields;
using namespace qelserver::events::engine::fields::functions;
namespace lists = eventmodel::variant::lists;

constexpr std::int64_t kRows = 100'000;

// Operands that are columns already.
class Columns final : public FuncParams {
public:
    explicit Columns(std::vector<RListPtr> c) : columns_(std::move(c)) {}
    std::vector<RListPtr> EvalParams(const PartIDList&, GetValueEnv*) const override { return columns_; }
    const std::vector<FieldPtr>& GetParams() const override { return none_; }

private:
    std::vector<RListPtr> columns_;
    std::vector<FieldPtr> none_;
};

lists::IntListPtr ints(std::int64_t seed) {
    auto l = lists::NewIntList(kRows);
    for (std::int64_t i = 0; i < kRows; ++i) l->Values()[static_cast<std::size_t>(i)] = (i * 7919 + seed) % 1000;
    return l;
}

lists::StringListPtr texts(const char* stem) {
    auto l = lists::NewStringList(kRows);
    for (std::int64_t i = 0; i < kRows; ++i) l->Values()[static_cast<std::size_t>(i)] = stem + std::to_string(i);
    return l;
}

const Operator& op(const char* name) {
    static const auto ops = NewOperators(nullptr);
    for (const auto& o : ops) {
        if (o->GetName() == name) return *o;
    }
    std::abort();
}

// The left column takes the sums in place, as in an evaluation; the values wrap harmlessly.
void BM_OperatorPlusIntColumns(benchmark::State& state) {
    const Columns args({ints(1), ints(2)});
    const PartIDList pids(kRows, 1);
    const Operator& plus = op("+");
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        RListPtr r = plus.GetValueMulti(pids, args, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OperatorPlusIntColumns);

// The baseline without the value lists: the same sums into the left of two plain vectors, in place.
void BM_BareIntListPlus(benchmark::State& state) {
    std::vector<std::int64_t> a = ints(1)->Values();
    const std::vector<std::int64_t> b = ints(2)->Values();
    {
        // Both sides give the same sums.
        const Columns args({ints(1), ints(2)});
        const RListPtr r = op("+").GetValueMulti(PartIDList(kRows, 1), args, nullptr);
        for (std::size_t i = 0; i < a.size(); ++i)
            if (r->Item(static_cast<std::int64_t>(i)).toInt() != a[i] + b[i]) std::abort();
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BareIntListPlus);

void BM_OperatorConcatTextColumns(benchmark::State& state) {
    const Columns args({texts("Lastname"), texts(", Firstname")});
    const PartIDList pids(kRows, 1);
    const Operator& concat = op("&");
    for (auto _ : state) {
        RListPtr r = concat.GetValueMulti(pids, args, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OperatorConcatTextColumns);

void BM_HandLoopConcat(benchmark::State& state) {
    const auto a = texts("Lastname");
    const auto b = texts(", Firstname");
    const auto join = [&] {
        std::vector<std::string> out(static_cast<std::size_t>(kRows));
        const auto& x = a->Values();
        const auto& y = b->Values();
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = x[i] + y[i];
        return out;
    };
    {
        // Both sides give the same texts.
        const RListPtr r =
            op("&").GetValueMulti(PartIDList(kRows, 1), Columns({texts("Lastname"), texts(", Firstname")}), nullptr);
        const auto mine = join();
        for (std::size_t i = 0; i < mine.size(); ++i)
            if (r->Item(static_cast<std::int64_t>(i)).toString() != mine[i]) std::abort();
    }
    for (auto _ : state) {
        auto out = join();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_HandLoopConcat);

}  // namespace
