#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/numberwords.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncNumberToWords::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::AmountInWords(pids, params, env, internal::numberToWord1, " and ");
}

}  // namespace qelserver::events::engine::fields::functions
