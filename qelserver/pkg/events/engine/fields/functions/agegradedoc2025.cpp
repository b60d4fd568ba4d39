#include "qelserver/pkg/events/engine/fields/functions/agegraded/editions.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/agegradedcalls.h"

namespace qelserver::events::engine::fields::functions {

void FuncAgeGradedOC2025::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    internal::AddAgeGradedDependency(dep, fields_, false, false);
}

RListPtr FuncAgeGradedOC2025::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::AgeGradedOCs(pids, params, env, fields_, agegraded::Values(2025));
}

}  // namespace qelserver::events::engine::fields::functions
