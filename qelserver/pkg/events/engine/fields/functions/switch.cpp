#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncSwitch::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    const auto& ps = params.GetParams();
    if (ps.size() < 2 || pids.empty()) return out;
    internal::Rows open = internal::Rows::All(pids);
    // A last parameter without a partner is no default: it is never looked at.
    for (std::size_t c = 0; c + 1 < ps.size() && !open.Empty(); c += 2) {
        const auto cond = internal::EvalRows(params, c, open, env)->ToBool();
        const auto& truth = cond->Values();
        internal::Rows matched, rest;
        for (std::size_t j = 0; j < open.Size(); ++j) {
            (j < truth.size() && truth[j] ? matched : rest).Add(open.at[j], open.pids[j]);
        }
        internal::EvalInto(params, c + 1, matched, env, out->Values());
        open = std::move(rest);
    }
    return out;
}

FieldPtr FuncSwitch::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    for (std::size_t c = 0; c + 1 < params.size(); c += 2) {
        const auto* cond = internal::LiteralOf(params[c]);
        if (!cond) return nullptr;
        if (cond->Value.toBool()) return params[c + 1];
    }
    // Every condition false: the call stays and gives empty values.
    return nullptr;
}

RListPtr FuncSwitch::PossibleValues(const FuncParams& params) const {
    const auto& ps = params.GetParams();
    auto out = internal::lists::NewVariantList(0);
    auto& values = out->Values();
    if (ps.size() < 2) {
        values.emplace_back();
        return out;
    }
    for (std::size_t c = 0; c + 1 < ps.size(); c += 2) {
        const RListPtr conds = ps[c]->PossibleValues(0);
        bool canBeTrue = !conds;
        for (std::int64_t i = 0; conds && i < conds->Len() && !canBeTrue; ++i) canBeTrue = conds->Item(i).toBool();
        if (!canBeTrue) continue;
        const RListPtr v = ps[c + 1]->PossibleValues(0);
        if (!v) return nullptr;
        internal::AppendItems(values, *v);
        // A condition that can only be true ends the search: later pairs are never reached.
        if (conds && conds->Len() == 1) return out;
    }
    values.emplace_back();
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
