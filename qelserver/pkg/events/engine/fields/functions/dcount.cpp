#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/domain.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultrange.h"
#include "qelserver/pkg/events/engine/participants/participants.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncDCount::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const std::size_t n = pids.size();
    auto out = lists::NewIntList(internal::RowCount(pids));
    auto& counts = out->Values();
    if (params.GetParams().empty()) {
        if (participants_) counts.assign(n, participants_->Count());
        return out;
    }
    if (!fields_) return out;
    internal::DomainCall call = internal::ReadDomainCall(pids, params, env, std::string_view::npos, 0);
    const auto dummies = call.args.size() > 1 ? internal::BoolsOf(call.args, 1, n) : nullptr;
    if (dummies)
        for (std::size_t i = 0; i < n; ++i) call.rows[i].dummies = dummies->Values()[i];
    const auto inner = internal::DataTextEnv(env);
    internal::ShareRows(call.rows, true, counts, [&](std::size_t i) -> std::int64_t {
        const std::string_view filter = call.rows[i].filter;
        std::int64_t count = 0;
        if (filter.empty()) {
            count = participants_ ? participants_->Count() : 0;
        } else {
            count = static_cast<std::int64_t>(internal::SelectDomain(*fields_, filter, inner.get()).size());
        }
        if (call.rows[i].dummies && participants_) {
            PartIDList own = participants_->GetDummyPIDs(pids[i]);
            if (!filter.empty()) {
                const FieldPtr f = internal::ParseText(*fields_, filter);
                own = f ? f->Filter(own, inner.get()) : PartIDList{};
            }
            count += static_cast<std::int64_t>(own.size());
        }
        return count;
    });
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
