#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncNz::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return internal::lists::NewVariantList(internal::RowCount(pids));
    RListPtr l = std::move(args[0]);
    // A typed list cannot hold the empty value.
    if (l->Kind() != internal::lists::ListKind::kVariant) return l;
    for (Variant& v : static_cast<internal::lists::VariantList&>(*l).Values()) {
        if (eventmodel::variant::IsEmpty(v)) v = eventmodel::variant::RInt(0);
    }
    return l;
}

}  // namespace qelserver::events::engine::fields::functions
