#include "lib/helpers/timetext.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncTimeFromString::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewDecimalList(internal::RowCount(pids));
    if (params.GetParams().empty()) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto texts = args[0]->ToString();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < texts->Values().size(); ++i) {
        res[i] = eventmodel::decimal::Decimal::FromRaw(lib::helpers::GetDeciTimeFromString(texts->Values()[i]));
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
