// Expression evaluation over whole columns: "[P]+[Q]*3" for 100,000 participants, parsed once through
// the registry, beside a hand-written loop over the same two columns. The columns come from a test
// family that hands out a copy of its stored integers, as a family reading a table would build one.
// range(0) is the task-tree depth of the context: 0 is a top-level evaluation in the server (parameter
// tasks on context copies, handed to the pool when the work they take off the caller is worth it), 5
// evaluates the parameters in order with the caller's context.
//
// glibc gives a freed block above its trim threshold back to the system at once, so the columns of
// one evaluation (three of 800 kB here, one in the hand loop) would come back as fresh pages each
// round; the thresholds are raised as a long-running server holding such columns would, so that both
// sides run on reused memory.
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

struct Event : bench::support::FieldsEvent {
    std::shared_ptr<bench::support::TwoIntColumns> columns =
        std::make_shared<bench::support::TwoIntColumns>(kParticipants);
    Event() : FieldsEvent(kParticipants) { Register(columns); }
};

Event& event() { return bench::support::BuiltOnce<Event>(); }

void BM_ExpressionColumn(benchmark::State& state) {
    Event& e = event();
    const FieldPtr f = e.fields.GetField("[P]+[Q]*3", nullptr);
    auto env = gen::NewGetValueEnv();
    for (int i = 0; i < state.range(0); ++i) gen::TaskTreeDepthInc(env.get());
    for (auto _ : state) {
        RListPtr r = f->GetValueMulti(e.pids, env.get());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_ExpressionColumn)->Arg(0)->Arg(5)->UseRealTime();

std::vector<std::int64_t> handLoop(const Event& e) {
    const auto& p = e.columns->p;
    const auto& q = e.columns->q;
    std::vector<std::int64_t> out(e.pids.size());
    for (std::size_t i = 0; i < e.pids.size(); ++i) {
        const auto h = static_cast<std::size_t>(e.pids[i]);
        out[i] = p[h] + q[h] * 3;
    }
    return out;
}

void BM_HandLoopColumn(benchmark::State& state) {
    Event& e = event();
    {
        // Both sides give the same column.
        const auto mine = handLoop(e);
        const RListPtr theirs = e.fields.GetField("[P]+[Q]*3", nullptr)->GetValueMulti(e.pids, nullptr);
        for (std::size_t i = 0; i < mine.size(); ++i)
            if (theirs->Item(static_cast<std::int64_t>(i)).toInt() != mine[i]) std::abort();
    }
    for (auto _ : state) benchmark::DoNotOptimize(handLoop(e));
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandLoopColumn)->UseRealTime();

}  // namespace
