#include "eventmodel/variant/compare.h"
#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/domain.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncDMin::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
  return internal::EvalDomain<lists::VariantList>(
      fields_, pids, params, env, false,
      [](Fields& fields, std::string_view expr, std::string_view filter, GetValueEnv* inner) -> Variant {
        const PartIDList domain = internal::SelectDomain(fields, filter, inner);
        if (domain.empty()) return {};
        const auto values = internal::DomainValues(fields, expr, domain, inner)->ToVariant();
        // Only a strictly smaller value replaces, so the first of equal ones stays; texts byte by byte.
        const Variant* best = &values->Values()[0];
        for (const Variant& v : values->Values())
          if (eventmodel::variant::Less(v, *best)) best = &v;
        return *best;
      });
}

}  // namespace qelserver::events::engine::fields::functions
