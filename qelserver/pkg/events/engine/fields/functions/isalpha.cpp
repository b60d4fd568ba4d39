#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncIsAlpha::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewBoolList(internal::RowCount(pids));
    if (params.GetParams().empty()) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    // Only texts are tested: numbers, dates and booleans are no letters, whatever their text form.
    const auto kind = args[0]->Kind();
    if (kind != internal::lists::ListKind::kString && kind != internal::lists::ListKind::kVariant) return out;
    const auto texts = args[0]->ToString();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < texts->Values().size(); ++i)
        res[i] = internal::MatchesAlpha(texts->Values()[i]);
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
