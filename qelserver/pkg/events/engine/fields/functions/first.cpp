#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/firstlast.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncFirst::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::FirstNonEmpty(pids, params, env, false);
}

}  // namespace qelserver::events::engine::fields::functions
