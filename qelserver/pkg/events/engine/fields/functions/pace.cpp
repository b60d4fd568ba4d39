#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/pacespeed.h"

namespace qelserver::events::engine::fields::functions {

namespace internal {

std::int64_t PaceRaw(std::int64_t time, std::int64_t distance, bool imperial, DistanceUnit unit) {
    if (distance == 0) return 0;
    const Wide t = time, d = distance;
    switch (unit) {
        case DistanceUnit::kKm:
            return imperial ? RoundedQuotient(t * 1'609'340'000, d * 100'000) : RoundedQuotient(t * 10'000, d);
        case DistanceUnit::kMiles:
            return imperial ? RoundedQuotient(t * 10'000, d) : RoundedQuotient(t * 1'000'000'000, d * 160'934);
        case DistanceUnit::kMetres:
            break;
    }
    return imperial ? RoundedQuotient(t * 1'609'340'000, d * 100) : RoundedQuotient(t * 10'000'000, d);
}

}  // namespace internal

void FuncPace::AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const {
    internal::AddTimeOverDistanceDependency(dep, params.size(), fields_, settings_);
}

RListPtr FuncPace::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::TimeOverDistance(pids, params, env, fields_, settings_, false, &internal::PaceRaw);
}

}  // namespace qelserver::events::engine::fields::functions
