#include "qelserver/pkg/events/engine/splits/calculatorv2/calculatorv2.h"

#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/splits/calculatorv2/erlang/erlang.h"
#include "qelserver/pkg/events/engine/splits/calculatorv2/internal/match.h"

namespace qelserver::events::engine::splits::calculatorv2 {

namespace sp = eventmodel::split;
using calculatorv1::PaceStats;
using calculatorv1::splitCalc;
using internal::matchResult;

namespace {
constexpr Decimal kOne = Decimal::FromRaw(Decimal::kUnit);

// The reads and the split points' states, per thread and kept between calculations. Nothing inside the split pass
// evaluates fields, so no calculation nests on the thread while they are in use.
thread_local std::vector<matchResult> tResults;
thread_local std::vector<rawdata::MemRawDataWithStore> tReads;
}  // namespace

Calculator::Calculator(SplitDefs defs, rawdata::RawData* rawData, fields::Fields* fields, int timeRounding,
                       std::string timeFormat, std::string dayTimeFormat, int timingMode, std::string timingModeFilter,
                       std::int64_t contestID, std::int64_t unitsOfMeasurement, GetValueEnv* env)
    : Base(defs, rawData, fields, timeRounding, std::move(timeFormat), std::move(dayTimeFormat), timingMode,
           std::move(timingModeFilter), contestID, unitsOfMeasurement, env),
      rawData_(rawData) {
    (void)erlang::quantiles();  // built before any calculation reads it
}

Calculator NewSplitsCalculator(SplitDefs defs, rawdata::RawData* rawData, fields::Fields* fields, int timeRounding,
                               std::string timeFormat, std::string dayTimeFormat, int timingMode,
                               std::string timingModeFilter, std::int64_t contestID, std::int64_t unitsOfMeasurement,
                               GetValueEnv* env) {
    return Calculator(defs, rawData, fields, timeRounding, std::move(timeFormat), std::move(dayTimeFormat), timingMode,
                      std::move(timingModeFilter), contestID, unitsOfMeasurement, env);
}

void Calculator::calculateSplits(SplitDataSet& ds, Work& w, GetValueEnv* env) const {
    const std::size_t n = splits_.size();
    if (n == 0) return;
    const Decimal t0 = w.t0;
    std::vector<rawdata::MemRawDataWithStore>& reads = tReads;
    reads.clear();
    if (rawData_) rawData_->GetSortedEntries(w.pid, w.limit, w.limitMode, reads, env);
    std::vector<matchResult>& results = tResults;
    results.assign(n, {});
    internal::matchRawData(splits_, results, reads, 0, t0, Decimal{}, internal::searchDepth(n));

    // The read times.
    for (std::size_t i = 0; i < n; ++i) {
        const matchResult& r = results[i];
        auto& out = ds.Splits[i];
        if (!r.Confirmed) {
            out.MainSource = out.BackupSource = TimeSource::kNone;
            continue;
        }
        Decimal t = r.Time;
        if (splits_[i].IsStart()) {
            if (t < t0) t = t0;
            w.startTime = t;
        }
        storeTime(ds, w, static_cast<int>(i), t, false);
        ds.LastSplitIndex = static_cast<int>(i);
        if (splits_[i].SplitType != sp::kInternal) ds.LastSplitIndexNoInternal = static_cast<int>(i);
        out.IsFromBackup = r.IsFromBackup;
        out.MainSource = r.MainSource;
        out.BackupSource = r.BackupSource;
        out.IsPredicted = false;
    }

    // Prediction of the split points after the last read, from the pace so far.
    if (!results[n - 1].Confirmed) {
        PaceStats stats;
        std::size_t l = n;  // none
        Decimal m, sampledDistance;
        for (std::size_t i = 0; ds.LastSplitIndex >= 0 && i <= static_cast<std::size_t>(ds.LastSplitIndex); ++i) {
            if (!results[i].Confirmed) continue;
            const splitCalc& sc = splits_[i];
            const Decimal g = w.splits[i].gun;
            const Decimal er = results[i].EarliestPossibleRT;
            if (er.Raw() > 0) {
                const Decimal growth = er - (l < n ? results[l].EarliestPossibleRT : Decimal{});
                if (growth.Raw() > 0) {
                    stats.Add(PaceStats::Weight(sc.Distance, sc.Distance - sampledDistance), g - m, growth);
                    sampledDistance = sc.Distance;
                }
            } else if (sc.IsStart() && i + 1 < n) {
                // Where the start fell inside its window says how far behind the earliest times the
                // participant is likely to run.
                const splitCalc& next = splits_[i + 1];
                const Decimal width = sc.TimeMax - sc.TimeMin, d = next.TimeMin - sc.TimeMin;
                if (width.Raw() > 0 && d.Raw() > 0) {
                    const Decimal q = erlang::Quantile(g.DivDecimal(width));
                    const Decimal ratio = (next.TimeMax - sc.TimeMin).DivDecimal(d);
                    stats.ratioSum += (ratio - kOne).Mult(q) + kOne;
                    stats.weightSum += kOne;
                }
            }
            m = g;
            l = i;
        }
        if (stats.weightSum.Raw() > 0) {
            Decimal prev = t0 + m;
            for (auto j = static_cast<std::size_t>(ds.LastSplitIndex) + 1; j < n; ++j) {
                internal::setMinMax(splits_, results, j, t0, prev);
                prev = stats.Estimate(prev, results[j].EarliestPossibleRT - results[j - 1].EarliestPossibleRT);
                storeTime(ds, w, static_cast<int>(j), prev, true);
                ds.Splits[j].IsFromBackup = false;
                ds.Splits[j].IsPredicted = true;
                results[j].Confirmed = true;
            }
        }
    }

    // Split points without a time lose their slots; gaps between times are interpolated.
    bool open = false;
    for (std::size_t i = 0; i < n; ++i) {
        w.splits[i].earliest = results[i].EarliestPossibleRT;
        if (results[i].Confirmed) continue;
        open = true;
        if (ds.Splits[i].TOD != 0) w.changed = true;
        ds.Splits[i].IsPredicted = false;
        ds.Splits[i].IsFromBackup = false;
    }
    if (open) interpolateSplits(ds, w, {.predictedAnchors = true, .fillWithoutDistance = true});
}

}  // namespace qelserver::events::engine::splits::calculatorv2
