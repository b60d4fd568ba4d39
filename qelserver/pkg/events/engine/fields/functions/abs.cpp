#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncAbs::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return internal::lists::NewVariantList(internal::RowCount(pids));
    // The column is this call's own, so the numeric lists may change in place.
    return args[0]->Abs();
}

FieldPtr FuncAbs::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    return internal::FoldFirstLiteral(*this, params);
}

}  // namespace qelserver::events::engine::fields::functions
