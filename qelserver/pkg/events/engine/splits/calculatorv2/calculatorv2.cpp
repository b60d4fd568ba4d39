#include "qelserver/pkg/events/engine/splits/calculatorv2/calculatorv2.h"

namespace qelserver::events::engine::splits::calculatorv2 {

Calculator NewSplitsCalculator(SplitDefs defs, rawdata::RawData* rawData, fields::Fields* fields, int timeRounding,
                               std::string timeFormat, std::string dayTimeFormat, int timingMode,
                               std::string timingModeFilter, std::int64_t contestID, std::int64_t unitsOfMeasurement,
                               GetValueEnv* env) {
  return Calculator(defs, rawData, fields, timeRounding, std::move(timeFormat), std::move(dayTimeFormat), timingMode,
                    std::move(timingModeFilter), contestID, unitsOfMeasurement, env);
}

}  // namespace qelserver::events::engine::splits::calculatorv2
