#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/reductions.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncTMinIf::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EvalRangeOf<internal::ExtremumIf<false>>(results_, pids, params, env);
}

}  // namespace qelserver::events::engine::fields::functions
