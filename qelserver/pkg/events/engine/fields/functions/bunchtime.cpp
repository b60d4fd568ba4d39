#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"
#include "qelserver/pkg/events/engine/results/results.h"

namespace qelserver::events::engine::fields::functions {

namespace {

std::string predecessorName(std::int64_t ranking) { return "Rank" + std::to_string(ranking) + ".Prev.PID"; }
std::string decimalTimeName(std::int64_t result) { return "DecimalTime" + std::to_string(result); }

// What one call knows of a handle: the one ranked ahead, the time and, once walked, the bunch time.
struct BunchNode {
    PartID pid = 0;
    PartID prev = 0;  // 0: nobody ahead
    bool hasTime = false;
    std::uint32_t doneGap = 0;  // bunch holds the walk's answer when this is the current gap's number
    std::int64_t time = 0;      // raw
    std::int64_t bunch = 0;
    std::uint32_t walk = 0;  // the walk that last passed the handle
};

// The handles of one run of equal ranking and result IDs, with the two fields read once over the run
// and singly for the handles ahead that the run does not hold. Node j is the run's position j. Lists
// come in ranking order more often than not, so the one ahead is first looked for just before; only
// when it is not there are nodes found through an open-addressing table of their indexes, built then.
// A call allocates a few arrays, not a node per handle.
class BunchWalk {
public:
    BunchWalk(FieldPtr prevField, FieldPtr timeField, GetValueEnv* env)
        : prev_(std::move(prevField)), time_(std::move(timeField)), env_(env) {}

    void Seed(const PartIDList& pids) {
        const RListPtr prevs = ValuesOf(prev_.get(), pids, env_);
        const RListPtr times = ValuesOf(time_.get(), pids, env_);
        const auto* pv = asVariants(*prevs);
        const auto* tv = asVariants(*times);
        nodes_.reserve(pids.size() + 16);
        nodes_.resize(pids.size());
        seeded_ = pids.size();
        for (std::size_t j = 0; j < pids.size(); ++j) {
            nodes_[j].pid = pids[j];
            fill(nodes_[j], pv ? (*pv)[j] : prevs->Item(static_cast<std::int64_t>(j)),
                 tv ? (*tv)[j] : times->Item(static_cast<std::int64_t>(j)));
        }
    }

    // Forgets the walks' answers: they hold for one gap only.
    void NewGap() { ++gap_; }

    // Returns whether the j-th seeded handle has a time, and its bunch time for the gap in out. (A flag
    // and a reference rather than an optional: this runs once per handle.)
    bool Bunch(std::size_t j, std::int64_t gap, std::int64_t& out) {
        auto x = static_cast<std::uint32_t>(j);
        if (!nodes_[x].hasTime) return false;
        if (nodes_[x].doneGap == gap_) {
            out = nodes_[x].bunch;
            return true;
        }
        // The usual step: the one ahead, close enough, has its answer already (lists in ranking order).
        if (nodes_[x].prev > 0) {
            const std::uint32_t ahead = aheadOf(x);
            const BunchNode& a = nodes_[ahead];
            const std::int64_t diff = nodes_[x].time - a.time;
            if (a.hasTime && a.doneGap == gap_ && diff < gap && diff >= 0) {
                nodes_[x].doneGap = gap_;
                out = nodes_[x].bunch = a.bunch;
                return true;
            }
        }
        ++walk_;
        chain_.clear();
        std::int64_t c = nodes_[x].time;
        for (;;) {
            chain_.push_back(x);
            nodes_[x].walk = walk_;
            if (nodes_[x].prev <= 0) break;
            const std::uint32_t ahead = aheadOf(x);
            const BunchNode& a = nodes_[ahead];
            if (!a.hasTime) break;
            const std::int64_t diff = c - a.time;
            if (diff >= gap || diff < 0) break;
            // Each step of the walk starts where a walk from the one ahead would: its answer is ours.
            if (a.doneGap == gap_) {
                c = a.bunch;
                break;
            }
            // A handle met twice means the predecessors form a loop: the walk ends before it.
            if (a.walk == walk_) break;
            c = a.time;
            x = ahead;
        }
        for (std::uint32_t n : chain_) {
            nodes_[n].doneGap = gap_;
            nodes_[n].bunch = c;
        }
        out = c;
        return true;
    }

private:
    static constexpr std::uint32_t kFree = UINT32_MAX;

