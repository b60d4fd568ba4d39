#include <string>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/reductions.h"

namespace qelserver::events::engine::fields::functions {

namespace {

// The greatest time strictly below the participant's limit; a later one replaces only when greater.
struct BelowLimit {
    static constexpr internal::RangeParams kParams = internal::RangeParams::kLimit;
    static constexpr bool kFormat = false;
    using List = lists::VariantList;
    static void Put(Variant& out, const internal::RangeRow& row) {
        const internal::Candidate* kept = nullptr;
        for (const internal::Candidate& c : row.candidates) {
            const auto t = c.time->DecimalTime;
            if (t < row.upper && (!kept || kept->time->DecimalTime < t)) kept = &c;
        }
        if (kept) out = internal::RDecimal(kept->time->DecimalTime);
    }
};

}  // namespace

void FuncTMaxMin::AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const {
    if (!results_ || params.size() < 3 || dep.AlreadyHasAllResults) return;
    const auto range = internal::PossibleRange(params);
    if (!range) return internal::AddAllResults(dep, *results_);
    const auto [a, b] = *range;
    if (a > b || !fields_) return;
    // Only stored results (and T0 inside the range) have a field that reads anything: visiting every
    // number from a to b would parse up to millions of names for nothing.
    auto ids = results_->Definitions().GetIDsFromTo(a, b);
    if (!ids) return internal::AddAllResults(dep, *results_);
    for (const std::int64_t id : *ids) {
        if (id < a || id > b) continue;
        if (FieldPtr f = fields_->GetField("DecimalTime" + std::to_string(id), nullptr)) f->AddDependency(dep);
    }
}

RListPtr FuncTMaxMin::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EvalRangeOf<BelowLimit>(results_, pids, params, env);
}

}  // namespace qelserver::events::engine::fields::functions
