#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/domain.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncDSum::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EvalDomain<lists::DecimalList>(
        fields_, pids, params, env, false,
        [](Fields& fields, std::string_view expr, std::string_view filter, GetValueEnv* inner) {
            const PartIDList domain = internal::SelectDomain(fields, filter, inner);
            eventmodel::decimal::Decimal sum;
            if (domain.empty()) return sum;
            const auto values = internal::DomainValues(fields, expr, domain, inner)->ToDecimal();
            for (const auto& v : values->Values()) sum += v;
            return sum;
        });
}

}  // namespace qelserver::events::engine::fields::functions
