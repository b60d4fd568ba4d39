#include "qelserver/pkg/events/engine/splits/calculatorv1/calculatorv1.h"

#include <optional>

namespace qelserver::events::engine::splits::calculatorv1 {

namespace sp = eventmodel::split;
using rawdata::rawdatastore::Limit;
using rawdata::rawdatastore::MemRawData;

namespace {

constexpr Decimal kOneUnit = Decimal::FromRaw(1);
constexpr Decimal kConflict = Decimal::FromRaw(200000);      // 20 s between main and backup read
constexpr Decimal kFirstThenLast = Decimal::FromRaw(50000);  // 5 s after the first read (code 251)

TimeSource sourceOf(const std::optional<MemRawData>& rd) {
    if (!rd) return TimeSource::kNone;
    return rd->IsManual ? TimeSource::kManual : TimeSource::kTiming;
}

Decimal plusUnbounded(Decimal a, Decimal e) { return e.Raw() == 0 ? kUnbounded : a + e; }

// The pace statistics of a pass, summed from its reads only when an estimate needs them: most
// participants have a read at every split point, and then nothing is summed. A sample is taken at each
// read split point (a time of the pass that is not predicted), in the order of the split points.
class paceSoFar {
public:
    explicit paceSoFar(Decimal t0) : lastTime_(t0) {}

