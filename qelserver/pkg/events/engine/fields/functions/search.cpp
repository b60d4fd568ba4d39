#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncSearch::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    if (params.GetParams().size() < 2) return internal::lists::NewVariantList(internal::RowCount(pids));
    auto out = internal::lists::NewBoolList(internal::RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto texts = args[0]->ToString();
    const auto terms = args[1]->ToString();
    auto& res = out->Values();
    const std::size_t n = std::min({res.size(), texts->Values().size(), terms->Values().size()});
    std::string text, term;
    std::vector<std::string_view> words;  // views into term
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || terms->Values()[i] != terms->Values()[i - 1]) {
            lib::helpers::ToUpperInto(terms->Values()[i], term);
            words = internal::SplitWords(term, ' ', false);
        }
        lib::helpers::ToUpperInto(texts->Values()[i], text);
        res[i] = internal::ContainsAll(text, words);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
