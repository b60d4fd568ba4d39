#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/singleresult.h"

namespace qelserver::events::engine::fields::functions {

void FuncTName::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (results_) dep.AddEntity(results_->EntityID());
}

RListPtr FuncTName::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    if (params.GetParams().empty() || !results_) return lists::NewVariantList(internal::RowCount(pids));
    const auto read = internal::ReadSingle(*results_, pids, params, env, false, false);
    return internal::PartReader(*results_).Names(*read.ids);
}

}  // namespace qelserver::events::engine::fields::functions
