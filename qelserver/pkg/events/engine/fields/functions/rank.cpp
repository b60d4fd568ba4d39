#include <string>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultrange.h"

namespace qelserver::events::engine::fields::functions {

void RankFunction::AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const {
    if (!rankings_ || params.empty()) return;
    if (RListPtr possible = params[0]->PossibleValues(0)) {
        const lists::IntListPtr ids = possible->ToInt();
        dep.AddEntities(rankings_->EntityIDs(ids->Values()));
    } else {
        dep.AddEntities(rankings_->EntityIDsAllRankings());
    }
    // A rank depends on the other participants.
    dep.InterRecordDependency = true;
}

FieldPtr RankFunction::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const {
    if (!fields_ || params.empty()) return nullptr;
    const valuefields::Field* literal = internal::LiteralOf(params[0]);
    if (!literal) return nullptr;
    const std::string name = "Rank" + std::to_string(eventmodel::variant::ToInt(literal->Value));
    return fields_->GetField(GetName() == "RankP" ? name + ".P" : name, env);
}

lists::VariantListPtr RankFunction::ranks(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    if (params.GetParams().empty()) return nullptr;
    const auto ids = internal::IntsOf(params.EvalParams(pids, env), 0, pids.size());
    if (!rankings_) return lists::NewVariantList(internal::RowCount(pids));
    return rankings_->GetRanks(pids, ids->Values(), env);
}

RListPtr FuncRank::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto r = ranks(pids, params, env);
    return r ? RListPtr(r) : lists::NewVariantList(internal::RowCount(pids));
}

}  // namespace qelserver::events::engine::fields::functions
