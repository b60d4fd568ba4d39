#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/singleresult.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncTText::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = lists::NewStringList(internal::RowCount(pids));
    if (params.GetParams().empty() || !results_) return out;
    const auto read = internal::ReadSingle(*results_, pids, params, env, true);
    for (std::size_t i = 0; i < pids.size(); ++i)
        if (read.times[i]) out->Values()[i] = read.times[i]->TimeText;
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
