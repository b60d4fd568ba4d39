#include <string>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/singleresult.h"

namespace qelserver::events::engine::fields::functions {

namespace {

std::string roundedFieldName(std::int64_t n, int) { return "TR" + std::to_string(n); }

}  // namespace

RListPtr FuncTR::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const std::int64_t n = internal::RowCount(pids);
    auto out = lists::NewVariantList(n);
    if (params.GetParams().empty() || !results_) return out;
    const auto read = internal::ReadSingle(*results_, pids, params, env, false);
    for (std::size_t i = 0; i < pids.size(); ++i)
        if (read.times[i]) out->Values()[i] = eventmodel::variant::RDecimal(read.times[i]->RoundedTime);
    return out;
}

FieldPtr FuncTR::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const {
    return internal::FoldConstantID(fields_, params, env, roundedFieldName, 0);
}

}  // namespace qelserver::events::engine::fields::functions
