#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/reductions.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncTRAvg::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EvalRangeOf<internal::Average<true>>(results_, pids, params, env);
}

}  // namespace qelserver::events::engine::fields::functions
