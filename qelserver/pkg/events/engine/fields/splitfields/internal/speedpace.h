// speedpace: the integer arithmetic of split speeds, paces and distances on raw decimals (1/10000 s,
// 1/10000 m). Every quotient is the decimal quotient (truncated, then raised by 1 when its next digit is
// 5 or more); the scaling products are taken in 128 bits and clamped to 64, so no input overflows.
#pragma once

#include <cstdint>
#include <limits>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/decimal/intmath.h"

namespace qelserver::events::engine::fields::splitfields::internal {

using eventmodel::decimal::Int128;

// Returns a * m / d (truncated), clamped to 64 bits.
constexpr std::int64_t scaled(std::int64_t a, std::int64_t m, std::int64_t d = 1) noexcept {
    const Int128 r = Int128{a} * m / d;
    if (r > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (r < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// Returns num * 10000 / den plus 1 when the next digit is 5 or more (den not 0): the decimal quotient.
constexpr std::int64_t roundedQuotient(std::int64_t num, std::int64_t den) {
    using eventmodel::decimal::Decimal;
    return Decimal::FromRaw(num).DivDecimal(Decimal::FromRaw(den)).Raw();
}

// Returns the raw speed of the raw distance in the raw time (not 0): km/h, or mph when imperial.
constexpr std::int64_t rawSpeed(std::int64_t distance, std::int64_t time, bool imperial) {
    return roundedQuotient(imperial ? scaled(distance, 223694, 100000) : scaled(distance, 36, 10), time);
}

// Returns the raw pace of the raw time over the raw distance (not 0): per kilometre, or per mile when
// imperial.
constexpr std::int64_t rawPace(std::int64_t time, std::int64_t distance, bool imperial) {
    return roundedQuotient(imperial ? scaled(time, 160934, 100) : scaled(time, 1000), distance);
}

// Returns the raw distance in kilometres / miles of 1609.34 m (truncated).
constexpr std::int64_t rawKilometres(std::int64_t metres) noexcept { return metres / 1000; }
constexpr std::int64_t rawMiles(std::int64_t metres) noexcept { return scaled(metres, 100, 160934); }

// Returns the raw value of a speed-or-pace unit (1 min/km, 2 min/mile, 3 min/100m, 4 km/h, 5 mph,
// 6 m/s) for a raw distance and time both above 0; 0 for another unit.
constexpr std::int64_t rawSpeedOrPace(int unit, std::int64_t distance, std::int64_t time) {
    switch (unit) {
        case 1:
            return rawPace(time, distance, false);
        case 2:
            return rawPace(time, distance, true);
        case 3:
            return roundedQuotient(scaled(time, 100), distance);
        case 4:
            return rawSpeed(distance, time, false);
        case 5:
            return rawSpeed(distance, time, true);
        case 6:
            return roundedQuotient(distance, time);
        default:
            return 0;
    }
}

}  // namespace qelserver::events::engine::fields::splitfields::internal
