#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"
#include "qelserver/pkg/events/engine/results/results.h"

namespace qelserver::events::engine::fields::functions {

namespace {

std::string predecessorName(std::int64_t ranking) { return "Rank" + std::to_string(ranking) + ".Prev.PID"; }
std::string decimalTimeName(std::int64_t result) { return "DecimalTime" + std::to_string(result); }

// What one call knows of a handle: the one ranked ahead, the time and, once walked, the bunch time.
struct BunchNode {
  PartID prev = 0;  // 0: nobody ahead
  bool hasTime = false;
  std::int64_t time = 0;  // raw
  bool done = false;      // bunch holds the walk's answer for the current gap
  std::int64_t bunch = 0;
  std::uint32_t walk = 0;  // the walk that last passed the handle
};

// The handles of one run of equal ranking and result IDs, with the two fields read once over the run
// and singly for the handles ahead that the run does not hold.
class BunchWalk {
 public:
  BunchWalk(FieldPtr prevField, FieldPtr timeField, GetValueEnv* env)
      : prev_(std::move(prevField)), time_(std::move(timeField)), env_(env) {}

  void Seed(const PartIDList& pids) {
    nodes_.reserve(pids.size() * 2);
    const RListPtr prevs = ValuesOf(prev_.get(), pids, env_);
    const RListPtr times = ValuesOf(time_.get(), pids, env_);
    for (std::size_t j = 0; j < pids.size(); ++j) {
      auto [it, fresh] = nodes_.try_emplace(pids[j]);
      if (fresh) fill(it->second, prevs->Item(static_cast<std::int64_t>(j)), times->Item(static_cast<std::int64_t>(j)));
    }
  }

  // Forgets the walks' answers: they hold for one gap only.
  void NewGap() {
    for (auto& [pid, n] : nodes_) n.done = false;
  }

  // Returns the bunch time of pid for the gap, or nothing when pid has no time.
  std::optional<std::int64_t> Bunch(PartID pid, std::int64_t gap) {
    BunchNode* x = &node(pid);
    if (!x->hasTime) return std::nullopt;
    if (x->done) return x->bunch;
    ++walk_;
    chain_.clear();
    std::int64_t c = x->time;
    for (;;) {
      chain_.push_back(x);
      x->walk = walk_;
      if (x->prev <= 0) break;
      BunchNode* ahead = &node(x->prev);  // nodes of the map stay where they are
      if (!ahead->hasTime) break;
      const std::int64_t diff = c - ahead->time;
      if (diff >= gap || diff < 0) break;
      // Each step of the walk starts where a walk from the one ahead would: its answer is ours.
      if (ahead->done) {
        c = ahead->bunch;
        break;
      }
      // A handle met twice means the predecessors form a loop: the walk ends before it.
      if (ahead->walk == walk_) break;
      c = ahead->time;
      x = ahead;
    }
    for (BunchNode* n : chain_) {
      n->done = true;
      n->bunch = c;
    }
    return c;
  }

 private:
  void fill(BunchNode& n, const Variant& prev, const Variant& time) {
    const std::int64_t p = eventmodel::variant::IsEmpty(prev) ? 0 : prev.toInt();
    n.prev = p > 0 && p <= std::numeric_limits<PartID>::max() ? static_cast<PartID>(p) : 0;
    n.hasTime = !eventmodel::variant::IsEmpty(time);
    if (n.hasTime) n.time = time.toDecimal().Raw();
  }
  BunchNode& node(PartID pid) {
    auto [it, fresh] = nodes_.try_emplace(pid);
    if (fresh) {
      fill(it->second, prev_ ? prev_->GetValue(pid, env_) : Variant(), time_ ? time_->GetValue(pid, env_) : Variant());
    }
    return it->second;
  }

  FieldPtr prev_, time_;
  GetValueEnv* env_;
  std::unordered_map<PartID, BunchNode> nodes_;
  std::vector<BunchNode*> chain_;
  std::uint32_t walk_ = 0;
};

}  // namespace

void FuncBunchTime::AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const {
  if (params.size() < 2) return;
  if (const RListPtr rankings = params[0]->PossibleValues(0)) {
    for (std::int64_t i = 0; i < rankings->Len(); ++i) {
      internal::AddFieldDependency(dep, fields_, predecessorName(rankings->Item(i).toInt()));
    }
  } else {
    if (rankings_) dep.AddEntities(rankings_->EntityIDsAllRankings());
    dep.InterRecordDependency = true;
  }
  if (const RListPtr results = params[1]->PossibleValues(0)) {
    for (std::int64_t i = 0; i < results->Len(); ++i) {
      internal::AddFieldDependency(dep, fields_, decimalTimeName(results->Item(i).toInt()));
    }
  } else if (results_) {
    const auto [ids, interRecord] = results_->EntityIDsAllResults();
    dep.AddEntities(ids);
    if (interRecord) dep.InterRecordDependency = true;
  }
}

RListPtr FuncBunchTime::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
  auto out = internal::lists::NewVariantList(internal::RowCount(pids));
  if (params.GetParams().size() < 3 || !fields_) return out;
  std::vector<RListPtr> args = params.EvalParams(pids, env);
  const auto rankingList = args[0]->ToInt();
  const auto resultList = args[1]->ToInt();
  const auto gapList = args[2]->ToDecimal();
  const auto& r = rankingList->Values();
  const auto& t = resultList->Values();
  const auto& g = gapList->Values();
  auto& res = out->Values();
  const std::size_t n = std::min({res.size(), r.size(), t.size(), g.size()});
  for (std::size_t from = 0; from < n;) {
    // One run of equal ranking and result IDs shares the fields and what was read through them.
    std::size_t to = from + 1;
    while (to < n && r[to] == r[from] && t[to] == t[from]) ++to;
    BunchWalk walk(fields_->GetField(predecessorName(r[from]), nullptr), fields_->GetField(decimalTimeName(t[from]), nullptr),
                   env);
    walk.Seed(PartIDList(pids.begin() + static_cast<std::ptrdiff_t>(from), pids.begin() + static_cast<std::ptrdiff_t>(to)));
    for (std::size_t i = from; i < to; ++i) {
      if (i > from && g[i] != g[i - 1]) walk.NewGap();
      if (const auto c = walk.Bunch(pids[i], g[i].Raw())) {
        res[i] = eventmodel::variant::RDecimal(eventmodel::decimal::Decimal::FromRaw(*c));
      }
    }
    from = to;
  }
  return out;
}

}  // namespace qelserver::events::engine::fields::functions
