// calculatorv2: version 2 of the split calculator, chosen by the event setting SplitsVersion 2. It
// shares the set-up, getters and data-set steps of version 1 and keeps the raw data part, from which
// its own split pass will read all reads of a participant.
//
// Until that pass exists, Calculate runs version 1's split pass (calculatorv1::Calculator::Calculate).
//
//   Calculator c = NewSplitsCalculator(*defs, &rawData, &fields, 0, "", "D:hh:mm:ss", 0, "", contestID, 0, env);
//   bool changed = c.Calculate(ds, timeStore, pid, t0, calculatorv1::kUnbounded, 1, env);
#pragma once

#include "qelserver/pkg/events/engine/splits/calculatorv1/calculatorv1.h"

namespace qelserver::events::engine::splits::calculatorv2 {

using calculatorv1::SplitDefs;
using memdb::gen::GetValueEnv;

class Calculator : public calculatorv1::Calculator {
 public:
  // Returns the raw data part the calculator reads from (null when none was given).
  rawdata::RawData* RawData() const noexcept { return rawData_; }

 private:
  friend Calculator NewSplitsCalculator(SplitDefs, rawdata::RawData*, fields::Fields*, int, std::string, std::string,
                                        int, std::string, std::int64_t, std::int64_t, GetValueEnv*);
  Calculator(SplitDefs defs, rawdata::RawData* rawData, fields::Fields* fields, int timeRounding, std::string timeFormat,
             std::string dayTimeFormat, int timingMode, std::string timingModeFilter, std::int64_t contestID,
             std::int64_t unitsOfMeasurement, GetValueEnv* env)
      : calculatorv1::Calculator(defs, rawData, fields, timeRounding, std::move(timeFormat), std::move(dayTimeFormat),
                                 timingMode, std::move(timingModeFilter), contestID, unitsOfMeasurement, env),
        rawData_(rawData) {}

  rawdata::RawData* rawData_ = nullptr;
};

// Returns the calculator of the contest built from all split definitions of the event.
Calculator NewSplitsCalculator(SplitDefs defs, rawdata::RawData* rawData, fields::Fields* fields, int timeRounding,
                               std::string timeFormat, std::string dayTimeFormat, int timingMode,
                               std::string timingModeFilter, std::int64_t contestID, std::int64_t unitsOfMeasurement,
                               GetValueEnv* env);

}  // namespace qelserver::events::engine::splits::calculatorv2
