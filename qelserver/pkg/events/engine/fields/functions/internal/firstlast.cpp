#include "qelserver/pkg/events/engine/fields/functions/internal/firstlast.h"

namespace qelserver::events::engine::fields::functions::internal {

RListPtr FirstNonEmpty(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, bool backwards) {
    auto out = lists::NewVariantList(RowCount(pids));
    auto& res = out->Values();
    const std::size_t n = params.GetParams().size();
    Rows open = Rows::All(pids);
    for (std::size_t step = 0; step < n && !open.Empty(); ++step) {
        const std::size_t k = backwards ? n - 1 - step : step;
        const RListPtr values = EvalRows(params, k, open, env);
        Rows rest;
        for (std::size_t j = 0; j < open.Size(); ++j) {
            Variant v =
                j < static_cast<std::size_t>(values->Len()) ? values->Item(static_cast<std::int64_t>(j)) : Variant();
            if (EmptyOrEmptyText(v)) {
                rest.Add(open.at[j], open.pids[j]);
            } else {
                res[open.at[j]] = std::move(v);
            }
        }
        open = std::move(rest);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions::internal
