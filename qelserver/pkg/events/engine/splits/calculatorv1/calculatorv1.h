// calculatorv1: version 1 of the split calculator. Each split point takes the earliest or latest
// read of its window at its main and backup timing point; a split point without read is estimated
// from the participant's pace so far, and estimates between two reads are replaced by interpolation
// along the earliest possible times.
//
//   auto defs = splitsTable.Get();                                  // all split definitions
//   Calculator c = NewSplitsCalculator(*defs, &rawData, &fields, contest.TimeRounding, contest.TimeFormat,
//                                      "D:hh:mm:ss", contest.TimingMode, contest.TimingModeFilter,
//                                      contest.ID, unitsOfMeasurement, env);
//   SplitDataSet ds = dataset::NewSplitDataSet();
//   bool changed = c.Calculate(ds, timeStore, pid, t0, kUnbounded, 1, env);
#pragma once

#include "qelserver/pkg/events/engine/splits/calculatorv1/base.h"

namespace qelserver::events::engine::splits::calculatorv1 {

class Calculator : public Base {
public:
    // Calculates the participant's data set (see splits/calculator.h); returns the change flag.
    bool Calculate(SplitDataSet& ds, TimeStore& store, PartID pid, Decimal t0, Decimal limit, int mode,
                   GetValueEnv* env) const {
        return run(ds, store, pid, t0, limit, mode, env, [&](Work& w) { calculateSplits(ds, w); });
    }
    // As above, new records into the task's block (see splits/calculator.h).
    bool Calculate(SplitDataSet& ds, times::TimeStoreBlock& block, PartID pid, Decimal t0, Decimal limit, int mode,
                   GetValueEnv* env) const {
        return run(ds, block, pid, t0, limit, mode, env, [&](Work& w) { calculateSplits(ds, w); });
    }

protected:
    friend Calculator NewSplitsCalculator(SplitDefs, rawdata::RawData*, fields::Fields*, int, std::string, std::string,
                                          int, std::string, std::int64_t, std::int64_t, GetValueEnv*);
    using Base::Base;

    // The split pass: windows, reads, estimates, then interpolateSplits when a gap was closed.
    void calculateSplits(SplitDataSet& ds, Work& w) const;
};

// Returns the calculator of the contest built from all split definitions of the event.
Calculator NewSplitsCalculator(SplitDefs defs, rawdata::RawData* rawData, fields::Fields* fields, int timeRounding,
                               std::string timeFormat, std::string dayTimeFormat, int timingMode,
                               std::string timingModeFilter, std::int64_t contestID, std::int64_t unitsOfMeasurement,
                               GetValueEnv* env);

}  // namespace qelserver::events::engine::splits::calculatorv1
