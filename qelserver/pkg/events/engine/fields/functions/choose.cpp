#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncChoose::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const auto& ps = params.GetParams();
    const auto values = static_cast<std::int64_t>(ps.size()) - 1;
    if (ps.size() >= 2) {
        if (const auto* lit = internal::LiteralOf(ps[0])) {
            const std::int64_t k = lit->Value.toInt();
            // The chosen parameter's own list, typed lists staying typed.
            if (k >= 1 && k <= values) return ValuesOf(ps[static_cast<std::size_t>(k)].get(), pids, env);
            return internal::lists::NewVariantList(internal::RowCount(pids));
        }
    }
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    if (ps.size() < 2 || pids.empty()) return out;
    const auto index = ValuesOf(ps[0].get(), pids, env)->ToInt();
    const auto& ix = index->Values();
    std::size_t left = 0;
    for (std::size_t i = 0; i < pids.size() && i < ix.size(); ++i) left += ix[i] >= 1 && ix[i] <= values;
    internal::Rows chosen;
    for (std::int64_t k = 1; k <= values && left > 0; ++k) {
        chosen.at.clear();
        chosen.pids.clear();
        for (std::size_t i = 0; i < pids.size() && i < ix.size(); ++i) {
            if (ix[i] == k) chosen.Add(i, pids[i]);
        }
        internal::EvalInto(params, static_cast<std::size_t>(k), chosen, env, out->Values());
        left -= chosen.Size();
    }
    return out;
}

FieldPtr FuncChoose::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    if (params.size() < 2) return nullptr;
    const auto* lit = internal::LiteralOf(params[0]);
    if (!lit) return nullptr;
    const std::int64_t k = lit->Value.toInt();
    if (k >= 1 && k < static_cast<std::int64_t>(params.size())) return params[static_cast<std::size_t>(k)];
    return valuefields::NewField(Variant());
}

RListPtr FuncChoose::PossibleValues(const FuncParams& params) const {
    const auto& ps = params.GetParams();
    auto out = internal::lists::NewVariantList(0);
    auto& values = out->Values();
    if (ps.size() < 2) {
        values.emplace_back();
        return out;
    }
    std::vector<std::int64_t> candidates;
    if (const RListPtr known = ps[0]->PossibleValues(0)) {
        for (std::int64_t i = 0; i < known->Len(); ++i) candidates.push_back(known->Item(i).toInt());
    } else {
        for (std::size_t k = 0; k < ps.size(); ++k) candidates.push_back(static_cast<std::int64_t>(k));
    }
    for (const std::int64_t k : candidates) {
        if (k < 1 || k >= static_cast<std::int64_t>(ps.size())) {
            values.emplace_back();
            continue;
        }
        const RListPtr v = ps[static_cast<std::size_t>(k)]->PossibleValues(0);
        if (!v) return nullptr;
        internal::AppendItems(values, *v);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
