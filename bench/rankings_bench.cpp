// Rankings over 50,000 participants: the full calculation beside the sorted query alone, one
// participant moved incrementally, and the rank query beside reading ranks from an array (also with
// every participant tied).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/fieldsevent.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/fields/calc.h"
#include "qelserver/pkg/events/engine/fields/query.h"
#include "qelserver/pkg/events/engine/rankings/calculator/calculator.h"

namespace {

namespace f = qelserver::events::engine::fields;
namespace rc = qelserver::events::engine::rankings::calculator;
namespace lists = eventmodel::variant::lists;
using qelserver::events::memdb::gen::PartID;
using qelserver::events::memdb::gen::PartIDList;

constexpr std::int64_t kParticipants = 50'000;

// "Time" (distinct-ish decimals), "Sex" (two groups) and "Same" (one value for all) by handle; the
// test moves values in place.
class Columns final : public f::Handler {
 public:
  explicit Columns(std::int64_t n) : time(static_cast<std::size_t>(n + 1)), sex(static_cast<std::size_t>(n + 1)) {
    for (std::size_t i = 0; i < time.size(); ++i) {
      time[i] = eventmodel::variant::Decimal::FromRaw(static_cast<std::int64_t>((i * 7919) % 100'000) * 10'000);
      sex[i] = static_cast<std::int64_t>(i % 2);
    }
  }
  f::FieldPtr GetField(std::string_view text, f::IsFieldMode, f::GetFieldEnv*) const override {
    if (text == "Time") return std::make_shared<Column<eventmodel::variant::Decimal, lists::DecimalList>>(time);
    if (text == "Sex") return std::make_shared<Column<std::int64_t, lists::IntList>>(sex);
    if (text == "Same") return std::make_shared<Column<std::int64_t, lists::IntList>>(same);
    return nullptr;
  }
  std::vector<eventmodel::variant::Decimal> time;
  std::vector<std::int64_t> sex;
  std::vector<std::int64_t> same = std::vector<std::int64_t>(static_cast<std::size_t>(kParticipants + 1), 7);

 private:
  template <class T, class L>
  class Column final : public f::LeafField {
   public:
    explicit Column(const std::vector<T>& v) : v_(v) {}
    f::FieldPtr Copy() const override { return std::make_shared<Column>(v_); }
    f::RListPtr GetValueMulti(const PartIDList& pids, f::GetValueEnv*) const override {
      auto out = L::New(static_cast<std::int64_t>(pids.size()));
      for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = v_[static_cast<std::size_t>(pids[i])];
      return out;
    }
    std::string ToString(bool, int) const override { return "column"; }

   private:
    const std::vector<T>& v_;
  };
};

struct Event : bench::support::FieldsEvent {
  Event() : FieldsEvent(kParticipants) {
    lib::log::SetDefaultWriter({lib::log::Level::Warn});  // the calculation's info lines are not measured
    bench::support::KeepFreedMemory();
    partIDs.GetNewMulti(kParticipants);
    Register(columns);
    refs.Fields = &fields;
    refs.PartIDs = &partIDs;
    refs.DLM = dlm.get();
  }
  rc::RankingPtr ranking(std::vector<std::string> sort, bool ties) {
    eventmodel::Ranking d;
    d.ID = 1;
    d.Group = std::vector<std::string>{"Sex"};
    d.Sort = std::move(sort);
    d.UseTies = ties;
    return rc::Ranking::NewRankingFromModel(d, false, refs);
  }
  std::shared_ptr<Columns> columns = std::make_shared<Columns>(kParticipants);
  std::unique_ptr<f::DeadlockMap> dlm = f::NewDeadlockMap();
  rc::References refs;
};

Event& event() {
  static Event* e = new Event();  // kept to the end of the process
  return *e;
}

void BM_RankingQueryAlone(benchmark::State& state) {
  Event& e = event();
  auto time = e.fields.GetField("Time", nullptr);
  for (auto _ : state) {
    f::Query q = f::GetQuery(e.fields, nullptr, {time}, {f::SortMode::kAscending}, nullptr, 0, 0, nullptr);
    benchmark::DoNotOptimize(q.ResultSize());
  }
}
BENCHMARK(BM_RankingQueryAlone)->Unit(benchmark::kMillisecond);

void BM_RankingFullCalculation(benchmark::State& state) {
  Event& e = event();
  auto r = e.ranking({"Time"}, true);
  const PartIDList one{1};
  for (auto _ : state) {
    r->Rescore();
    benchmark::DoNotOptimize(r->GetRanks(one, nullptr));
  }
}
BENCHMARK(BM_RankingFullCalculation)->Unit(benchmark::kMillisecond);

void BM_RankingIncrementalMove(benchmark::State& state) {
  Event& e = event();
  auto r = e.ranking({"Time"}, true);
  (void)r->IsRealTime();
  const PartIDList one{1};
  (void)r->GetRanks(one, nullptr);
  PartID pid = 1;
  std::int64_t step = 0;
  const std::int64_t before = bench::support::Allocations();
  for (auto _ : state) {
    pid = static_cast<PartID>(pid % kParticipants + 1);
    // Somewhere else in the order, often on another page.
    e.columns->time[static_cast<std::size_t>(pid)] = eventmodel::variant::Decimal::FromRaw((++step * 104'729 % 100'000) * 10'000);
    r->Update(PartIDList{pid});
  }
  state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
  if (!r->IsCalculated()) state.SkipWithError("the move was not followed");
}
BENCHMARK(BM_RankingIncrementalMove)->Unit(benchmark::kMicrosecond);

void getRanks(benchmark::State& state, const char* sort) {
  Event& e = event();
  auto r = e.ranking({sort}, true);
  (void)r->GetRanks(e.pids, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(r->GetRanks(e.pids, nullptr));
}
void BM_RankingGetRanks(benchmark::State& state) { getRanks(state, "Time"); }
void BM_RankingGetRanksAllTied(benchmark::State& state) { getRanks(state, "Same"); }
BENCHMARK(BM_RankingGetRanks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RankingGetRanksAllTied)->Unit(benchmark::kMicrosecond);

// The baseline: ranks kept in an array by handle, read into a list of the same kind.
void BM_ReadRanksFromArray(benchmark::State& state) {
  Event& e = event();
  std::vector<std::int64_t> byHandle(static_cast<std::size_t>(kParticipants + 1));
  for (std::size_t i = 0; i < byHandle.size(); ++i) byHandle[i] = static_cast<std::int64_t>(i);
  for (auto _ : state) {
    auto out = lists::NewIntList(static_cast<std::int64_t>(e.pids.size()));
    for (std::size_t i = 0; i < e.pids.size(); ++i) out->Values()[i] = byHandle[static_cast<std::size_t>(e.pids[i])];
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadRanksFromArray)->Unit(benchmark::kMicrosecond);

}  // namespace
