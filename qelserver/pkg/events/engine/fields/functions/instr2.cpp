#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncInstr2::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    // The fold maps every character to one character, so positions hold for the texts as passed.
    return internal::InstrColumn(pids, params, env,
                                 [](const std::string& s, std::string& out) { out = internal::Folded(s); });
}

}  // namespace qelserver::events::engine::fields::functions
