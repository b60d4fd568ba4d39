#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/feelookup.h"

namespace qelserver::events::engine::fields::functions {

void FuncEntryFeeName::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (fees_ && !dep.HasEntityID(fees_->EntityID())) dep.AddEntity(fees_->EntityID());
}

RListPtr FuncEntryFeeName::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    if (params.GetParams().empty() || !fees_) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto ids = args[0]->ToInt();
    internal::EachFeeRule(*fees_, ids->Values(), out->Values(), [](const eventmodel::EntryFee& r) { return r.Name; });
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
