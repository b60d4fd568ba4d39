// A user field whose expression is "[P]+[Q]" over 100,000 participants, in the same run as the
// expression evaluated directly and as a copy of its result column:
//   BM_UserFieldFirst   every round drops the cache first, so the field evaluates and stores all values
//   BM_ExpressionDirect the same expression without the field
//   BM_UserFieldCached  every value read back from the cache
//   BM_CopyColumn       a copy of the expression's result column in its own type, which the cache keeps
// The columns come from a test family that hands out a copy of its stored integers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/fieldsevent.h"
#include "qelserver/pkg/events/engine/userfields/userfields.h"

namespace {

using namespace qelserver::events::engine::fields;
namespace lists = eventmodel::variant::lists;
namespace gen = qelserver::events::memdb::gen;
namespace uf = qelserver::events::engine::userfields;

constexpr std::int64_t kParticipants = 100'000;

struct Event : bench::support::FieldsEvent {
    uf::UserFields userFields{fields, nullptr, log, nullptr};
    std::shared_ptr<uf::UserField> sum = std::make_shared<uf::UserField>("Sum", "[P]+[Q]", userFields, true);
    Event() : FieldsEvent(kParticipants) {
        Register(std::make_shared<bench::support::TwoIntColumns>(kParticipants), &userFields);
    }
};

Event& event() {
    static Event* e = [] {
        // Large freed blocks stay with the process, as in a long-running server, so rounds reuse memory.
        bench::support::KeepFreedMemory();
        return new Event();
    }();
    return *e;
}

void BM_UserFieldFirst(benchmark::State& state) {
    Event& e = event();
    auto env = gen::NewGetValueEnv();
    {
        // The field and the expression without it give the same column.
        e.sum->Update({0});
        const RListPtr mine = e.sum->GetValueMulti(e.pids, env.get());
        const RListPtr direct = e.fields.GetField("[P]+[Q]", nullptr)->GetValueMulti(e.pids, env.get());
        for (std::int64_t i = 0; i < kParticipants; ++i)
            if (mine->Item(i).toInt() != direct->Item(i).toInt()) std::abort();
    }
    for (auto _ : state) {
        e.sum->Update({0});
        RListPtr r = e.sum->GetValueMulti(e.pids, env.get());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_UserFieldFirst)->UseRealTime();

void BM_ExpressionDirect(benchmark::State& state) {
    Event& e = event();
    const FieldPtr f = e.fields.GetField("[P]+[Q]", nullptr);
    auto env = gen::NewGetValueEnv();
    for (auto _ : state) {
        RListPtr r = f->GetValueMulti(e.pids, env.get());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_ExpressionDirect)->UseRealTime();

void BM_UserFieldCached(benchmark::State& state) {
    Event& e = event();
    auto env = gen::NewGetValueEnv();
    e.sum->Update({0});
    benchmark::DoNotOptimize(e.sum->GetValueMulti(e.pids, env.get()));
    for (auto _ : state) {
        RListPtr r = e.sum->GetValueMulti(e.pids, env.get());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_UserFieldCached)->UseRealTime();

void BM_CopyColumn(benchmark::State& state) {
    Event& e = event();
    const RListPtr column = e.fields.GetField("[P]+[Q]", nullptr)->GetValueMulti(e.pids, nullptr);
    for (auto _ : state) {
        lists::RListPtr out = lists::Visit(*column, [](auto& l) -> lists::RListPtr {
            auto copy = std::remove_cvref_t<decltype(l)>::New(l.Len());
            for (std::size_t i = 0; i < l.Values().size(); ++i) copy->Values()[i] = l.Values()[i];
            return copy;
        });
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_CopyColumn)->UseRealTime();

}  // namespace
