#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncReduceChars::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    if (params.GetParams().size() < 2) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto texts = args[0]->ToString();
    const auto others = args[1]->ToString();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < texts->Values().size() && i < others->Values().size(); ++i)
        res[i] = lib::helpers::ReduceChars(texts->Values()[i], others->Values()[i]);
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
