#include <algorithm>

#include "eventmodel/variant/compare.h"
#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/domain.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncDCountDistinct::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    if (params.GetParams().empty()) return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    return internal::EvalDomain<lists::IntList>(
        fields_, pids, params, env, true,
        [](Fields& fields, std::string_view expr, std::string_view filter, GetValueEnv* inner) -> std::int64_t {
            const PartIDList domain = internal::SelectDomain(fields, filter, inner);
            if (domain.empty()) return 0;
            auto values = internal::DomainValues(fields, expr, domain, inner)->ToVariant();
            std::vector<Variant> sorted = values->Values();
            std::optional<eventmodel::collate::Collator> collator;
            if (fields.GetSettings()) collator.emplace(fields.GetSettings()->GetCollator());
            const auto* c = collator ? &*collator : nullptr;
            // Stable: a mix of kinds need not be a strict order, and must not upset the sort.
            std::stable_sort(sorted.begin(), sorted.end(),
                             [c](const Variant& a, const Variant& b) { return eventmodel::variant::Less(a, b, c); });
            std::int64_t distinct = 1;
            for (std::size_t k = 1; k < sorted.size(); ++k)
                if (!eventmodel::variant::Equals(sorted[k], sorted[k - 1], false)) ++distinct;
            return distinct;
        });
}

}  // namespace qelserver::events::engine::fields::functions
