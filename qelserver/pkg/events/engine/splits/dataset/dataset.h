// dataset: the split results of one participant, filled by a split calculator.
//
// The four times of a split point and the time of a leg are slots of the splits part's time store
// (0: no time); the calculator keeps them across calculations so that unchanged values are
// updated in place.
//
//   SplitDataSet ds = NewSplitDataSet();            // no split reached yet
//   calculator.Calculate(ds, store, pid, t0, limit, mode, env);
//   if (ds.LastSplitIndex >= 0) use(store.GetItem(ds.Splits[ds.LastSplitIndex].Chip, true));
#pragma once

#include <cstdint>
#include <vector>

#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::splits::dataset {

using eventmodel::decimal::Decimal;
using times::Slot;

// What a timing point delivered for a split.
enum class TimeSource : std::uint8_t {
    kNone = 0,    // nothing, or a backup read left out because it disagreed with the main read
    kTiming = 1,  // a read of the timing system
    kManual = 2,  // a read entered by hand
};

// The times of one split point.
struct SplitTime {
    Slot TOD = 0;                    // time of day
    Slot Gun = 0;                    // minus T0
    Slot Chip = 0;                   // minus the participant's start (the start split's time, else T0)
    Slot Sector = 0;                 // chip time minus the previous timed split point's chip time
    Decimal Written;                 // the time of day the slots were last written from (see SplitDataSet::WrittenBy)
    bool IsPredicted = false;        // estimated or interpolated, not read
    bool IsPredictedSector = false;  // the sector involves a predicted time
    bool IsFromBackup = false;
    TimeSource MainSource = TimeSource::kNone;
    TimeSource BackupSource = TimeSource::kNone;
};

// The time of one leg.
struct LegTime {
    Slot Sector = 0;
    bool IsPredicted = false;
};

// The split results of one participant.
struct SplitDataSet {
    std::int64_t ContestID = 0;
    bool AutoIsChipTime = false;  // legs use chip times, else gun times
    int LastSplitIndex = -1;      // last split point with a read; -1 none
    int LastSplitIndexNoInternal = -1;
    std::vector<SplitTime> Splits;  // one per split point of the calculator
    std::vector<LegTime> Legs;      // one per leg
    // What the split points' slots were last written from: the calculator (its serial number, 0 for
    // none), T0 and the start time, and each split point's Written time of day.
    std::uint64_t WrittenBy = 0;
    Decimal WrittenT0, WrittenStart;
};

// Returns an empty data set; the calculator sizes its lists on the first calculation.
inline SplitDataSet NewSplitDataSet() { return SplitDataSet{}; }

}  // namespace qelserver::events::engine::splits::dataset
