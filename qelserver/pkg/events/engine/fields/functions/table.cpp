#include "qelserver/pkg/events/engine/table/table.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

void FuncTable::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (table_) dep.AddEntity(table_->EntityID());
}

RListPtr FuncTable::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const std::int64_t n = internal::RowCount(pids);
    if (params.GetParams().empty() || !table_) return lists::NewVariantList(n);
    const std::vector<RListPtr> args = params.EvalParams(pids, env);
    // Keys beyond the fourth are evaluated and not used; the store reads a missing key as "0".
    std::vector<lists::StringListPtr> keys;
    for (std::size_t k = 0; k < args.size() && k < 4; ++k)
        keys.push_back(args[k] ? args[k]->ToString() : lists::NewStringList(n));
    auto found = table_->GetValueMulti(keys);
    if (found.err) lib::log::Warn().Err(found.err, "error getting table values");
    return found.values ? RListPtr(found.values) : lists::NewVariantList(n);
}

}  // namespace qelserver::events::engine::fields::functions
