#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncIsNumeric::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EachTextTest(pids, params, env, internal::MatchesNumeric);
}

}  // namespace qelserver::events::engine::fields::functions
