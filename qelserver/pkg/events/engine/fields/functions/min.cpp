#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/minmax.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncMin::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::Extreme(pids, params, env, false);
}

}  // namespace qelserver::events::engine::fields::functions
