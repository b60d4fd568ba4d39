#include "qelserver/pkg/events/engine/fields/functions/agegraded/editions.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/agegradedcalls.h"

namespace qelserver::events::engine::fields::functions {

void FuncAgeGradedFactor2020::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    internal::AddAgeGradedDependency(dep, fields_, true, false);
}

RListPtr FuncAgeGradedFactor2020::GetValueMulti(const PartIDList& pids, const FuncParams& params,
                                                GetValueEnv* env) const {
    return internal::AgeGradedFactors(pids, params, env, fields_, agegraded::Values(2020));
}

}  // namespace qelserver::events::engine::fields::functions
