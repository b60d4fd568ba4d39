#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultlist.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncTTMinIndex::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    if (!results_) return lists::NewVariantList(internal::RowCount(pids));
    internal::PartReader reader(*results_);
    return internal::EvalListExtreme<internal::Returns::kIndex, false>(reader, pids, params, env);
}

}  // namespace qelserver::events::engine::fields::functions
