#include "qelserver/pkg/events/engine/fields/functions/agegraded2020/agegraded2020.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/agegradedcalls.h"

namespace qelserver::events::engine::fields::functions {

void FuncAgeGradedOC2020::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
  internal::AddAgeGradedDependency(dep, fields_, false, false);
}

RListPtr FuncAgeGradedOC2020::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
  return internal::AgeGradedOCs(pids, params, env, fields_, agegraded2020::Values());
}

}  // namespace qelserver::events::engine::fields::functions
