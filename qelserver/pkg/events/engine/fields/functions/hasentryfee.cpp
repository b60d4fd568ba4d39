#include "qelserver/pkg/events/engine/entryfees/entryfees.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

// Whether a rule applies reads its contest, dates and filter: the fee entity and its fields.
void FuncHasEntryFee::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (fees_) fees_->AddDependency(dep);
}

RListPtr FuncHasEntryFee::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    if (params.GetParams().empty() || !fees_) return internal::lists::NewVariantList(internal::RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto ids = args[0]->ToInt();
    return fees_->HasEntryFee(pids, ids->Values(), env);
}

}  // namespace qelserver::events::engine::fields::functions
