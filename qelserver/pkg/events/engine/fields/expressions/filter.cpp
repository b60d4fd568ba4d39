#include "qelserver/pkg/events/engine/fields/expressions/filter.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/fields/expressions/expression.h"
#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/engine/indexes/indexes.h"
#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

namespace qelserver::events::engine::fields::expressions {
namespace {

namespace variant = eventmodel::variant;

using Conjuncts = std::vector<FieldPtr>;

// A conjunct "left op literal": a call node itself (not a container around one) with two parameters,
// the second a literal. left is resolved.
struct Comparison {
    std::string op;
    FieldPtr left;
    const Variant* value;
};

std::optional<Comparison> comparisonOf(const FieldPtr& f) {
    const auto* node = dynamic_cast<const Expression*>(f.get());
    if (!node || node->GetParams().size() != 2) return std::nullopt;
    const auto* literal = dynamic_cast<const valuefields::Field*>(node->GetParams()[1].get());
    if (!literal) return std::nullopt;
    FieldPtr left = node->GetParams()[0]->Self(nullptr);
    if (!left) return std::nullopt;
    return Comparison{node->GetFunction()->GetName(), std::move(left), &literal->Value};
}

// An integer literal of a rank or position bound: below 0 never, 0 only after ">".
std::optional<std::int64_t> boundOf(const Comparison& c) {
    if (!variant::IsInt(*c.value)) return std::nullopt;
    const std::int64_t v = variant::ToInt(*c.value);
    if (v < 0 || (v == 0 && c.op != ">")) return std::nullopt;
    return v;
}

void flatten(const FieldPtr& g, Conjuncts& out, int depth) {
    FieldPtr self = depth < Expressions::kMaxNesting ? g->Self(nullptr) : nullptr;
    if (const auto* node = dynamic_cast<const Expression*>(self.get())) {
        if (node->GetParams().size() == 2 && node->GetFunction()->GetName() == "AND") {
            flatten(node->GetParams()[0], out, depth + 1);
            flatten(node->GetParams()[1], out, depth + 1);
            return;
        }
    } else if (const auto* fwd = dynamic_cast<const ForwardingField*>(self.get())) {
        if (FieldPtr target = fwd->ForwardField(nullptr)) {
            flatten(target, out, depth + 1);
            return;
        }
    }
    out.push_back(g);
}

// Removes the conjuncts at these places (unset ones, -1, are skipped).
void removeAt(Conjuncts& conj, std::vector<std::ptrdiff_t> at) {
    std::sort(at.begin(), at.end(), std::greater<>());
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (at[i] < 0 || (i > 0 && at[i] == at[i - 1])) continue;
        conj.erase(conj.begin() + at[i]);
    }
}

// A bound on a rank and the conjunct it came from.
struct Bound {
    std::int64_t value = 0;
    std::ptrdiff_t source = -1;
};

// Sets the bound the operator gives; other operators give none.
void applyBound(const std::string& op, std::int64_t v, std::ptrdiff_t at, Bound& lower, Bound& upper) {
    if (op == "<") {
        upper = {v - 1, at};
    } else if (op == "<=") {
        upper = {v, at};
    } else if (op == ">") {
        lower = {v + 1, at};
    } else if (op == ">=") {
        lower = {v, at};
    }
}

std::optional<std::int64_t> extractBib(Conjuncts& conj) {
    for (std::size_t i = 0; i < conj.size(); ++i) {
        auto c = comparisonOf(conj[i]);
        if (!c || c->op != "=" || !variant::IsInt(*c->value)) continue;
        const auto* kind = dynamic_cast<const ParticipantFieldKind*>(c->left.get());
        if (!kind || kind->ParticipantSubField() != memdb::participants::participant::kBib) continue;
        const std::int64_t bib = variant::ToInt(*c->value);
        conj.erase(conj.begin() + static_cast<std::ptrdiff_t>(i));
        return bib;
    }
    return std::nullopt;
}

struct RankRange {
    std::int64_t id, from, to;
};

std::optional<RankRange> extractRankRange(Conjuncts& conj) {
    std::int64_t chosen = 0;
    Bound lower, upper;
    for (std::size_t i = 0; i < conj.size(); ++i) {
        auto c = comparisonOf(conj[i]);
        if (!c) continue;
        const auto* kind = dynamic_cast<const RankingFieldKind*>(c->left.get());
        if (!kind || kind->RankingSubField() != kRankingSubFieldRank) continue;
        const auto l = boundOf(*c);
        if (!l) continue;
        const std::int64_t r = kind->RankingID();
        if (c->op == "=" && *l > 0) {
            conj.erase(conj.begin() + static_cast<std::ptrdiff_t>(i));
            return RankRange{r, *l, *l};
        }
        if (r <= 0 || (chosen != 0 && r != chosen)) continue;
        chosen = r;
        applyBound(c->op, *l, static_cast<std::ptrdiff_t>(i), lower, upper);
    }
    // Without a lower bound of at least 1 the unranked would be lost.
    if (chosen <= 0 || lower.value < 1) return std::nullopt;
    removeAt(conj, {lower.source, upper.source});
    return RankRange{chosen, lower.value, upper.source >= 0 ? upper.value : 2147483647};
}

struct TeamRange {
    std::int64_t id, from, to, position;
};

std::optional<TeamRange> extractTeamScoreRange(Conjuncts& conj) {
    std::int64_t chosen = 0;
    Bound lower, upper, position;
    for (std::size_t i = 0; i < conj.size(); ++i) {
        auto c = comparisonOf(conj[i]);
        if (!c) continue;
        const auto* kind = dynamic_cast<const TeamScoreFieldKind*>(c->left.get());
        if (!kind) continue;
        const int sub = kind->TeamScoreSubField();
        if (sub != kTeamScoreSubFieldRank && sub != kTeamScoreSubFieldPosition) continue;
        const auto m = boundOf(*c);
        if (!m) continue;
        const std::int64_t t = kind->TeamScoreID();
        if (sub == kTeamScoreSubFieldRank && c->op == "=") {
            conj.erase(conj.begin() + static_cast<std::ptrdiff_t>(i));
            return TeamRange{t, *m, *m, 0};
        }
        if (chosen != 0 && t != chosen) continue;
        chosen = t;
        if (sub == kTeamScoreSubFieldRank) {
            applyBound(c->op, *m, static_cast<std::ptrdiff_t>(i), lower, upper);
        } else if (c->op == "=" && *m > 0) {
            position = {*m, static_cast<std::ptrdiff_t>(i)};
        }
    }
    if (chosen <= 0 || (lower.value < 1 && position.value < 1)) return std::nullopt;
    removeAt(conj, {lower.source, upper.source, position.source});
    return TeamRange{chosen, lower.value, upper.source >= 0 ? upper.value : 0, position.value};
}

struct FieldEqual {
    FieldPtr conjunct;
    FieldPtr field;
    Variant value;
};

std::optional<FieldEqual> extractPartFieldEqual(Conjuncts& conj) {
    for (std::size_t i = 0; i < conj.size(); ++i) {
        auto c = comparisonOf(conj[i]);
        if (!c || c->op != "=") continue;
        const auto* kind = dynamic_cast<const ParticipantFieldKind*>(c->left.get());
        if (!kind || kind->ParticipantSubField() == memdb::participants::participant::kBib) continue;
        FieldEqual out{conj[i], c->left, *c->value};
        conj.erase(conj.begin() + static_cast<std::ptrdiff_t>(i));
        return out;
    }
    return std::nullopt;
}

std::optional<std::int64_t> extractResultTimeSet(Conjuncts& conj) {
    for (std::size_t i = 0; i < conj.size(); ++i) {
        FieldPtr self = conj[i]->Self(nullptr);
        const auto* kind = dynamic_cast<const ResultFieldKind*>(self.get());
        if (!kind || kind->ResultSubField() != kResultSubFieldTimeSet) continue;
        const std::int64_t id = kind->ResultID();
        conj.erase(conj.begin() + static_cast<std::ptrdiff_t>(i));
        return id;
    }
    return std::nullopt;
}

}  // namespace

