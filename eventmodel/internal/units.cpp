#include "eventmodel/internal/units.h"

#include "eventmodel/record/record.h"

namespace eventmodel::internal {

decimal::Decimal LengthInMeters(decimal::Decimal length, std::string_view unit, decimal::Decimal metresPerMile) {
    if (record::EqualFoldASCII(unit, "km")) return length.MultInt(1000);
    if (record::EqualFoldASCII(unit, "miles")) return length.Mult(metresPerMile);
    return length;
}

}  // namespace eventmodel::internal
