// Lap mode: a team's passings at the lap timing point merged into one time line, each counted
// difference a lap credited to one member.
#include <algorithm>
#include <limits>
#include <string>

#include "eventmodel/timing.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/results/results.h"
#include "qelserver/pkg/events/engine/teamscores/calculator/calculator.h"
#include "qelserver/pkg/events/engine/times/times.h"
#include "qelserver/pkg/events/engine/timingpoints/timingpoints.h"

namespace qelserver::events::engine::teamscores::calculator {

namespace lists = eventmodel::variant::lists;
using internal::lapDetail;
using internal::participant;
using internal::team;

namespace {

__extension__ typedef __int128 Wide;  // a running average times a count may pass 64 bits

// Returns whether the timing point exists and files no results (its reads are the passings).
bool readsRawData(timingpoints::TimingPoints* tps, const std::string& name) {
    if (!tps || name.empty()) return false;
    auto tp = tps->GetByName(name);
    return tp && (*tp)->Type == eventmodel::timing_point::kRawDataOnly;
}

void resetLaps(team& t) {
    t.lapsMin = t.lapsMax = t.lapsAvg = t.lapsSum = t.lapsLast = t.lapsTotal = Decimal();
    t.lapsMaxLap = t.lapsMinLap = t.lapsCount = t.lapsCountWomen = 0;
    t.lapsLemansTime = Decimal();
    t.lapsLemansPID = t.lapsActivePID = 0;
    t.lapsPenaltyTime = Decimal();
    t.lapsPenaltyLaps = 0;
    t.lapsPenaltyTimeText.clear();
    t.lapsPenaltyLapsText.clear();
    t.lapsEtaps = 0;
    t.lapsDetails.clear();
}

Decimal decimalAt(const lists::DecimalListPtr& l, std::size_t i) {
    return l && static_cast<std::int64_t>(i) < l->Len() ? l->Values()[i] : Decimal();
}

}  // namespace

void TeamScore::addLapDependencies(const eventmodel::TeamScore& d, dependencies::Dependency& dep) {
    fields::Fields& reg = *references_.Fields;
    auto add = [&](const std::string& name) {
        if (auto f = reg.GetField(name, nullptr)) f->AddDependency(dep);
    };
    add("FinishTimeLimit");
    if (references_.Results) dep.AddEntities(references_.Results->EntityIDsPerTimingPoint(d.LapModeLocation));
    if (references_.RawData && readsRawData(references_.TimingPoints, d.LapModeLocation))
        dep.AddEntity(references_.RawData->GetRawDataStoreEntityID(d.LapModeLocation));
    if (d.LapTimesSubtractT0) add("T0");
    if (d.LapTimesPenaltyLapsResult > 0) add("T" + std::to_string(d.LapTimesPenaltyLapsResult));
    if (d.LapTimesPenaltyTimeResult > 0) add("T" + std::to_string(d.LapTimesPenaltyTimeResult));
}

void TeamScore::ComputeLapTimes(std::int32_t, team& t, GetValueEnv* env) {
    const eventmodel::TeamScore& d = *dataCopyForCalc_;
    if (d.LapTimes < 1 || !state_) return;  // below 1 lap mode is off everywhere
    internal::State& s = *state_;
    const FieldSet& fs = *builtWith_;
    resetLaps(t);
    for (PartID p : t.membersAll) s.entry(p).clearLaps();

    const std::string& location = d.LapModeLocation;
    bool subtractT0 = d.LapTimesSubtractT0;
    bool preStart = false;
    const bool raw = readsRawData(references_.TimingPoints, location);
    if (raw) {
        if (!d.LapTimesSubtractT0) subtractT0 = references_.TimingPoints->SubtractT0(location);
    }
    if (references_.TimingPoints && !location.empty() && references_.TimingPoints->GetByName(location))
        preStart = references_.TimingPoints->IgnorePreStart(location);

    const PartIDList& scored = t.membersScored;
    lists::DecimalListPtr t0;
    if (fs.t0)
        if (auto v = fs.t0->GetValueMulti(scored, env)) t0 = v->ToDecimal();

    std::vector<lapDetail> candidates;
    auto candidate = [&](PartID pid, Decimal start, Decimal x) {
        candidates.push_back(lapDetail{pid, x, x - start, subtractT0 ? x - start : x, Decimal()});
    };
    if (raw && references_.RawData) {
        const rawdata::rawdatastore::RawDataStore& store = references_.RawData->GetRawDataStore(location, env);
        store.Read([&](const rawdata::rawdatastore::RawDataStore::Reader& r) {
            for (std::size_t i = 0; i < scored.size(); ++i) {
                const Decimal start = decimalAt(t0, i);
                const Decimal from = preStart ? start : Decimal::FromRaw(std::numeric_limits<std::int64_t>::min());
                for (const auto& read : r.GetEntries(scored[i], from, {})) candidate(scored[i], start, read.Time);
            }
        });
    } else if (references_.Results) {
        const auto times = references_.Results->GetTimesExt3(scored, location, env);
        for (std::size_t i = 0; i < scored.size() && i < times.size(); ++i)
            for (Decimal x : times[i]) candidate(scored[i], decimalAt(t0, i), x);
    }

    auto penalty = [&](std::int64_t resultID, auto&& add) {
        if (resultID <= 0 || !references_.Results) return;
        auto calc = references_.Results->GetCalculator(resultID);
        if (!calc) return;
        for (const auto& rec : calc->GetItems(scored, false, env))
            if (rec) add(rec->DecimalTime);
    };
    // Penalty laps are the whole seconds of the time.
    penalty(d.LapTimesPenaltyLapsResult, [&](Decimal v) { t.lapsPenaltyLaps += v.Raw() / Decimal::kUnit; });
    penalty(d.LapTimesPenaltyTimeResult, [&](Decimal v) { t.lapsPenaltyTime += v; });

    std::sort(candidates.begin(), candidates.end(),
              [](const lapDetail& a, const lapDetail& b) { return a.tod != b.tod ? a.tod < b.tod : a.PID < b.PID; });
    Decimal limit;
    if (ignoreAfterFinishTimeLimit_ > 0 && !candidates.empty() && fs.finishTimeLimit)
        limit = fs.finishTimeLimit->GetValue(candidates.front().PID, env).toDecimal();

    bool started = false, lemansDone = false;
    Decimal prev;
    PartID runner = 0, prevRunner = 0, lemansCounted = 0;
    std::int64_t lapNo = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const lapDetail& c = candidates[i];
        if (d.LapTimesIgnoreBefore > Decimal() && c.tod < d.LapTimesIgnoreBefore) continue;
        if (d.LapTimesIgnoreAfter > Decimal() && c.tod > d.LapTimesIgnoreAfter) continue;
        if (!d.LapTimesZeroStart && !started) {
            started = true;
            runner = c.PID;
            prev = c.absTime;
            continue;
        }
        const Decimal lap = c.absTime - prev;
        const bool lemans = d.LapTimesLemans && !lemansDone;
        if (d.LapTimesMinLapTime > Decimal() && lap < d.LapTimesMinLapTime && !lemans) continue;
        if (limit > Decimal() && ((ignoreAfterFinishTimeLimit_ == 1 && c.tod > limit) ||
                                  (ignoreAfterFinishTimeLimit_ == 2 && i > 0 && candidates[i - 1].tod > limit)))
            continue;
        // Mode 2 credits the lap to the member who was out on the course.
        if (!(d.LapTimes == 2 && runner != 0 && runner != c.PID)) runner = c.PID;
        if (lemans) {
            t.lapsLemansTime = lap;
            t.lapsLemansPID = runner;
            if (d.LapTimesCountLemansAsLap) {
                lemansCounted = runner;
                ++lapNo;
            }
        } else {
            ++lapNo;
            participant& rp = s.entry(runner);
            rp.lapsAvg = Decimal::FromRaw(static_cast<std::int64_t>(
                (static_cast<Wide>(rp.lapsAvg.Raw()) * rp.lapsCount + lap.Raw()) / (rp.lapsCount + 1)));
            ++rp.lapsCount;
            if (rp.lapsMax == Decimal() || rp.lapsMax < lap) {
                rp.lapsMax = lap;
                rp.lapsMaxLap = rp.lapsCount;
            }
            if (rp.lapsMin == Decimal() || rp.lapsMin > lap) {
                rp.lapsMin = lap;
                rp.lapsMinLap = rp.lapsCount;
            }
            rp.lapsSum += lap;
            rp.lapsLast = lap;
            if (runner != prevRunner) {
                ++rp.lapsStages;
                ++t.lapsEtaps;
            }
            if (t.lapsMin == Decimal() || t.lapsMin > lap) {
                t.lapsMin = lap;
                t.lapsMinLap = lapNo;
            }
            if (t.lapsMax == Decimal() || t.lapsMax < lap) {
                t.lapsMax = lap;
                t.lapsMaxLap = lapNo;
            }
            t.lapsSum += lap;
            t.lapsLast = lap;
            ++t.lapsCount;
            if (rp.female) ++t.lapsCountWomen;
            const lapDetail detail{runner, c.tod, c.gunTime, c.absTime, lap};
            t.lapsDetails.push_back(detail);
            rp.lapsDetails.push_back(detail);
            prevRunner = runner;
            runner = c.PID;
        }
        t.lapsActivePID = c.PID;
        lemansDone = true;
        prev = c.absTime;
    }
    t.lapsAvg = t.lapsCount > 0 ? Decimal::FromRaw(t.lapsSum.Raw() / t.lapsCount) : Decimal();
    // The Le Mans lap counts after the averages, so it takes no part in them.
    if (lemansCounted != 0) {
        ++t.lapsCount;
        ++s.entry(lemansCounted).lapsCount;
    }
    t.lapsTotal = t.lapsSum + t.lapsLemansTime + t.lapsPenaltyTime;
    t.lapsCount += t.lapsPenaltyLaps;
    t.teamTime[0] = {eventmodel::decimal::FromInt(t.lapsCount), {}};
    t.teamTime[1] = {t.lapsTotal, {}};

    auto formatOf = [&](std::int64_t resultID) {
        if (resultID > 0 && references_.Results)
            if (auto def = references_.Results->Definitions().GetByID(resultID)) return (*def)->TimeFormat;
        return d.TimeFormat;
    };
    t.lapsPenaltyTimeText = times::FormatTime(t.lapsPenaltyTime, formatOf(d.LapTimesPenaltyTimeResult));
    t.lapsPenaltyLapsText =
        times::FormatTime(eventmodel::decimal::FromInt(t.lapsPenaltyLaps), formatOf(d.LapTimesPenaltyLapsResult));
}

}  // namespace qelserver::events::engine::teamscores::calculator
