#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncVal::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return internal::lists::NewVariantList(internal::RowCount(pids));
    return args[0]->Val();
}

FieldPtr FuncVal::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    return internal::FoldFirstLiteral(*this, params);
}

}  // namespace qelserver::events::engine::fields::functions
