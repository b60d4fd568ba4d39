#include <string>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/domain.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncDConcat::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EvalDomain<lists::StringList>(
        fields_, pids, params, env, false,
        [](Fields& fields, std::string_view expr, std::string_view filter, GetValueEnv* inner) {
            const PartIDList domain = internal::SelectDomain(fields, filter, inner);
            std::string joined;
            if (domain.empty()) return joined;
            const auto values = internal::DomainValues(fields, expr, domain, inner)->ToString();
            for (const std::string& v : values->Values()) joined += v;
            return joined;
        });
}

}  // namespace qelserver::events::engine::fields::functions
