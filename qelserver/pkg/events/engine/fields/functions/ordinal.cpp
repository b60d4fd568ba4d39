#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncOrdinal::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    if (params.GetParams().empty()) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto numbers = args[0]->ToInt();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < numbers->Values().size(); ++i) {
        if (numbers->Values()[i] >= 1) res[i] = lib::helpers::Ordinal(numbers->Values()[i]);
    }
    return out;
}

FieldPtr FuncOrdinal::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    return internal::FoldFirstLiteral(*this, params);
}

}  // namespace qelserver::events::engine::fields::functions
