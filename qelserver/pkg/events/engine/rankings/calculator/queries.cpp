// The read operations of a ranking: ranks, rank texts, group sizes, handles by rank and neighbours.
#include <string>

#include "lib/helpers/text.h"
#include "qelserver/pkg/events/engine/rankings/calculator/calculator.h"

namespace qelserver::events::engine::rankings::calculator {

using internal::Place;

template <class Read>
void Ranking::calculate(GetValueEnv* env, Read&& read) {
    MarkAsUsed();
    fields::CalcEnv calcEnv(env);
    calcMux_.TryCalc(
        calcEnv, [&] { calculateAll(*calcEnv.Get()); },
        [&](bool circular) {
            // Let through to break a wait cycle while another task changes the structure: nothing to read.
            // Inside this ranking's own calculation (same chain) the structure so far is read.
            if (circular &&
                !(calcEnv.Get() && calcEnv.Get()->ContextChainHas(memdb::gen::ChainKind::kGuard, calcMux_.ID())))
                return;
            read(!circular);
        });
}

// ---- ranks ----------------------------------------------------------------------------------------------

lists::IntListPtr Ranking::GetRanks(const PartIDList& pids, GetValueEnv* env) {
    auto out = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
    calculate(env, [&](bool settled) {
        std::int64_t* v = out->Values().data();
        // A list of a good part of the event reads ranks from one array made once per change.
        if (settled && pids.size() >= 256 && pids.size() * 8 >= index_.Size()) {
            const std::vector<std::int64_t>& cache = rankCache();
            for (std::size_t i = 0; i < pids.size(); ++i) {
                const PartID p = pids[i];
                v[i] = p >= 0 && static_cast<std::size_t>(p) < cache.size() ? cache[static_cast<std::size_t>(p)] : -1;
            }
            return;
        }
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const internal::rankIndexItem it = index_.Get(pids[i]);
            v[i] = it.set ? groups_[static_cast<std::size_t>(it.group)].GetRank(it.page, it.position) : -1;
        }
    });
    return out;
}

const std::vector<std::int64_t>& Ranking::rankCache() {
    std::lock_guard lock(rankCacheMux_);
    if (rankCacheValid_.load(std::memory_order_acquire)) return rankCache_;
    rankCache_.assign(index_.Size(), -1);
    for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
        const internal::rankingGroup& g = groups_[gi];
        for (std::int32_t p = 0; p < g.PageCount(); ++p) {
            for (std::uint8_t s = 0; s < g.PageSize(p); ++s) {
                const PartID pid = g.GetPID(p, s);
                if (pid >= 0 && static_cast<std::size_t>(pid) < rankCache_.size())
                    rankCache_[static_cast<std::size_t>(pid)] = g.GetRank(p, s);
            }
        }
    }
    rankCacheValid_.store(true, std::memory_order_release);
    return rankCache_;
}

lists::IntListPtr Ranking::GetMaxRanks(const PartIDList& pids, GetValueEnv* env) {
    auto out = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
    calculate(env, [&](bool) {
        std::int64_t* v = out->Values().data();
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const internal::rankIndexItem it = index_.Get(pids[i]);
            v[i] = it.set ? groups_[static_cast<std::size_t>(it.group)].GetRankMax() : -1;
        }
    });
    return out;
}

lists::StringListPtr Ranking::GetRanksP(const PartIDList& pids, GetValueEnv* env) {
    auto ranks = GetRanks(pids, env);
    auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const std::int64_t r = ranks->Values()[i];
        if (r >= 1) out->Values()[i] = std::to_string(r) + ".";
    }
    return out;
}

lists::StringListPtr Ranking::GetRanksTH(const PartIDList& pids, GetValueEnv* env) {
    auto ranks = GetRanks(pids, env);
    auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const std::int64_t r = ranks->Values()[i];
        if (r >= 1) out->Values()[i] = lib::helpers::Ordinal(r);
    }
    return out;
}

std::int64_t Ranking::GetRank(PartID pid, GetValueEnv* env) { return GetRanks(PartIDList{pid}, env)->Values()[0]; }
std::int64_t Ranking::GetMaxRank(PartID pid, GetValueEnv* env) {
    return GetMaxRanks(PartIDList{pid}, env)->Values()[0];
}
std::string Ranking::GetRankP(PartID pid, GetValueEnv* env) { return GetRanksP(PartIDList{pid}, env)->Values()[0]; }
std::string Ranking::GetRankTH(PartID pid, GetValueEnv* env) { return GetRanksTH(PartIDList{pid}, env)->Values()[0]; }

