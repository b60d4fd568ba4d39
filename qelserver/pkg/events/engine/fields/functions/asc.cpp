#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

#include "lib/utf8/utf8.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncAsc::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return out;
    const auto texts = args[0]->ToString();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < texts->Values().size(); ++i) {
        const std::string& s = texts->Values()[i];
        // A bad first byte reads as U+FFFD.
        if (!s.empty()) res[i] = eventmodel::variant::RInt(static_cast<std::int64_t>(lib::utf8::Decode(s, 0).cp));
    }
    return out;
}

FieldPtr FuncAsc::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    // An empty text stays a call: its evaluation gives the empty value.
    if (params.empty()) return nullptr;
    const auto* lit = internal::LiteralOf(params[0]);
    if (!lit || lit->Value.toString().empty()) return nullptr;
    return internal::FoldFirstLiteral(*this, params);
}

}  // namespace qelserver::events::engine::fields::functions
