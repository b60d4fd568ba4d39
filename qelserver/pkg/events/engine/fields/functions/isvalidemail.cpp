#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncIsValidEmail::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EachTextTest(pids, params, env,
                                  [](const std::string& s) { return lib::helpers::IsEmailValid(s); });
}

}  // namespace qelserver::events::engine::fields::functions
