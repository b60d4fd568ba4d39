// The read assignment of version 2: every read of a participant, in time order, goes to the first split
// point whose window and timing point fit and whose confirmation rules take it; a bounded search tries
// one alternative without a read that skipped an open split point.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/splits/calculatorv1/base.h"

namespace qelserver::events::engine::splits::calculatorv2::internal {

using calculatorv1::splitCalc;
using dataset::TimeSource;
using eventmodel::decimal::Decimal;
using Reads = std::span<const rawdata::MemRawDataWithStore>;

// The reads one alternative may scan; keeps a mat that reads a transponder left on it from costing
// more than a bounded search.
inline constexpr std::size_t kAlternativeReads = 1000;

// The state of one split point during one calculation.
struct matchResult {
    Decimal MinTime, MaxTime;    // the window as times of day, both ends included; MaxTime kUnbounded: none
    Decimal Time;                // a main read, or a backup read plus the backup offset
    Decimal EarliestPossibleRT;  // earliest possible time after T0, never below 0
    bool IsFromBackup = false;
    bool Confirmed = false;  // has a read (after the prediction also: a predicted time)
    TimeSource MainSource = TimeSource::kNone;
    TimeSource BackupSource = TimeSource::kNone;
};

// Sets the window and the earliest possible time of split point i; last is the last assigned read's time.
void setMinMax(std::span<const splitCalc> splits, std::span<matchResult> results, std::size_t i, Decimal t0,
               Decimal last);

// Assigns the reads to the split points from first on, with at most depth nested alternatives; returns
// the number of split points that got their first read.
int matchRawData(std::span<const splitCalc> splits, std::vector<matchResult>& results, Reads reads, std::size_t first,
                 Decimal t0, Decimal last, int depth);

// Returns the search depth for a contest of n split points: 3 below 51, 2 up to 250, 1 above.
int searchDepth(std::size_t n);

}  // namespace qelserver::events::engine::splits::calculatorv2::internal
