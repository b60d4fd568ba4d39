// base: what both split calculator versions share. The set-up from the split definitions (split
// points with their read windows, distances and units, legs), the getters, and the steps around a
// version's own split pass: the data-set check, sector times, leg times and the one write of all
// slots into the time store.
//
// A calculation works on call-local values (Work) and writes the time store once at its end, under
// one write lock, instead of once per time; given a task's TimeStoreBlock, a data set without slots
// (the full calculation's) gets its records there, without the store's lock.
//
//   class Calculator : public Base {               // a version's thin type
//    public:
//     using Base::Base;
//     bool Calculate(SplitDataSet& ds, TimeStore& store, PartID pid, Decimal t0, Decimal limit, int mode,
//                    GetValueEnv* env) const {
//       return run(ds, store, pid, t0, limit, mode, env, [&](Work& w) { myPass(w); });
//     }
//   };
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/split.h"
#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/engine/rawdata/rawdatastore/rawdatastore.h"
#include "qelserver/pkg/events/engine/splits/dataset/dataset.h"
#include "qelserver/pkg/events/engine/times/times.h"
#include "qelserver/pkg/events/memdb/gen/env.h"

namespace qelserver::events::engine::rawdata {
class RawData;
}
namespace qelserver::events::engine::fields {
class Fields;
}

namespace qelserver::events::engine::splits::calculatorv1 {

using dataset::SplitDataSet;
using dataset::TimeSource;
using eventmodel::Split;
using eventmodel::decimal::Decimal;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using rawdata::rawdatastore::RawDataStore;
using times::TimeStore;

using SplitDefs = std::span<const std::shared_ptr<const Split>>;

// The largest 64-bit value: a window without upper bound, or no finish time limit.
inline constexpr Decimal kUnbounded = rawdata::rawdatastore::kNoUntil;

// One split point.
struct splitCalc {
    std::int64_t ID = 0;
    std::string Name;
    std::string NameUC;
    std::string Label;
    std::int64_t SplitType = 0;
    Decimal BackupOffset;
    std::int64_t TypeOfSport = 0;
    Decimal Distance;  // metres from the start
    std::string DistanceUnit;
    Decimal TimeMin, TimeMax;   // after the conversion of speeds and paces
    std::int64_t TimeMode = 0;  // 0, -1, -2, 1 (TimeModeRefIndex), or a code below -8 read as 0
    int TimeModeRefIndex = -1;
    RawDataStore* RDSMain = nullptr;
    RawDataStore* RDSBackup = nullptr;
    std::string Color;
    int SpeedOrPaceUnit = 0;
    std::int64_t OrderPos = 0;

    // Returns true for the start-split codes 255 and 253.
    bool IsStart() const noexcept {
        return TypeOfSport == eventmodel::split::kSportLastIsStart ||
               TypeOfSport == eventmodel::split::kSportFirstIsStart;
    }
};

// Index of a leg end: the race start, or no alternative.
inline constexpr int kRaceStart = -1;
inline constexpr int kNoAlternative = -999;

// One leg.
struct legCalc {
    std::int64_t ID = 0;
    std::string Name;
    std::string NameUC;
    std::string Label;
    int SplitFromIndex = kRaceStart, SplitToIndex = kRaceStart;
    int SplitFromIndex2 = kRaceStart, SplitToIndex2 = kNoAlternative;
    Decimal Distance;
    std::string Color;
    int SpeedOrPaceUnit = 0;
    std::int64_t OrderPos = 0;
};

// Returns the speed or pace unit code of the text (any case), else the type of sport's default.
int defineSpeedOrPaceUnit(std::string_view speedOrPace, std::int64_t typeOfSport, std::int64_t unitsOfMeasurement);

// A time with its rounded value, as the store keeps it.
struct Value {
    Decimal time;
    Decimal rounded;
};

// The pace statistics of a pass: the mean ratio of real to earliest possible elapsed time, weighted by
// distance from the start times segment length, in fixed point up to 1,000,000,000 units and in double
// precision above, so that the products cannot overflow.
struct PaceStats {
    Decimal weightSum, ratioSum;

