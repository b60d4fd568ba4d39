#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncRound::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return out;
    const bool mixed = args[0]->Kind() == internal::lists::ListKind::kVariant;
    const auto* values = mixed ? static_cast<const internal::lists::VariantList*>(args[0].get()) : nullptr;
    const auto decimals = args[0]->ToDecimal();
    const auto places = args.size() > 1 ? args[1]->ToInt() : internal::lists::NewIntList(internal::RowCount(pids));
    auto& res = out->Values();
    const auto& d = decimals->Values();
    const auto& p = places->Values();
    for (std::size_t i = 0; i < res.size() && i < d.size() && i < p.size(); ++i) {
        if (values && eventmodel::variant::IsEmpty(values->Values()[i])) continue;
        // Round leaves the value alone for places outside 0 to 3.
        const std::int64_t k = p[i];
        res[i] = eventmodel::variant::RDecimal(k >= 0 && k <= 3 ? d[i].Round(static_cast<int>(k)) : d[i]);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
