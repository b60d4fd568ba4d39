#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncIf::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    const auto& ps = params.GetParams();
    if (ps.size() < 2 || pids.empty()) return out;
    const auto cond = ValuesOf(ps[0].get(), pids, env)->ToBool();
    const auto& truth = cond->Values();
    internal::Rows yes, no;
    yes.Reserve(pids.size());
    no.Reserve(ps.size() > 2 ? pids.size() : 0);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (i < truth.size() && truth[i]) {
            yes.Add(i, pids[i]);
        } else if (ps.size() > 2) {
            no.Add(i, pids[i]);
        }
    }
    internal::EvalInto(params, 1, yes, env, out->Values());
    internal::EvalInto(params, 2, no, env, out->Values());
    return out;
}

FieldPtr FuncIf::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    if (params.size() < 2) return nullptr;
    const auto* cond = internal::LiteralOf(params[0]);
    if (!cond) return nullptr;
    if (cond->Value.toBool()) return params[1];
    return params.size() > 2 ? params[2] : nullptr;
}

RListPtr FuncIf::PossibleValues(const FuncParams& params) const {
    const auto& ps = params.GetParams();
    if (ps.size() < 3) return nullptr;
    RListPtr a = ps[1]->PossibleValues(0);
    RListPtr b = a ? ps[2]->PossibleValues(0) : nullptr;
    if (!b) return nullptr;
    auto out = internal::lists::NewVariantList(0);
    internal::AppendItems(out->Values(), *a);
    internal::AppendItems(out->Values(), *b);
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
