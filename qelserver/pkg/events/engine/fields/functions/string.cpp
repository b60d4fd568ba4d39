#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncString::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    if (params.GetParams().size() < 2) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto counts = args[0]->ToInt();
    const auto texts = args[1]->ToString();
    auto& res = out->Values();
    const std::size_t n = std::min({res.size(), counts->Values().size(), texts->Values().size()});
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t count = counts->Values()[i];
        const std::string& s = texts->Values()[i];
        // A result past the cap would let one call fill the memory: it gives the empty text.
        if (count <= 0 || s.empty() || static_cast<std::uint64_t>(count) > internal::kMaxTextBytes / s.size()) continue;
        res[i].reserve(static_cast<std::size_t>(count) * s.size());
        for (std::int64_t k = 0; k < count; ++k) res[i] += s;
    }
    return out;
}

FieldPtr FuncString::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    return internal::FoldFirstLiterals(*this, params, 2);
}

}  // namespace qelserver::events::engine::fields::functions
