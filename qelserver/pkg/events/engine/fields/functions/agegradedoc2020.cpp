#include "qelserver/pkg/events/engine/fields/functions/agegraded/editions.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/agegradedcalls.h"

namespace qelserver::events::engine::fields::functions {

void FuncAgeGradedOC2020::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    internal::AddAgeGradedDependency(dep, fields_, false, false);
}

RListPtr FuncAgeGradedOC2020::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::AgeGradedOCs(pids, params, env, fields_, agegraded::Values(2020));
}

}  // namespace qelserver::events::engine::fields::functions
