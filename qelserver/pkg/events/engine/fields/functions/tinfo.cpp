#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/singleresult.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncTInfo::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const std::int64_t n = internal::RowCount(pids);
    if (params.GetParams().empty() || !results_) return lists::NewVariantList(n);
    const auto read = internal::ReadSingle(*results_, pids, params, env, false);
    auto out = lists::NewStringList(n);
    for (std::size_t i = 0; i < pids.size(); ++i)
        if (read.times[i]) out->Values()[i] = read.times[i]->InfoText;
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
