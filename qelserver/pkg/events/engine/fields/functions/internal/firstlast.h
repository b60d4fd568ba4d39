// The search of "first" and "last": parameters in the given order, each evaluated for the rows still
// without a value that is neither empty nor the empty text.
#pragma once

#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions::internal {

// Returns the first non-empty value per handle, the parameters taken from the last when backwards.
RListPtr FirstNonEmpty(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, bool backwards);

}  // namespace qelserver::events::engine::fields::functions::internal
