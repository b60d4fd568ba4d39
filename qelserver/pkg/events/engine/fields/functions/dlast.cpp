#include <algorithm>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/domain.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncDLast::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
  return internal::EvalDomain<lists::VariantList>(
      fields_, pids, params, env, false,
      [](Fields& fields, std::string_view expr, std::string_view filter, GetValueEnv* inner) -> Variant {
        const PartIDList domain = internal::SelectDomain(fields, filter, inner);
        if (domain.empty()) return {};
        const FieldPtr f = internal::ParseText(fields, expr);
        return f ? f->GetValue(*std::max_element(domain.begin(), domain.end()), inner) : Variant();
      });
}

}  // namespace qelserver::events::engine::fields::functions
