#include "qelserver/pkg/events/engine/entryfees/entryfees.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

// A cell sums over other participants: it follows the fees and every record.
void FuncEntryfeeMatrix::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (fees_ && !dep.HasEntityID(fees_->EntityID())) dep.AddEntity(fees_->EntityID());
    dep.InterRecordDependency = true;
}

RListPtr FuncEntryfeeMatrix::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    if (params.GetParams().size() < 3 || !fees_) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto filters = args[0]->ToString();
    const auto rows = args[1]->ToInt();
    const auto columns = args[2]->ToDecimal();
    auto& res = out->Values();
    const std::size_t n =
        std::min({res.size(), filters->Values().size(), rows->Values().size(), columns->Values().size()});
    for (std::size_t i = 0; i < n; ++i) {
        res[i] = fees_->EntryFeeMatrixValue(filters->Values()[i], rows->Values()[i], columns->Values()[i], env);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
