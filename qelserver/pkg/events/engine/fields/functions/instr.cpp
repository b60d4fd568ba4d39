#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncInstr::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::InstrColumn(pids, params, env,
                                 [](const std::string& s, std::string& out) { lib::helpers::ToUpperInto(s, out); });
}

}  // namespace qelserver::events::engine::fields::functions