PartIDList AcceleratedFilter(const Expression& node, const FilterSources* sources, const PartIDList& pids,
                             GetValueEnv* env) {
    if (pids.empty()) return pids;
    Conjuncts conj;
    flatten(node.shared_from_this(), conj, 0);
    // The candidates as narrowed so far; pids itself until a step narrows them.
    const PartIDList* l = &pids;
    PartIDList narrowed;
    auto narrow = [&](PartIDList next) {
        narrowed = std::move(next);
        l = &narrowed;
    };
    if (sources) {
        if (sources->partIDs) {
            if (auto bib = extractBib(conj)) {
                const auto [pid, found] = sources->partIDs->BibIndex->Get(*bib);
                if (!found) return {};
                narrow(l->Intersect(PartIDList{pid}));
            }
        }
        if (sources->rankings && !l->empty()) {
            if (auto r = extractRankRange(conj)) {
                auto ranked = sources->rankings->GetPIDArray(r->id, r->from, r->to, env);
                if (!ranked) return {};
                narrow(l->Intersect(*ranked));
            }
        }
        if (sources->teamScores && !l->empty()) {
            if (auto t = extractTeamScoreRange(conj)) {
                narrow(l->Intersect(sources->teamScores->GetPIDArray(t->id, t->from, t->to, t->position, env)));
            }
        }
        if (sources->indexes) {
            // An index pays off only over many candidates; below that the conjuncts stay generic.
            while (l->size() >= kMinCandidatesForIndex) {
                auto eq = extractPartFieldEqual(conj);
                if (!eq) break;
                auto index = sources->indexes->GetIndex(eq->field);
                narrow(index ? l->Intersect(index->GetEqualArray(eq->value)) : FilterPartIDs(*l, *eq->conjunct, env));
            }
        }
        if (sources->results && !l->empty()) {
            if (auto id = extractResultTimeSet(conj)) {
                auto timed = sources->results->GetTimeSetArray(*id, env);
                narrow(timed ? l->Intersect(*timed) : PartIDList{});
            }
        }
    }
    for (const FieldPtr& c : conj) {
        if (l->empty()) break;
        narrow(FilterPartIDs(*l, *c, env));
    }
    return l == &pids ? pids : std::move(narrowed);
}

}  // namespace qelserver::events::engine::fields::expressions
