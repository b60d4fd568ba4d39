#include <array>
#include <string>

#include "eventmodel/variant/compare.h"
#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/domain.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultrange.h"
#include "qelserver/pkg/events/engine/indexes/indexes.h"
#include "qelserver/pkg/events/engine/participants/participants.h"

namespace qelserver::events::engine::fields::functions {

namespace {

// Returns how many of the handles have the value for f.
std::int64_t countEqual(const Field& f, const PartIDList& pids, const Variant& value, GetValueEnv* env) {
    if (pids.empty()) return 0;
    const auto values = f.GetValueMulti(pids, env)->ToVariant();
    std::int64_t count = 0;
    for (const Variant& v : values->Values())
        if (eventmodel::variant::Equals(v, value, false)) ++count;
    return count;
}

}  // namespace

RListPtr FuncDCountValue::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const std::size_t n = pids.size();
    auto out = lists::NewIntList(internal::RowCount(pids));
    if (params.GetParams().size() < 2 || !fields_) return out;
    internal::DomainCall call = internal::ReadDomainCall(pids, params, env, 0, 2);
    const auto values = call.args[1]->ToVariant();
    const auto dummies = call.args.size() > 3 ? internal::BoolsOf(call.args, 3, n) : nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        call.rows[i].value = &values->Values()[i];
        if (dummies) call.rows[i].dummies = dummies->Values()[i];
    }
    const auto inner = internal::DataTextEnv(env);
    // An index evaluates its field outside this context: a text that could reach outside (directly or
    // through a text it evaluates) is counted here instead.
    static const std::array<std::string, 2> kOutside{"openURL", "Eval"};
    internal::ShareRows(call.rows, false, out->Values(), [&](std::size_t i) -> std::int64_t {
        const internal::DomainRow& row = call.rows[i];
        const FieldPtr f = internal::ParseText(*fields_, row.expression);
        if (!f) return 0;
        const FieldPtr filter = row.filter.empty() ? nullptr : internal::ParseText(*fields_, row.filter);
        if (!row.filter.empty() && !filter) return 0;
        std::int64_t count = 0;
        if (f->HasFunction(kOutside, nullptr)) {
            count = countEqual(*f, internal::SelectDomain(*fields_, row.filter, inner.get()), *row.value, inner.get());
        } else if (auto index = indexes_ ? indexes_->GetIndex(f) : nullptr) {
            count =
                filter ? static_cast<std::int64_t>(filter->Filter(index->GetEqualArray(*row.value), inner.get()).size())
                       : index->GetEqualCount(*row.value);
        }
        if (row.dummies && participants_) {
            PartIDList own = participants_->GetDummyPIDs(pids[i]);
            if (filter) own = filter->Filter(own, inner.get());
            count += countEqual(*f, own, *row.value, inner.get());
        }
        return count;
    });
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
