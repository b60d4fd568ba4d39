#include "qelserver/pkg/events/engine/fields/functions/internal/singleresult.h"

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"

namespace qelserver::events::engine::fields::functions::internal {

SingleTimes ReadSingle(engine::results::Results& results, const PartIDList& pids, const FuncParams& params,
                       GetValueEnv* env, bool format, bool readTimes) {
    SingleTimes out;
    out.ids = IntsOf(params.EvalParams(pids, env), 0, pids.size());
    if (readTimes) out.times = results.GetTimes(pids, out.ids->Values(), format, env);
    return out;
}

FieldPtr FoldConstantID(Fields* fields, const std::vector<FieldPtr>& params, GetFieldEnv* env,
                        std::string (*nameOf)(std::int64_t n, int code), int code) {
    if (!fields || params.empty()) return nullptr;
    const valuefields::Field* literal = LiteralOf(params[0]);
    if (!literal) return nullptr;
    return fields->GetField(nameOf(eventmodel::variant::ToInt(literal->Value), code), env);
}

}  // namespace qelserver::events::engine::fields::functions::internal

namespace qelserver::events::engine::fields::functions {

void SingleResultFunction::AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const {
    if (!results_ || params.empty() || dep.AlreadyHasAllResults) return;
    RListPtr possible = params[0]->PossibleValues(0);
    if (!possible) return internal::AddAllResults(dep, *results_);
    auto [ids, interRecord] = results_->EntityIDs(possible->ToInt()->Values());
    dep.AddEntities(ids);
    if (interRecord) dep.InterRecordDependency = true;
}

}  // namespace qelserver::events::engine::fields::functions
