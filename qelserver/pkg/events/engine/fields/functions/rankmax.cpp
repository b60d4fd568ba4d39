#include <string>

#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

void FuncRankMax::AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const {
    if (params.empty()) return;
    dep.InterRecordDependency = true;
    if (!rankings_) return;
    if (const RListPtr possible = params[0]->PossibleValues(0)) {
        const auto ids = possible->ToInt();
        dep.AddEntities(rankings_->EntityIDs(ids->Values()));
    } else {
        dep.AddEntities(rankings_->EntityIDsAllRankings());
    }
}

RListPtr FuncRankMax::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    if (params.GetParams().empty() || !rankings_) return internal::lists::NewVariantList(internal::RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto ids = args[0]->ToInt();
    return rankings_->GetMaxRanks(pids, ids->Values(), env);
}

FieldPtr FuncRankMax::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const {
    if (params.empty() || !fields_) return nullptr;
    const auto* literal = internal::LiteralOf(params[0]);
    if (!literal) return nullptr;
    return fields_->GetField("Rank" + std::to_string(literal->Value.toInt()) + ".Max", env);
}

}  // namespace qelserver::events::engine::fields::functions
