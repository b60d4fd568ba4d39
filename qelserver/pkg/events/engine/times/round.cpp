// The rounding modes: one table of rounding functions, filled at compile time.
#include <array>
#include <cstdint>
#include <limits>

#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::times {

namespace {

using RoundingFct = Decimal (*)(Decimal);
using Limits = std::numeric_limits<std::int64_t>;

constexpr std::int64_t kOneMinute = 60 * Decimal::kUnit;

Decimal unchanged(Decimal v) { return v; }

// The multiple of step next to v towards zero, and the remainder v minus that.
struct Split {
    std::int64_t towardsZero;
    std::int64_t remainder;
};
constexpr Split split(Decimal v, std::int64_t step) {
    const std::int64_t r = v.Raw() % step;
    return {v.Raw() - r, r};
}

// towardsZero + step, or v itself when that leaves the range.
constexpr Decimal stepUp(Decimal v, const Split& s, std::int64_t step) {
    return s.towardsZero > Limits::max() - step ? v : Decimal::FromRaw(s.towardsZero + step);
}
constexpr Decimal stepDown(Decimal v, const Split& s, std::int64_t step) {
    return s.towardsZero < Limits::min() + step ? v : Decimal::FromRaw(s.towardsZero - step);
}

template <std::int64_t Step>
Decimal up(Decimal v) {
    const Split s = split(v, Step);
    return s.remainder > 0 ? stepUp(v, s, Step) : Decimal::FromRaw(s.towardsZero);
}

template <std::int64_t Step>
Decimal down(Decimal v) {
    const Split s = split(v, Step);
    return s.remainder < 0 ? stepDown(v, s, Step) : Decimal::FromRaw(s.towardsZero);
}

template <int Places>
Decimal nearest(Decimal v) {
    return v.Round(Places);
}

Decimal minuteTowardsZero(Decimal v) { return Decimal::FromRaw(split(v, kOneMinute).towardsZero); }

// Positive values from 30 s of remainder up, everything else towards zero.
Decimal minuteHalfUpPositive(Decimal v) {
    const Split s = split(v, kOneMinute);
    return s.remainder >= 30 * Decimal::kUnit ? stepUp(v, s, kOneMinute) : Decimal::FromRaw(s.towardsZero);
}

constexpr std::size_t kModes = 103;

constexpr std::array<RoundingFct, kModes> roundingFct = [] {
    std::array<RoundingFct, kModes> t{};
    t[0] = t[5] = t[15] = t[25] = unchanged;
    t[1] = up<10000>, t[2] = up<1000>, t[3] = up<100>, t[4] = up<10>;
    t[11] = nearest<0>, t[12] = nearest<1>, t[13] = nearest<2>, t[14] = nearest<3>;
    t[21] = down<10000>, t[22] = down<1000>, t[23] = down<100>, t[24] = down<10>;
    t[100] = up<kOneMinute>;
    t[101] = minuteTowardsZero;
    t[102] = minuteHalfUpPositive;
    return t;
}();

}  // namespace

bool RoundsNothing(int mode) {
    std::int64_t m = mode;
    if (m < 0) m = 20 - m;
    if (m >= static_cast<std::int64_t>(kModes)) return true;
    const RoundingFct fct = roundingFct[static_cast<std::size_t>(m)];
    return fct == nullptr || fct == unchanged;
}

Decimal RoundTime(Decimal value, int mode) {
    if (value.Raw() == Limits::max()) return value;
    std::int64_t m = mode;
    if (m < 0) m = 20 - m;
    if (m >= static_cast<std::int64_t>(kModes)) return value;
    const RoundingFct fct = roundingFct[static_cast<std::size_t>(m)];
    return fct != nullptr ? fct(value) : value;
}

}  // namespace qelserver::events::engine::times
