#include "qelserver/pkg/events/engine/fields/functions/internal/minmax.h"

#include "eventmodel/variant/compare.h"

namespace qelserver::events::engine::fields::functions::internal {

RListPtr Extreme(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, bool max) {
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return lists::NewVariantList(RowCount(pids));
    lists::VariantListPtr out = args[0]->ToVariant();
    auto& cur = out->Values();
    for (std::size_t k = 1; k < args.size(); ++k) {
        const lists::RList& l = *args[k];
        const std::size_t n = std::min(cur.size(), static_cast<std::size_t>(std::max<std::int64_t>(l.Len(), 0)));
        for (std::size_t i = 0; i < n; ++i) {
            Variant v = l.Item(static_cast<std::int64_t>(i));
            const bool takes = max ? !eventmodel::variant::IsEmpty(v) && !eventmodel::variant::Less(v, cur[i])
                                   : eventmodel::variant::Less(v, cur[i]);
            if (takes) cur[i] = std::move(v);
        }
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions::internal