    // Returns the statistics of the reads at the split points before upTo.
    const PaceStats& Get(const std::vector<splitCalc>& splits, const Work& w, std::size_t upTo) {
        for (; next_ < upTo; ++next_) {
            const auto& v = w.splits[next_];
            if (!v.has || v.predicted) continue;
            // The ratio of real to earliest possible elapsed time since the last read, weighted by distance
            // from the start times segment length.
            const bool first = last_ == kNone;
            const Decimal dr = v.earliest - (first ? Decimal{} : w.splits[last_].earliest);
            const Decimal distance = splits[next_].Distance;
            const Decimal ddist = distance - (first ? Decimal{} : splits[last_].Distance);
            if (dr.Raw() > 0) stats_.Add(PaceStats::Weight(distance, ddist), v.tod - lastTime_, dr);
            lastTime_ = v.tod;
            last_ = next_;
        }
        return stats_;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    PaceStats stats_;
    std::size_t next_ = 0;      // the first split point not looked at yet
    std::size_t last_ = kNone;  // the last read split point looked at
    Decimal lastTime_;
};

// The state of one pass from split point to split point.
struct minMaxIterator {
    explicit minMaxIterator(Decimal t0) : prevTime(t0), pace(t0) {}
    Decimal lastReadTime = Decimal::FromRaw(-1);
    Decimal prevTime;  // the previous split point's time, T0 after one without time
    bool prevMeasured = false;
    paceSoFar pace;
};

}  // namespace

Calculator NewSplitsCalculator(SplitDefs defs, rawdata::RawData* rawData, fields::Fields* fields, int timeRounding,
                               std::string timeFormat, std::string dayTimeFormat, int timingMode,
                               std::string timingModeFilter, std::int64_t contestID, std::int64_t unitsOfMeasurement,
                               GetValueEnv* env) {
    return Calculator(defs, rawData, fields, timeRounding, std::move(timeFormat), std::move(dayTimeFormat), timingMode,
                      std::move(timingModeFilter), contestID, unitsOfMeasurement, env);
}

void Calculator::calculateSplits(SplitDataSet& ds, Work& w) const {
    const Decimal t0 = w.t0;
    const Limit limit{w.limit, w.limitMode};
    minMaxIterator it(t0);
    bool missing = false, gapClosed = false;

    for (std::size_t ui = 0, n = splits_.size(); ui < n; ++ui) {
        const int i = static_cast<int>(ui);
        const splitCalc& sc = splits_[ui];
        auto& v = w.splits[ui];
        const Decimal s = sc.TimeMin, e = sc.TimeMax;
        const Decimal prevEarliest = i > 0 ? w.splits[ui - 1].earliest : Decimal{};
        auto raiseToLastRead = [&](Decimal& min) {
            if (it.lastReadTime >= min) min = it.lastReadTime + kOneUnit;
        };
        auto atLeastAfterPrevious = [&](Decimal er) {
            return i > 0 && prevEarliest + kOneUnit > er ? prevEarliest + kOneUnit : er;
        };

        // The window [min, max) of this split point.
        Decimal wmin, wmax;
        if (sc.TimeMode == sp::kTimeOfDay) {
            wmin = s;
            raiseToLastRead(wmin);
            wmax = e.Raw() == 0 ? kUnbounded : e;
            v.earliest = atLeastAfterPrevious(s - t0);
        } else if (sc.TimeMode == sp::kFromPrevious) {
            if (i == 0 || splits_[ui - 1].TypeOfSport == sp::kSportFromStart) {
                wmin = t0 + s;
                wmax = plusUnbounded(t0, e);
                v.earliest = s;
            } else if (!it.prevMeasured) {
                const auto& p = w.splits[ui - 1];
                wmin = p.windowMin + s;
                wmax = e.Raw() == 0 || p.windowMax == kUnbounded ? kUnbounded : p.windowMax + e;
                v.earliest = prevEarliest + s;
            } else {
                wmin = it.prevTime + s;
                wmax = plusUnbounded(it.prevTime, e);
                v.earliest = prevEarliest + s;
            }
        } else if (sc.TimeMode == 1) {
            const auto& r = w.splits[static_cast<std::size_t>(sc.TimeModeRefIndex)];
            if (r.has && !r.predicted) {
                wmin = r.tod + s;
                wmax = plusUnbounded(r.tod, e);
            } else {
                wmin = r.windowMin + s;
                wmax = e.Raw() == 0 || r.windowMax == kUnbounded ? kUnbounded : r.windowMax + e;
            }
            raiseToLastRead(wmin);
            v.earliest = atLeastAfterPrevious(r.earliest + s);
        } else {
            wmin = t0 + s;
            raiseToLastRead(wmin);
            wmax = plusUnbounded(t0, e);
            v.earliest = atLeastAfterPrevious(s);
        }
        v.windowMin = wmin;
        v.windowMax = wmax;

        // The reads of the window.
        std::optional<MemRawData> main, backup;
        if (sc.RDSMain) {
            if (sc.TypeOfSport == sp::kSportFirstThenLastWithin5s) {
                if (auto first = sc.RDSMain->Min(w.pid, wmin, wmax, limit))
                    main = sc.RDSMain->Max(w.pid, wmin, first->Time + kFirstThenLast, limit);
            } else if (sc.TypeOfSport == sp::kSportLastIsStart) {
                main = sc.RDSMain->Max(w.pid, wmin, wmax, limit);
            } else {
                main = sc.RDSMain->Min(w.pid, wmin, wmax, limit);
            }
        }
        if (sc.RDSBackup) {
            if (sc.IsStart()) {
                backup = sc.RDSBackup->Max(w.pid, wmin, wmax, limit);
            } else if (sc.TypeOfSport == sp::kSportFirstThenLastWithin5s) {
                if (auto first = sc.RDSBackup->Min(w.pid, wmin, wmax, limit))
                    backup = sc.RDSBackup->Max(w.pid, wmin, first->Time + kFirstThenLast, limit);
            } else {
                backup = sc.RDSBackup->Min(w.pid, wmin, wmax, limit);
            }
            if (backup) backup->Time += sc.BackupOffset;
        }

        // The time: a read, else an estimate from the pace so far.
        auto& out = ds.Splits[ui];
        const bool oldHas = out.TOD != 0;
        bool haveTime = true, predicted = false, fromBackup = false, conflict = false;
        Decimal t;
        if (main && backup) {
            const Decimal diff = main->Time > backup->Time ? main->Time - backup->Time : backup->Time - main->Time;
            if (diff < kConflict) {
                t = main->Time;
            } else {
                conflict = true;
                fromBackup = sc.IsStart() ? backup->Time > main->Time : backup->Time < main->Time;
                t = fromBackup ? backup->Time : main->Time;
            }
        } else if (main) {
            t = main->Time;
        } else if (backup) {
            t = backup->Time;
            fromBackup = true;
        } else if (const PaceStats& stats = it.pace.Get(splits_, w, ui); stats.weightSum.Raw() > 0) {
            t = stats.Estimate(it.prevTime, v.earliest - prevEarliest);
            predicted = true;
        } else {
            haveTime = false;
        }
        const bool read = main || backup;
        if (read) {
            if (missing) gapClosed = true;
        } else {
            missing = true;
        }

        if (read) {
            it.lastReadTime = t;
            if (sc.IsStart()) {
                if (t < t0) t = t0;
                w.startTime = t;
            }
            ds.LastSplitIndex = i;
            if (sc.SplitType != sp::kInternal) ds.LastSplitIndexNoInternal = i;
        }

        if (haveTime) {
            storeTime(ds, w, i, t, predicted);
            it.prevTime = t;
            it.prevMeasured = !predicted;
        } else {
            if (oldHas) w.changed = true;
            it.prevMeasured = false;
            it.prevTime = t0;
        }
        out.IsPredicted = predicted;
        out.IsFromBackup = fromBackup;
        out.MainSource = sourceOf(main);
        out.BackupSource = conflict ? TimeSource::kNone : sourceOf(backup);
    }
    if (gapClosed) interpolateSplits(ds, w, {});
}

}  // namespace qelserver::events::engine::splits::calculatorv1
