#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/feelookup.h"

namespace qelserver::events::engine::fields::functions {

void FuncEntryFeeAmount::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (fees_ && !dep.HasEntityID(fees_->EntityID())) dep.AddEntity(fees_->EntityID());
}

RListPtr FuncEntryFeeAmount::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    if (params.GetParams().empty() || !fees_) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto ids = args[0]->ToInt();
    internal::EachFeeRule(*fees_, ids->Values(), out->Values(),
                          [](const eventmodel::EntryFee& r) { return eventmodel::variant::RDecimal(r.Fee); });
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
