#include "qelserver/pkg/events/engine/splits/calculatorv2/internal/match.h"

#include <algorithm>

namespace qelserver::events::engine::splits::calculatorv2::internal {

namespace sp = eventmodel::split;
using calculatorv1::kUnbounded;

namespace {

constexpr Decimal kOneUnit = Decimal::FromRaw(1);
constexpr Decimal k20s = Decimal::FromRaw(200000);
constexpr Decimal k5s = Decimal::FromRaw(50000);

Decimal endAfter(Decimal a, Decimal e) { return e.Raw() == 0 ? kUnbounded : a + e; }
Decimal endAfterWindow(Decimal max, Decimal e) { return e.Raw() == 0 || max == kUnbounded ? kUnbounded : max + e; }

void assign(matchResult& r, const splitCalc& sc, bool backup, Decimal t, TimeSource source) {
    r.Confirmed = true;
    r.IsFromBackup = backup;
    if (backup) {
        r.Time = t + sc.BackupOffset;
        r.BackupSource = source;
    } else {
        r.Time = t;
        r.MainSource = source;
    }
}

// A confirmed split point's rules for one more read; returns whether the split point takes it.
bool confirm(matchResult& r, const splitCalc& sc, bool backup, Decimal t, TimeSource source) {
    const Decimal T = r.Time;
    const bool fromBackup = r.IsFromBackup;
    auto take = [&](bool yes) {
        if (yes) assign(r, sc, backup, t, source);
        return yes;
    };
    auto backupSourceOnly = [&](bool yes) {
        if (yes) r.BackupSource = source;
        return yes;
    };
    if (sc.TypeOfSport == sp::kSportLastIsStart) {
        if (fromBackup) return take(backup || t > T - k20s);
        if (!backup) return take(true);
        if (T + k20s >= t + sc.BackupOffset) return backupSourceOnly(true);
        r.MainSource = TimeSource::kNone;
        return take(true);
    }
    if (sc.TypeOfSport == sp::kSportFirstThenLastWithin5s) {
        if (fromBackup) return take(t < T + (backup ? k5s : k20s));
        if (!backup) return take(t < T + k5s);
        return backupSourceOnly(t < T + k20s);
    }
    if (fromBackup) return !backup && take(t < T + k20s);
    return backup && backupSourceOnly(t < T + k20s);
}

// A read taken at a split point beyond the next open one, whose alternative is searched after the walk.
struct Pending {
    std::size_t read;   // index in the walk's reads
    std::size_t split;  // the split point that took it
    std::size_t first;  // the search's first split point
    Decimal last;
    int scoreBefore;  // the walk's score before this read
};

}  // namespace

int searchDepth(std::size_t n) { return n < 51 ? 3 : n <= 250 ? 2 : 1; }

void setMinMax(std::span<const splitCalc> splits, std::span<matchResult> results, std::size_t i, Decimal t0,
               Decimal last) {
    const splitCalc& sc = splits[i];
    matchResult& r = results[i];
    const Decimal s = sc.TimeMin, e = sc.TimeMax;
    const Decimal prevEarliest = i > 0 ? results[i - 1].EarliestPossibleRT : Decimal{};
    auto raise = [&](Decimal& min) {
        if (last >= min) min = last + kOneUnit;
    };
    auto afterPrevious = [&](Decimal er) {
        return i > 0 && prevEarliest + kOneUnit > er ? prevEarliest + kOneUnit : er;
    };
    Decimal min, max, er;
    if (sc.TimeMode == sp::kTimeOfDay) {
        min = s;
        raise(min);
        max = e.Raw() == 0 ? kUnbounded : e;
        er = afterPrevious(s - t0);
    } else if (sc.TimeMode == sp::kFromPrevious) {
        if (i == 0 || splits[i - 1].TypeOfSport == sp::kSportFromStart) {
            min = t0 + s;
            max = endAfter(t0, e);
            er = s;
        } else if (const matchResult& p = results[i - 1]; p.Confirmed) {
            min = p.Time + s;
            max = endAfter(p.Time, e);
            er = prevEarliest + s;
        } else {
            min = p.MinTime + s;
            max = endAfterWindow(p.MaxTime, e);
            er = prevEarliest + s;
        }
    } else if (sc.TimeMode == 1) {
        const matchResult& ref = results[static_cast<std::size_t>(sc.TimeModeRefIndex)];
        if (ref.Confirmed) {
            min = ref.Time + s;
            max = endAfter(ref.Time, e);
        } else {
            min = ref.MinTime + s;
            max = endAfterWindow(ref.MaxTime, e);
        }
        raise(min);
        er = afterPrevious(ref.EarliestPossibleRT + s);
    } else {
        min = t0 + s;
        raise(min);
        max = endAfter(t0, e);
        er = afterPrevious(s);
    }
    r.MinTime = min;
    r.MaxTime = max;
    r.EarliestPossibleRT = er.Raw() < 0 ? Decimal{} : er;
}

// One walk over the reads in a loop. A read taken past an open split point leaves a pending
// alternative; those are searched after the walk, the latest first, as the walk's continuation from
// each of them is then known. Alternatives nest at most depth deep and scan at most kAlternativeReads.
int matchRawData(std::span<const splitCalc> splits, std::vector<matchResult>& results, Reads reads, std::size_t first,
                 Decimal t0, Decimal last, int depth) {
    const std::size_t n = splits.size();
    if (first >= n) return 0;
    int score = 0;
    std::vector<Pending> pending;  // at most one per split point: each one moves first on
    // The windows of the open split points in [first, fresh) hold for the current state: they are
    // brought up to date in order only up to a split point whose timing point the read is from, and a
    // dropped read changes nothing, so they still hold for the next read.
    std::size_t fresh = first;
    for (std::size_t k = 0; k < reads.size(); ++k) {
        const rawdata::MemRawDataWithStore& rd = reads[k];
        const Decimal t = rd.RD.Time;
        const TimeSource source = rd.RD.IsManual ? TimeSource::kManual : TimeSource::kTiming;
        std::size_t took = n;
        bool wasNew = false;
        for (std::size_t i = first; i < n; ++i) {
            const splitCalc& sc = splits[i];
            matchResult& r = results[i];
            const bool main = rd.RDStore == sc.RDSMain;
            if (!rd.RDStore || (!main && rd.RDStore != sc.RDSBackup)) continue;
            for (; fresh <= i; ++fresh)
                if (!results[fresh].Confirmed) setMinMax(splits, results, fresh, t0, last);
            if (t < r.MinTime || t > r.MaxTime) continue;
            if (!r.Confirmed) {
                assign(r, sc, !main, t, source);
                wasNew = true;
            } else if (!confirm(r, sc, !main, t, source)) {
                continue;
            }
            took = i;
            break;
        }
        if (took == n) continue;  // no split point takes it: dropped
        if (depth > 0 && took >= first + (results[first].Confirmed ? 2 : 1))
            pending.push_back({k, took, first, last, score});
        score += wasNew ? 1 : 0;
        first = took;
        last = t;
        fresh = first;
    }

    std::vector<matchResult> alternative;
    for (auto p = pending.rbegin(); p != pending.rend(); ++p) {
        const auto* store = reads[p->read].RDStore;
        auto next = std::find_if(reads.begin() + static_cast<std::ptrdiff_t>(p->read) + 1, reads.end(),
                                 [&](const rawdata::MemRawDataWithStore& r) { return r.RDStore != store; });
        if (next == reads.end()) continue;
        const auto from = static_cast<std::size_t>(next - reads.begin());
        alternative.assign(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(p->split));
        alternative.resize(n);
        const int altScore =
            matchRawData(splits, alternative, reads.subspan(from, std::min(kAlternativeReads, reads.size() - from)),
                         p->first, t0, p->last, depth - 1);
        if (altScore > score - p->scoreBefore) {
            results.swap(alternative);
            score = p->scoreBefore + altScore;
        }
    }
    return score;
}

}  // namespace qelserver::events::engine::splits::calculatorv2::internal
