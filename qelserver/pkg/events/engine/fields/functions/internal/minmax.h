// The fold of "min" and "max" over all parameters, row by row.
#pragma once

#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions::internal {

// Returns per handle the first parameter's value replaced by each later value v that takes over:
// min when v < c (empty values included), max when v is not empty and not v < c.
RListPtr Extreme(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, bool max);

}  // namespace qelserver::events::engine::fields::functions::internal