    // Returns the weight of a sample: (distance ÷ 100) × (segment ÷ 100), each quotient truncated.
    static Decimal Weight(Decimal distance, Decimal segment);
    // Adds a sample of the weight: elapsed real time over growth of the earliest possible time (> 0).
    void Add(Decimal weight, Decimal elapsed, Decimal growth);
    // Returns prev + d × ratioSum ÷ weightSum, for weightSum above 0.
    Decimal Estimate(Decimal prev, Decimal d) const;
};

// The values of one calculation, per split point and leg; the slots are written by Base::run at the end.
struct Work {
    struct SplitValues {
        bool has = false;  // split time (and so gun and chip time)
        bool predicted = false;
        Decimal tod, gun, chip;
        Decimal earliest;  // earliest possible time after T0
        Decimal windowMin, windowMax;
        bool compareOld = false;  // the change flag hangs on the stored value equalling compareWith
        Decimal compareWith;
    };
    struct LegValues {
        bool has = false;
        Value time;
        bool compareOld = false;
    };
    std::vector<SplitValues> splits;
    std::vector<LegValues> legs;
    std::vector<times::Slot> freed;  // slots of data-set lists that were replaced
    PartID pid = 0;
    Decimal t0, limit, startTime;
    int limitMode = 0;
    bool changed = false;
};

class Base {
public:
    // Returns the getters' values; see splits/calculator.h for each.
    std::pair<bool, int> GetColIndex(std::string_view nameUC) const;
    std::string_view GetColorByIndex(bool leg, int index) const;
    Decimal GetDistanceByIndex(bool leg, int index) const;
    std::string_view GetDistanceUnitByIndex(bool leg, int index) const;
    int GetFirstSplitIndexNonStartCheck() const;
    std::int64_t GetIDByIndex(bool leg, int index) const;
    std::string_view GetLabelByIndex(bool leg, int index) const;
    std::string_view GetNameByIndex(bool leg, int index) const;
    std::int64_t GetOrderPosByIndex(bool leg, int index) const;
    int GetSpeedOrPaceUnit(bool leg, int index) const;
    Decimal GetSplitBackupOffsetByIndex(int index) const;
    bool GetSplitHasBackupByIndex(int index) const;
    Decimal GetSplitSectorDistanceByIndex(int index) const;
    std::int64_t GetSplitTypeByIndex(int index) const;
    std::int64_t GetTypeOfSportByIndex(int index) const;
    int SplitsLen() const { return static_cast<int>(splits_.size()); }
    std::string_view TimeFormat() const { return timeFormat_; }
    int TimeRounding() const { return timeRounding_; }
    int TimingMode() const { return timingMode_; }
    std::string_view TimingModeFilter() const { return timingModeFilter_; }

    // Return the split points and legs (for tests and the version passes).
    const std::vector<splitCalc>& Splits() const noexcept { return splits_; }
    const std::vector<legCalc>& Legs() const noexcept { return legs_; }

protected:
    // Builds the calculator of the contest from all split definitions of the event: the filter of
    // timing mode 2 parsed, then initSplits and initLegs. rawData gives the read stores (null: none).
    Base(SplitDefs defs, rawdata::RawData* rawData, fields::Fields* fields, int timeRounding, std::string timeFormat,
         std::string dayTimeFormat, int timingMode, std::string timingModeFilter, std::int64_t contestID,
         std::int64_t unitsOfMeasurement, GetValueEnv* env);

    // Runs checkDataSet, pass(Work&) and calculateLegs, and writes every slot with the sector times into
    // the store (a TimeStore or a TimeStoreBlock); returns the change flag.
    template <class Store, class Pass>
    bool run(SplitDataSet& ds, Store& store, PartID pid, Decimal t0, Decimal limit, int mode, GetValueEnv* env,
             Pass&& pass) const;

    // Stores the split time t of split point i (with gun and chip time against w.startTime).
    void setTime(Work& w, int i, Decimal t, bool predicted) const;
    // setTime for a time of the split pass: a split point without slot sets the change flag, one whose
    // old time was predicted otherwise (or not) sets it too, and an equal state compares the old value.
    void storeTime(const SplitDataSet& ds, Work& w, int i, Decimal t, bool predicted) const;

    // How a version interpolates: whether predicted times anchor a gap as read ones do, and whether the
    // split points of a gap without distance get a time too.
    struct Interpolation {
        bool predictedAnchors = false;
        bool fillWithoutDistance = false;
    };
    // Replaces the times of the split points inside gaps by times spread along the earliest possible
    // times, then fills leading split points back from the first time; leaves the change flag alone.
    void interpolateSplits(SplitDataSet& ds, Work& w, Interpolation how) const;

