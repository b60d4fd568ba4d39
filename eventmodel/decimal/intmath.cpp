#include "eventmodel/decimal/intmath.h"

namespace eventmodel::decimal::internal {

void ThrowDivisionByZero() { throw DivisionByZero(); }

}  // namespace eventmodel::decimal::internal
