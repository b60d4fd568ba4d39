#include <string>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncRankP::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = lists::NewStringList(internal::RowCount(pids));
    const auto r = ranks(pids, params, env);
    if (!r) return out;
    for (std::size_t i = 0; i < pids.size() && i < r->Values().size(); ++i) {
        const Variant& v = r->Values()[i];
        if (!eventmodel::variant::IsEmpty(v) && v.toInt() > 0) out->Values()[i] = std::to_string(v.toInt()) + ".";
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
