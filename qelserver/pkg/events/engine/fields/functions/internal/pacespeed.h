// The arithmetic of "pace" and "speed": raw decimal times and distances (1/10000) turned into raw
// results through wide integers, with the fifth decimal rounding half up (negatives only cut).
#pragma once

#include <cstdint>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions::internal {

__extension__ typedef __int128 Wide;

enum class DistanceUnit : std::uint8_t { kMetres, kKm, kMiles };

// Returns the unit of the text, any case: "km", "miles", else metres.
DistanceUnit UnitOf(std::string_view text);

// Returns n / m cut toward zero, plus 1 when the next decimal digit is 5 or more, kept within 64 bits.
std::int64_t RoundedQuotient(Wide n, Wide m);

// Return the raw pace (seconds per km, or per mile when imperial) and the raw speed (km, or miles,
// per hour) of a raw time over a raw distance in the unit.
std::int64_t PaceRaw(std::int64_t time, std::int64_t distance, bool imperial, DistanceUnit unit);
std::int64_t SpeedRaw(std::int64_t time, std::int64_t distance, bool imperial, DistanceUnit unit);

// Returns per handle raw(time, distance, imperial, unit) as a decimal; the distance and unit come from
// "Contest.Length" and "Contest.Length.Unit" when not given; valOfTime reads the time with Val first.
// Empty values without parameters.
RListPtr TimeOverDistance(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Fields* fields,
                          engine::settings::Settings* settings, bool valOfTime,
                          std::int64_t (*raw)(std::int64_t, std::int64_t, bool, DistanceUnit));

// Adds the settings' entity and the default fields' dependencies of a call with these parameters.
void AddTimeOverDistanceDependency(Dependency& dep, std::size_t paramCount, Fields* fields,
                                   engine::settings::Settings* settings);

}  // namespace qelserver::events::engine::fields::functions::internal