    // Returns the values of a variant list (what the fields give), or null for another list.
    static const std::vector<Variant>* asVariants(const eventmodel::variant::lists::RList& l) {
        if (l.Kind() != eventmodel::variant::lists::ListKind::kVariant) return nullptr;
        return &static_cast<const eventmodel::variant::lists::VariantList&>(l).Values();
    }
    void fill(BunchNode& n, const Variant& prev, const Variant& time) {
        namespace vt = eventmodel::variant;
        // Handles come as integers and times as decimals: those are read in place, other kinds converted.
        const std::int64_t p = prev.getType() == vt::kTypeInt ? prev.asInt() : vt::IsEmpty(prev) ? 0 : prev.toInt();
        n.prev = p > 0 && p <= std::numeric_limits<PartID>::max() ? static_cast<PartID>(p) : 0;
        n.hasTime = !vt::IsEmpty(time);
        if (n.hasTime) n.time = (time.getType() == vt::kTypeDecimal ? time.asDecimal() : time.toDecimal()).Raw();
    }
    // Returns the node of the one ahead of node x (x's prev, above 0).
    std::uint32_t aheadOf(std::uint32_t x) {
        const PartID pid = nodes_[x].prev;
        if (x > 0 && x < seeded_ && nodes_[x - 1].pid == pid) return x - 1;
        if (table_.empty()) resize(nodes_.size() * 2 + 16);
        return node(pid);
    }
    // Returns the node of pid, read singly when the run did not hold it.
    std::uint32_t node(PartID pid) {
        bool fresh = false;
        const std::uint32_t k = slot(pid, fresh);
        if (fresh) {
            fill(nodes_[k], prev_ ? prev_->GetValue(pid, env_) : Variant(),
                 time_ ? time_->GetValue(pid, env_) : Variant());
        }
        return k;
    }
    // Returns the index of pid's node, appending an empty one (fresh) when there is none.
    std::uint32_t slot(PartID pid, bool& fresh) {
        if ((nodes_.size() + 1) * 2 > table_.size()) resize(table_.size() * 2);
        const std::size_t mask = table_.size() - 1;
        for (std::size_t h = hash(pid) & mask;; h = (h + 1) & mask) {
            if (table_[h] == kFree) {
                table_[h] = static_cast<std::uint32_t>(nodes_.size());
                nodes_.push_back(BunchNode{.pid = pid});
                fresh = true;
                return table_[h];
            }
            if (nodes_[table_[h]].pid == pid) {
                fresh = false;
                return table_[h];
            }
        }
    }
    static std::size_t hash(PartID pid) {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(pid) * 2654435761u);
    }
    void resize(std::size_t want) {
        std::size_t size = 16;
        while (size < want) size *= 2;
        if (size <= table_.size()) return;
        table_.assign(size, kFree);
        const std::size_t mask = size - 1;
        for (std::uint32_t k = 0; k < nodes_.size(); ++k) {
            // A handle the list holds twice is found at its first position.
            std::size_t h = hash(nodes_[k].pid) & mask;
            while (table_[h] != kFree && nodes_[table_[h]].pid != nodes_[k].pid) h = (h + 1) & mask;
            if (table_[h] == kFree) table_[h] = k;
        }
    }

