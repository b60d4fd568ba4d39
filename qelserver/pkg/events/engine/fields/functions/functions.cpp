#include "qelserver/pkg/events/engine/fields/functions/functions.h"

namespace qelserver::events::engine::fields::functions {

RListPtr ValuesOf(const Field* field, const PartIDList& pids, GetValueEnv* env) {
    RListPtr values = field ? field->GetValueMulti(pids, env) : nullptr;
    if (!values) return eventmodel::variant::lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    return values;
}

std::vector<RListPtr> FuncParams::EvalParamsExcept(const PartIDList& pids, GetValueEnv* env,
                                                   const std::vector<bool>& skip) const {
    const auto& params = GetParams();
    std::vector<RListPtr> out(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i >= skip.size() || !skip[i]) out[i] = ValuesOf(params[i].get(), pids, env);
    }
    return out;
}

std::vector<RListPtr> FieldParams::EvalParams(const PartIDList& pids, GetValueEnv* env) const {
    std::vector<RListPtr> out;
    out.reserve(params_.size());
    for (const auto& p : params_) out.push_back(ValuesOf(p.get(), pids, env));
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
