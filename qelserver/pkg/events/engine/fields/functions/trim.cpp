#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncTrim::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EachText(pids, params, env,
                              [](const std::string& s, std::string& out) { out = lib::helpers::TrimSpace(s); });
}

FieldPtr FuncTrim::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    return internal::FoldFirstLiteral(*this, params);
}

}  // namespace qelserver::events::engine::fields::functions
