#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/numberwords.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncZahlInWort::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::AmountInWords(pids, params, env, internal::zahlInWort1, " und ");
}

}  // namespace qelserver::events::engine::fields::functions
