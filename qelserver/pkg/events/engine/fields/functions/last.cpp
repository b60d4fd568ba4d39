#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/firstlast.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncLast::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::FirstNonEmpty(pids, params, env, true);
}

}  // namespace qelserver::events::engine::fields::functions
