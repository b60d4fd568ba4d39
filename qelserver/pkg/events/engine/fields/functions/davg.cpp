#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/domain.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncDAvg::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EvalDomain<lists::VariantList>(
        fields_, pids, params, env, false,
        [](Fields& fields, std::string_view expr, std::string_view filter, GetValueEnv* inner) -> Variant {
            const PartIDList domain = internal::SelectDomain(fields, filter, inner);
            if (domain.empty()) return {};
            const auto values = internal::DomainValues(fields, expr, domain, inner)->ToFloat64();
            double sum = 0;
            for (double v : values->Values()) sum += v;  // an empty value is 0 and still a record
            return eventmodel::variant::RFloat(sum / static_cast<double>(domain.size()));
        });
}

}  // namespace qelserver::events::engine::fields::functions
