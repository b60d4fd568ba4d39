#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/picks.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncTFirst::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EvalRangePickOf<internal::FirstRule, internal::Returns::kTime>(results_, pids, params, env);
}

}  // namespace qelserver::events::engine::fields::functions
