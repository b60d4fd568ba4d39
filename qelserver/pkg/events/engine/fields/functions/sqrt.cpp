#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

#include <cmath>

namespace qelserver::events::engine::fields::functions {

RListPtr FuncSqrt::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return out;
    const bool mixed = args[0]->Kind() == internal::lists::ListKind::kVariant;
    const auto* values = mixed ? static_cast<const internal::lists::VariantList*>(args[0].get()) : nullptr;
    const auto floats = args[0]->ToFloat64();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < floats->Values().size(); ++i) {
        const double x = floats->Values()[i];
        if ((values && eventmodel::variant::IsEmpty(values->Values()[i])) || !(x >= 0)) continue;
        res[i] = eventmodel::variant::RFloat(std::sqrt(x));
    }
    return out;
}

FieldPtr FuncSqrt::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    return internal::FoldFirstLiteral(*this, params);
}

}  // namespace qelserver::events::engine::fields::functions