    FieldPtr prev_, time_;
    GetValueEnv* env_;
    std::vector<BunchNode> nodes_;
    std::vector<std::uint32_t> table_;
    std::vector<std::uint32_t> chain_;
    std::size_t seeded_ = 0;  // nodes below this are the run's positions
    std::uint32_t walk_ = 0;
    std::uint32_t gap_ = 1;
};

// Returns parameter k's values as integers or decimals, from the literal itself when it is one.
template <class List>
std::shared_ptr<List> bunchParam(const std::vector<RListPtr>& args, const FuncParams& params, std::size_t k,
                                 std::size_t rows) {
    if (args[k]) {
        if constexpr (std::is_same_v<List, eventmodel::variant::lists::IntList>) {
            return args[k]->ToInt();
        } else {
            return args[k]->ToDecimal();
        }
    }
    const Variant v = internal::LiteralOf(params.GetParams()[k])->Value;
    auto out = List::New(static_cast<std::int64_t>(rows));
    if constexpr (std::is_same_v<List, eventmodel::variant::lists::IntList>) {
        std::fill(out->Values().begin(), out->Values().end(), v.toInt());
    } else {
        std::fill(out->Values().begin(), out->Values().end(), v.toDecimal());
    }
    return out;
}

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
    const auto& ps = params.GetParams();
    if (ps.size() < 3 || !fields_) return out;
    // Literal IDs and gaps are read from the literals, not as columns.
    std::vector<bool> skip(ps.size(), false);
    for (std::size_t k = 0; k < 3; ++k) skip[k] = internal::LiteralOf(ps[k]) != nullptr;
    auto& res = out->Values();
    if (skip[0] && skip[1] && skip[2]) {
        // The common call: one ranking, one result, one gap for the whole list.
        BunchWalk walk(fields_->GetField(predecessorName(internal::LiteralOf(ps[0])->Value.toInt()), nullptr),
                       fields_->GetField(decimalTimeName(internal::LiteralOf(ps[1])->Value.toInt()), nullptr), env);
        const std::int64_t gap = internal::LiteralOf(ps[2])->Value.toDecimal().Raw();
        walk.Seed(pids);
        for (std::size_t i = 0; i < res.size(); ++i) {
            if (std::int64_t c = 0; walk.Bunch(i, gap, c))
                res[i] = eventmodel::variant::RDecimal(eventmodel::decimal::Decimal::FromRaw(c));
        }
        return out;
    }
    std::vector<RListPtr> args = params.EvalParamsExcept(pids, env, skip);
    const auto rankingList = bunchParam<eventmodel::variant::lists::IntList>(args, params, 0, pids.size());
    const auto resultList = bunchParam<eventmodel::variant::lists::IntList>(args, params, 1, pids.size());
    const auto gapList = bunchParam<eventmodel::variant::lists::DecimalList>(args, params, 2, pids.size());
    const auto& r = rankingList->Values();
    const auto& t = resultList->Values();
    const auto& g = gapList->Values();
    const std::size_t n = std::min({res.size(), r.size(), t.size(), g.size()});
    for (std::size_t from = 0; from < n;) {
        // One run of equal ranking and result IDs shares the fields and what was read through them.
        std::size_t to = from + 1;
        while (to < n && r[to] == r[from] && t[to] == t[from]) ++to;
        BunchWalk walk(fields_->GetField(predecessorName(r[from]), nullptr),
                       fields_->GetField(decimalTimeName(t[from]), nullptr), env);
        if (from == 0 && to == n) {
            walk.Seed(pids);
        } else {
            walk.Seed(PartIDList(pids.begin() + static_cast<std::ptrdiff_t>(from),
                                 pids.begin() + static_cast<std::ptrdiff_t>(to)));
        }
        for (std::size_t i = from; i < to; ++i) {
            if (i > from && g[i] != g[i - 1]) walk.NewGap();
            if (std::int64_t c = 0; walk.Bunch(i - from, g[i].Raw(), c)) {
                res[i] = eventmodel::variant::RDecimal(eventmodel::decimal::Decimal::FromRaw(c));
            }
        }
        from = to;
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
