#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncInt::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return internal::lists::NewVariantList(internal::RowCount(pids));
    RListPtr l = std::move(args[0]);
    if (l->Kind() != internal::lists::ListKind::kVariant) return l->Val()->ToInt();
    // A mixed list keeps its empty values.
    for (Variant& v : static_cast<internal::lists::VariantList&>(*l).Values()) {
        if (!eventmodel::variant::IsEmpty(v)) v = eventmodel::variant::RInt(v.val().toInt());
    }
    return l;
}

FieldPtr FuncInt::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    return internal::FoldFirstLiteral(*this, params);
}

}  // namespace qelserver::events::engine::fields::functions
