// Lengths in their units, shared by contests and splits.
#pragma once

#include <string_view>

#include "eventmodel/decimal/decimal.h"

namespace eventmodel::internal {

// Returns length in metres: "km" (any case) times 1000, "miles" (any case) times metresPerMile, any other
// unit as it is.
decimal::Decimal LengthInMeters(decimal::Decimal length, std::string_view unit, decimal::Decimal metresPerMile);

}  // namespace eventmodel::internal
