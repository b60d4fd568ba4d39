#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncTranslate::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    if (params.GetParams().empty()) return internal::lists::NewStringList(internal::RowCount(pids));
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto codes = args[0]->ToString();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < codes->Values().size(); ++i) {
        const std::string& code = codes->Values()[i];
        const std::string lower = lib::helpers::ToLower(code);
        // f, m and a choose the second, third and fourth parameter; any other code is its own text.
        const std::size_t k = lower.size() != 1 ? 0
                              : lower[0] == 'f' ? 1
                              : lower[0] == 'm' ? 2
                              : lower[0] == 'a' ? 3
                                                : 0;
        if (k > 0 && k < args.size() && static_cast<std::int64_t>(i) < args[k]->Len()) {
            res[i] = args[k]->Item(static_cast<std::int64_t>(i));
        } else if (k == 0 || k == 3) {
            res[i] = eventmodel::variant::RString(code);
        }
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