PartIDList Ranking::GetPIDArray(std::int64_t from, std::int64_t to, GetValueEnv* env) {
    PartIDList out;
    if (to < from) return out;
    calculate(env, [&](bool) {
        for (const auto& g : groups_) g.GetPIDArray(from, to, out);
    });
    return out;
}

// ---- neighbours -----------------------------------------------------------------------------------------

template <class Pick>
PartIDList Ranking::neighbours(const PartIDList& pids, GetValueEnv* env, Pick&& pick) {
    PartIDList out(pids.size(), 0);
    calculate(env, [&](bool) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const internal::rankIndexItem it = index_.Get(pids[i]);
            if (!it.set) continue;
            const internal::rankingGroup& g = groups_[static_cast<std::size_t>(it.group)];
            if (const std::optional<Place> at = pick(g, Place{it.page, it.position}))
                out[i] = g.GetPID(at->page, at->slot);
        }
    });
    return out;
}

PartIDList Ranking::GetPrevPosPID(const PartIDList& pids, GetValueEnv* env) {
    return neighbours(pids, env, [](const internal::rankingGroup& g, Place p) { return g.Prev(p); });
}

PartIDList Ranking::GetNextPosPID(const PartIDList& pids, GetValueEnv* env) {
    return neighbours(pids, env, [](const internal::rankingGroup& g, Place p) { return g.Next(p); });
}

PartIDList Ranking::GetTopPosPID(const PartIDList& pids, GetValueEnv* env) {
    return neighbours(pids, env, [](const internal::rankingGroup& g, Place) -> std::optional<Place> {
        if (g.PageSize(0) == 0) return std::nullopt;
        return Place{0, 0};
    });
}

PartIDList Ranking::GetLastPosPID(const PartIDList& pids, GetValueEnv* env) {
    return neighbours(pids, env, [](const internal::rankingGroup& g, Place) -> std::optional<Place> {
        const std::int32_t last = g.PageCount() - 1;
        if (last < 0 || g.PageSize(last) == 0) return std::nullopt;
        return Place{last, static_cast<std::uint8_t>(g.PageSize(last) - 1)};
    });
}

lists::RListPtr Ranking::getValueMultiPIDGaps(const PartIDList& pids, const fields::Field& field, GetValueEnv* env) {
    return fields::GetValueMultiPIDGaps(pids, field, env);
}

lists::RListPtr Ranking::GetTopPosFieldValueMulti(const PartIDList& pids, const fields::Field& field,
                                                  GetValueEnv* env) {
    return getValueMultiPIDGaps(GetTopPosPID(pids, env), field, env);
}
lists::RListPtr Ranking::GetPrevPosFieldValueMulti(const PartIDList& pids, const fields::Field& field,
                                                   GetValueEnv* env) {
    return getValueMultiPIDGaps(GetPrevPosPID(pids, env), field, env);
}
lists::RListPtr Ranking::GetNextPosFieldValueMulti(const PartIDList& pids, const fields::Field& field,
                                                   GetValueEnv* env) {
    return getValueMultiPIDGaps(GetNextPosPID(pids, env), field, env);
}
lists::RListPtr Ranking::GetLastPosFieldValueMulti(const PartIDList& pids, const fields::Field& field,
                                                   GetValueEnv* env) {
    return getValueMultiPIDGaps(GetLastPosPID(pids, env), field, env);
}

Variant Ranking::valueOf(PartID neighbour, const fields::Field& field, GetValueEnv* env) {
    return neighbour > 0 ? field.GetValue(neighbour, env) : Variant();
}

Variant Ranking::GetTopPosFieldValue(PartID pid, const fields::Field& field, GetValueEnv* env) {
    return valueOf(GetTopPosPID(PartIDList{pid}, env)[0], field, env);
}
Variant Ranking::GetPrevPosFieldValue(PartID pid, const fields::Field& field, GetValueEnv* env) {
    return valueOf(GetPrevPosPID(PartIDList{pid}, env)[0], field, env);
}
Variant Ranking::GetNextPosFieldValue(PartID pid, const fields::Field& field, GetValueEnv* env) {
    return valueOf(GetNextPosPID(PartIDList{pid}, env)[0], field, env);
}
Variant Ranking::GetLastPosFieldValue(PartID pid, const fields::Field& field, GetValueEnv* env) {
    return valueOf(GetLastPosPID(PartIDList{pid}, env)[0], field, env);
}

}  // namespace qelserver::events::engine::rankings::calculator
