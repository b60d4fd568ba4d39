#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/pacespeed.h"

namespace qelserver::events::engine::fields::functions {

namespace internal {

std::int64_t SpeedRaw(std::int64_t time, std::int64_t distance, bool imperial, DistanceUnit unit) {
    if (time == 0) return 0;
    const Wide d = distance;
    Wide perHour = 0;  // the distance times 3600, in the unit of the result
    switch (unit) {
        case DistanceUnit::kKm:
            perHour = imperial ? d * 360'000'000 / 160'934 : d * 3600;
            break;
        case DistanceUnit::kMiles:
            perHour = imperial ? d * 3600 : d * 579'362'400 / 100'000;
            break;
        case DistanceUnit::kMetres:
            perHour = imperial ? d * 360'000 / 160'934 : d * 3600 / 1000;
            break;
    }
    return RoundedQuotient(perHour * 10'000, time);
}

}  // namespace internal

void FuncSpeed::AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const {
    internal::AddTimeOverDistanceDependency(dep, params.size(), fields_, settings_);
}

RListPtr FuncSpeed::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::TimeOverDistance(pids, params, env, fields_, settings_, true, &internal::SpeedRaw);
}

}  // namespace qelserver::events::engine::fields::functions
