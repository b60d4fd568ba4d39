// Expression evaluation over whole columns: "[P]+[Q]*3" for 100,000 participants, parsed once through
// the registry, beside a hand-written loop over the same two columns. The columns come from a test
// family that hands out a copy of its stored integers, as a family reading a table would build one.
// range(0) is the task-tree depth of the context: 0 evaluates the parameters as tasks, 5 in order.
//
// glibc gives a freed block above its trim threshold back to the system at once, so the columns of
// one evaluation (three of 800 kB here, one in the hand loop) would come back as fresh pages each
// round; the thresholds are raised as a long-running server holding such columns would, so that both
// sides run on reused memory.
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
namespace gen = qelserver::events::memdb::gen;

constexpr std::int64_t kParticipants = 100'000;

std::vector<std::int64_t> column(std::int64_t seed) {
  std::vector<std::int64_t> v(static_cast<std::size_t>(kParticipants + 1));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = (static_cast<std::int64_t>(i) * 7919 + seed) % 100'000;
  return v;
}

class IntColumn final : public LeafField {
 public:
  explicit IntColumn(const std::vector<std::int64_t>& byHandle) : byHandle_(byHandle) {}
  FieldPtr Copy() const override { return std::make_shared<IntColumn>(byHandle_); }
  RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
    auto out = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
    auto& v = out->Values();
    for (std::size_t i = 0; i < pids.size(); ++i) v[i] = byHandle_[static_cast<std::size_t>(pids[i])];
    return out;
  }
  std::string ToString(bool, int) const override { return "column"; }

 private:
  const std::vector<std::int64_t>& byHandle_;
};

class Columns final : public Handler {
 public:
  FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
    if (text == "P") return std::make_shared<IntColumn>(p);
    if (text == "Q") return std::make_shared<IntColumn>(q);
    return nullptr;
  }
  std::vector<std::int64_t> p = column(1);
  std::vector<std::int64_t> q = column(2);
};

struct Event : bench::support::FieldsEvent {
  std::shared_ptr<Columns> columns = std::make_shared<Columns>();
  Event() : FieldsEvent(kParticipants) { Register(columns); }
};

Event& event() {
  static Event* e = [] {
    bench::support::KeepFreedMemory();
    return new Event();
  }();
  return *e;
}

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

void BM_HandLoopColumn(benchmark::State& state) {
  Event& e = event();
  const auto& p = e.columns->p;
  const auto& q = e.columns->q;
  for (auto _ : state) {
    std::vector<std::int64_t> out(e.pids.size());
    for (std::size_t i = 0; i < e.pids.size(); ++i) {
      const auto h = static_cast<std::size_t>(e.pids[i]);
      out[i] = p[h] + q[h] * 3;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandLoopColumn)->UseRealTime();

}  // namespace
