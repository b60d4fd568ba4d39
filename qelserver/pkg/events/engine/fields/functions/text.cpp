#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncText::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    if (params.GetParams().empty()) return internal::lists::NewVariantList(internal::RowCount(pids));
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto texts = args[0]->ToString();
    const auto langs = args.size() > 1 ? args[1]->ToString() : nullptr;
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < texts->Values().size(); ++i) {
        const std::string_view lang = langs && i < langs->Values().size() ? std::string_view(langs->Values()[i]) : "";
        res[i] = lib::helpers::Text(texts->Values()[i], lang);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
