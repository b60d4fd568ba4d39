#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/helpers/accents.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncRemoveAccents::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EachText(pids, params, env,
                              [](const std::string& s, std::string& out) { out = lib::helpers::RemoveAccents(s); });
}

}  // namespace qelserver::events::engine::fields::functions
