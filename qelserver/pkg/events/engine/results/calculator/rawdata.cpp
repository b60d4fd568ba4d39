// The raw-data functions: the reads of the result's timing point through its raw-data store.
#include <vector>

#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/rawdata/rawdatastore/rawdatastore.h"
#include "qelserver/pkg/events/engine/results/calculator/calculator.h"
#include "qelserver/pkg/events/engine/results/overwritevalues/overwritevalues.h"
#include "qelserver/pkg/events/engine/results/rawdatarules/rawdatarules.h"
#include "qelserver/pkg/events/engine/timingpoints/timingpoints.h"

namespace qelserver::events::engine::results::calculator {

namespace {

using rawdata::rawdatastore::CalcInputs;
using rawdata::rawdatastore::RawDataStore;

// The decimal times of a calculator per participant, 0 where it has none.
std::vector<Decimal> decimalsOf(const ResultPtr& calc, const PartIDList& pids, GetValueEnv* env) {
    return calc ? calc->GetDecimalTimes(pids, env) : std::vector<Decimal>(pids.size());
}

bool needsMinLap(int code) { return code != 3 && code != 4; }
bool needsLaps(int code) { return code == 1 || code == 2 || (code >= 5 && code <= 12) || code == 100 || code == 101; }

}  // namespace

lists::RListPtr Result::getRawDataValues(const PartIDList& pids, const Definition& def, GetValueEnv* env) {
    const auto n = static_cast<std::int64_t>(pids.size());
    if (!references_.RawData) return lists::NewVariantList(n);
    const std::string& location = def.data.Location;
    RawDataStore& store = references_.RawData->GetRawDataStore(location, env);

    auto get = [&](std::int64_t id) { return references_.GetResult ? references_.GetResult(id) : nullptr; };
    const std::vector<Decimal> t0 = decimalsOf(get(kT0ID), pids, env);
    const int limitMode = references_.IgnoreAfterFinishTimeLimit.load();
    const std::vector<Decimal> ftl =
        limitMode >= 1 ? decimalsOf(get(kFinishTimeLimitID), pids, env) : std::vector<Decimal>(pids.size());

    bool subtractT0 = false, ignorePreStart = false;
    if (references_.TimingPoints && references_.TimingPoints->GetByName(location)) {
        subtractT0 = references_.TimingPoints->SubtractT0(location);
        ignorePreStart = references_.TimingPoints->IgnorePreStart(location);
    }
    std::vector<Decimal> minLap;
    if (needsMinLap(def.rawDataFct))
        if (auto f = field("Contest.MinLapTime")) minLap = f->GetValueMulti(pids, env)->ToDecimal()->Values();
    std::vector<std::int64_t> laps;
    if (needsLaps(def.rawDataFct))
        if (auto f = field("Contest.LapsDefault1")) laps = f->GetValueMulti(pids, env)->ToInt()->Values();

    const CalcInputs in{
        .laps = laps, .t0 = t0, .minLap = minLap, .limit = ftl, .limitMode = limitMode, .subtractT0 = subtractT0};
    switch (def.rawDataFct) {
        case 0:
            return store.CalcStart(pids, in);
        case 1:
            return store.CalcFinish(pids, in);
        case 2:
            return store.CalcChip(pids, in);
        case 3:
            return store.CalcFirst(pids, in);
        case 4:
            return store.CalcLast(pids, in);
        case 5:
            return store.CalcSum(pids, in);
        case 6:
            return store.CalcCount(pids, in);
        case 7:
            return store.CalcLastLap(pids, in);
        case 8:
            return store.CalcMinLap(pids, in);
        case 9:
            return store.CalcAvgLap(pids, in);
        case 10:
            return store.CalcMaxLap(pids, in);
        case 11:
            return store.CalcLap1MT0(pids, in);
        case 12:
            return store.CalcAfterLastLap(pids, in);
        case 13:
            return store.CalcLap1Net(pids, in);
        case 100:
            return store.CalcLapNo(def.rawDataFctLap, pids, in);
        case 101:
            return store.CalcReadNo(def.rawDataFctLap, pids, in);
        case 255:
            if (references_.RawDataRules)
                return references_.RawDataRules->GetValueMulti(pids, def.data.ID, store, in, ignorePreStart, env);
            break;
        default:
            break;
    }
    return lists::NewVariantList(n);
}

void Result::addRawDataDependency(dependencies::Dependency& dep, const Definition& def) {
    const std::string& location = def.data.Location;
    if (def.rawDataFct == 255 && references_.RawDataRules && references_.RawData)
        references_.RawDataRules->AddDependency(dep, def.data.ID,
                                                references_.RawData->GetRawDataStoreEntityIDMarkers(location));
    if (auto ov = overwriteValuesEntityID()) dep.AddEntity(*ov);
    if (references_.GetResult) {
        if (auto t0 = references_.GetResult(kT0ID)) dep.AddEntity(t0->EntityID());
        if (auto ftl = references_.GetResult(kFinishTimeLimitID)) dep.AddEntity(ftl->EntityID());
    }
    if (references_.TimingPoints) dep.AddEntity(references_.TimingPoints->EntityID());
    if (references_.RawData) dep.AddEntity(references_.RawData->GetRawDataStoreEntityID(location));
}

std::optional<std::int64_t> Result::overwriteValuesEntityID() const {
    if (!references_.OverwriteValues) return std::nullopt;
    return references_.OverwriteValues->EntityID();
}

}  // namespace qelserver::events::engine::results::calculator
