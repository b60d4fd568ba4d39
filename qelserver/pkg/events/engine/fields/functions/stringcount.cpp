#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncStringCount::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewIntList(internal::RowCount(pids));
    if (params.GetParams().size() < 2) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto texts = args[0]->ToString();
    const auto searches = args[1]->ToString();
    auto& res = out->Values();
    const std::size_t n = std::min({res.size(), texts->Values().size(), searches->Values().size()});
    std::string text, search;
    for (std::size_t i = 0; i < n; ++i) {
        if (searches->Values()[i].empty()) continue;
        lib::helpers::ToUpperInto(searches->Values()[i], search);
        lib::helpers::ToUpperInto(texts->Values()[i], text);
        std::int64_t count = 0;
        for (std::size_t at = text.find(search); at != std::string::npos; at = text.find(search, at + search.size()))
            ++count;
        res[i] = count;
    }
    return out;
}

FieldPtr FuncStringCount::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    return internal::FoldFirstLiterals(*this, params, 2);
}

}  // namespace qelserver::events::engine::fields::functions