    void checkDataSet(SplitDataSet& ds, Work& w, GetValueEnv* env) const;
    void calculateLegs(SplitDataSet& ds, Work& w) const;
    // Returns the leg end of split point index (fallback: the alternative), and whether it is predicted;
    // has false when there is none.
    struct LegEnd {
        bool has = false;
        Value time;
        bool predicted = false;
    };
    LegEnd getSplitTimeByIndexWithFallback(const SplitDataSet& ds, const Work& w, int index, int fallback) const;
    // Returns whether the data set's slots were last written by this calculator from the T0 and start
    // time of the calculation.
    bool writtenFrom(const SplitDataSet& ds, const Work& w) const;
    // Works out the legs and writes the slots of the calculation under one write lock, completing the
    // change flag; a calculation that finds every slot as it left it takes no lock.
    void commit(SplitDataSet& ds, TimeStore& store, Work& w) const;
    // As above; a data set without slots only adds records, which go to the block without the lock.
    void commit(SplitDataSet& ds, times::TimeStoreBlock& block, Work& w) const;
    // The slot writes of commit through a TimeStoreWriter or the block's adder, each split point's sector
    // time worked out on the way.
    template <class Writer>
    void writeSlots(SplitDataSet& ds, Writer& tw, Work& w) const;

    // Returns the time rounded by the calculator's mode.
    Decimal roundTime(Decimal t) const { return roundsNothing_ ? t : times::RoundTime(t, timeRounding_); }

    std::vector<splitCalc> splits_;
    std::vector<legCalc> legs_;
    int timeRounding_ = 0;
    bool roundsNothing_ = false;  // the mode leaves every time as it is
    std::string timeFormat_;
    std::string dayTimeFormat_;
    times::FormatKey timeFormatKey_, dayTimeFormatKey_;  // the two texts as the store's writers take them
    int timingMode_ = 0;
    std::string timingModeFilter_;
    fields::FieldPtr timingModeFilterField_;
    std::int64_t contestID_ = 0;
    // Numbers the calculators of the process: a data set notes which one wrote its slots (see writeSlots).
    std::uint64_t serial_;

private:
    void initSplits(SplitDefs defs, rawdata::RawData* rawData, std::int64_t unitsOfMeasurement);
    void initLegs(SplitDefs defs, std::int64_t unitsOfMeasurement);
};

namespace internal {
// Leases the calling thread's Work, or a fresh one while it is leased already (a nested calculation).
class WorkLease {
public:
    WorkLease();
    ~WorkLease();
    WorkLease(const WorkLease&) = delete;
    WorkLease& operator=(const WorkLease&) = delete;
    Work& get() noexcept { return *work_; }

private:
    Work* work_;
    std::unique_ptr<Work> own_;
};
}  // namespace internal

// Inline: the split pass stores a time at every split point of every participant.
inline void Base::setTime(Work& w, int i, Decimal t, bool predicted) const {
    auto& v = w.splits[static_cast<std::size_t>(i)];
    v.has = true;
    v.predicted = predicted;
    v.tod = t;
    v.gun = t - w.t0;
    v.chip = t - w.startTime;
}

inline void Base::storeTime(const SplitDataSet& ds, Work& w, int i, Decimal t, bool predicted) const {
    const auto& old = ds.Splits[static_cast<std::size_t>(i)];
    auto& v = w.splits[static_cast<std::size_t>(i)];
    if (old.TOD == 0) {
        w.changed = true;
    } else if (!w.changed) {
        if (old.IsPredicted != predicted) {
            w.changed = true;
        } else {
            v.compareOld = true;
            v.compareWith = t;
        }
    }
    setTime(w, i, t, predicted);
}

template <class Store, class Pass>
bool Base::run(SplitDataSet& ds, Store& store, PartID pid, Decimal t0, Decimal limit, int mode, GetValueEnv* env,
               Pass&& pass) const {
    internal::WorkLease lease;
    Work& w = lease.get();
    w.pid = pid;
    w.t0 = t0;
    w.limit = limit;
    w.limitMode = mode;
    w.startTime = t0;
    checkDataSet(ds, w, env);
    pass(w);
    commit(ds, store, w);
    return w.changed;
}

}  // namespace qelserver::events::engine::splits::calculatorv1
