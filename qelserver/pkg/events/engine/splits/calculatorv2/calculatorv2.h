// calculatorv2: version 2 of the split calculator, chosen by the event setting SplitsVersion 2. It
// shares the set-up, getters and data-set steps of version 1 (calculatorv1/base.h); its own split pass
// takes every read of the participant at every timing point in time order and assigns each to a
// split point by confirmation rules per type of sport, with a bounded search for a better assignment.
// Split points after the last read are predicted from the pace so far (a start split adds a sample of
// the Erlang quantile table), and split points left without a read are cleared and interpolated.
//
//   Calculator c = NewSplitsCalculator(*defs, &rawData, &fields, 0, "", "D:hh:mm:ss", 0, "", contestID, 0, env);
//   bool changed = c.Calculate(ds, timeStore, pid, t0, calculatorv1::kUnbounded, 1, env);
#pragma once

#include "qelserver/pkg/events/engine/splits/calculatorv1/base.h"

namespace qelserver::events::engine::splits::calculatorv2 {

using calculatorv1::SplitDefs;
using calculatorv1::Work;
using dataset::SplitDataSet;
using dataset::TimeSource;
using eventmodel::decimal::Decimal;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using times::TimeStore;

class Calculator : public calculatorv1::Base {
public:
    // Calculates the participant's data set (see splits/calculator.h); returns the change flag.
    bool Calculate(SplitDataSet& ds, TimeStore& store, PartID pid, Decimal t0, Decimal limit, int mode,
                   GetValueEnv* env) const {
        return run(ds, store, pid, t0, limit, mode, env, [&](Work& w) { calculateSplits(ds, w, env); });
    }
    // As above, new records into the task's block (see splits/calculator.h).
    bool Calculate(SplitDataSet& ds, times::TimeStoreBlock& block, PartID pid, Decimal t0, Decimal limit, int mode,
                   GetValueEnv* env) const {
        return run(ds, block, pid, t0, limit, mode, env, [&](Work& w) { calculateSplits(ds, w, env); });
    }
    // Returns the raw data part the calculator reads from (null when none was given).
    rawdata::RawData* RawData() const noexcept { return rawData_; }

private:
    friend Calculator NewSplitsCalculator(SplitDefs, rawdata::RawData*, fields::Fields*, int, std::string, std::string,
                                          int, std::string, std::int64_t, std::int64_t, GetValueEnv*);
    Calculator(SplitDefs defs, rawdata::RawData* rawData, fields::Fields* fields, int timeRounding,
               std::string timeFormat, std::string dayTimeFormat, int timingMode, std::string timingModeFilter,
               std::int64_t contestID, std::int64_t unitsOfMeasurement, GetValueEnv* env);

    // The split pass: assignment of the reads, times, prediction, cleanup and interpolation.
    void calculateSplits(SplitDataSet& ds, Work& w, GetValueEnv* env) const;

    rawdata::RawData* rawData_ = nullptr;
};

// Returns the calculator of the contest built from all split definitions of the event.
Calculator NewSplitsCalculator(SplitDefs defs, rawdata::RawData* rawData, fields::Fields* fields, int timeRounding,
                               std::string timeFormat, std::string dayTimeFormat, int timingMode,
                               std::string timingModeFilter, std::int64_t contestID, std::int64_t unitsOfMeasurement,
                               GetValueEnv* env);

}  // namespace qelserver::events::engine::splits::calculatorv2
