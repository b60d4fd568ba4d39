#include <algorithm>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/domain.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultrange.h"
#include "qelserver/pkg/events/engine/fields/query.h"

namespace qelserver::events::engine::fields::functions {

namespace {

constexpr std::int64_t kDefaultPercent = 50;

// Returns the value at percent of the records the filter selects, sorted by the expression; the
// context is one for texts from data already.
Variant quantile(Fields& fields, std::string_view expr, std::string_view filter, std::int64_t percent,
                 std::int64_t minCount, GetValueEnv* env) {
    const FieldPtr f = internal::ParseText(fields, expr);
    if (!f) return {};
    FieldPtr filterField;
    if (!filter.empty() && !(filterField = internal::ParseText(fields, filter))) return {};
    const Query q = GetQuery(fields, filterField, {f}, {SortMode::kAscending}, nullptr, 0, 0, env);
    const auto n = static_cast<std::int64_t>(q.ResultSize());
    if (n == 0 || n < minCount) return {};
    // A percent outside 0 to 100 takes the nearest end instead of a place outside the records.
    const std::int64_t pos = std::min(std::clamp<std::int64_t>(percent, 0, 100) * n / 100, n - 1);
    return f->GetValue(q.ResultIndex(static_cast<std::size_t>(pos)), env);
}

}  // namespace

RListPtr FuncDQuantile::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const std::size_t n = pids.size();
    auto out = lists::NewVariantList(internal::RowCount(pids));
    if (params.GetParams().empty() || params.GetParams().size() > 3 || !fields_) return out;
    internal::DomainCall call = internal::ReadDomainCall(pids, params, env, 0, 1);
    const auto percents = call.args.size() > 2 ? internal::IntsOf(call.args, 2, n) : nullptr;
    for (std::size_t i = 0; i < n; ++i) call.rows[i].number = percents ? percents->Values()[i] : kDefaultPercent;
    const auto inner = internal::DataTextEnv(env);
    internal::ShareRows(call.rows, false, out->Values(), [&](std::size_t i) {
        const internal::DomainRow& row = call.rows[i];
        return quantile(*fields_, row.expression, row.filter, row.number, 0, inner.get());
    });
    return out;
}

Variant FuncDQuantile::DQuantile(std::string_view expr, std::string_view filter, std::int64_t percent,
                                 std::int64_t minCount, GetValueEnv* env) const {
    if (!fields_) return {};
    internal::CountDomainEvaluation();
    return quantile(*fields_, expr, filter, percent, minCount, internal::DataTextEnv(env).get());
}

}  // namespace qelserver::events::engine::fields::functions
