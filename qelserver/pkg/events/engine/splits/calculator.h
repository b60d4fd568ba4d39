// calculator: what the splits part asks of a split calculator of one contest, whichever version.
//
// The calculators of splits/calculatorv1 and splits/calculatorv2 do not depend on this package;
// CalculatorOf puts either behind the interface, so the splits part can choose the version at run time.
//
//   std::unique_ptr<Calculator> c = std::make_unique<CalculatorOf<calculatorv1::Calculator>>(
//       calculatorv1::NewSplitsCalculator(defs, rawData, fields, 0, "", "", 0, "", contestID, 0, env));
//   bool changed = c->Calculate(ds, store, pid, t0, kNoLimit, 1, env);
//   auto [isLeg, index] = c->GetColIndex("HALF");
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "eventmodel/decimal/decimal.h"
#include "qelserver/pkg/events/engine/splits/dataset/dataset.h"
#include "qelserver/pkg/events/engine/times/times.h"
#include "qelserver/pkg/events/memdb/gen/env.h"

namespace qelserver::events::engine::splits {

using eventmodel::decimal::Decimal;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;

// Where a name was found: a leg or a split point, and its index (-1: nowhere).
struct ColIndex {
    bool IsLeg = false;
    int Index = -1;
    friend bool operator==(const ColIndex&, const ColIndex&) = default;
};

// The split calculator of one contest: read-only after construction, shared by parallel tasks.
// Index getters answer the zero value for an index outside the list; leg says which list.
class Calculator {
public:
    virtual ~Calculator() = default;
    // Calculates the participant's data set into the time store; returns whether a split time or leg
    // time changed. limit is a time of day (largest value: none), mode the finish-time-limit mode.
    virtual bool Calculate(dataset::SplitDataSet& ds, times::TimeStore& store, PartID pid, Decimal t0, Decimal limit,
                           int mode, GetValueEnv* env) const = 0;
    // As above for one task of a full calculation: a data set without slots gets its new records in the
    // task's own block of the store, without taking the store's lock for each participant.
    virtual bool Calculate(dataset::SplitDataSet& ds, times::TimeStoreBlock& block, PartID pid, Decimal t0,
                           Decimal limit, int mode, GetValueEnv* env) const {
        block.Publish();
        return Calculate(ds, block.Store(), pid, t0, limit, mode, env);
    }
    // Returns where the upper-cased name is: split points first, then legs, bytes compared exactly.
    virtual ColIndex GetColIndex(std::string_view nameUC) const = 0;
    // Return the colour, the distance in metres, the distance unit text (empty for legs).
    virtual std::string_view GetColorByIndex(bool leg, int index) const = 0;
    virtual Decimal GetDistanceByIndex(bool leg, int index) const = 0;
    virtual std::string_view GetDistanceUnitByIndex(bool leg, int index) const = 0;
    // Returns the first split point whose type of sport is not the pre-start code 254; 0 when none.
    virtual int GetFirstSplitIndexNonStartCheck() const = 0;
    // Return the ID, the label (the name when empty), the name, the order position.
    virtual std::int64_t GetIDByIndex(bool leg, int index) const = 0;
    virtual std::string_view GetLabelByIndex(bool leg, int index) const = 0;
    virtual std::string_view GetNameByIndex(bool leg, int index) const = 0;
    virtual std::int64_t GetOrderPosByIndex(bool leg, int index) const = 0;
    // Returns the speed or pace unit code (0 none, 1 min/km, 2 min/mile, 3 min/100m, 4 km/h, 5 mph, 6 m/s).
    virtual int GetSpeedOrPaceUnit(bool leg, int index) const = 0;
    // Return the split point's backup offset and whether it has a backup timing point.
    virtual Decimal GetSplitBackupOffsetByIndex(int index) const = 0;
    virtual bool GetSplitHasBackupByIndex(int index) const = 0;
    // Returns the distance from the nearest earlier split point that is not internal (else from the start).
    virtual Decimal GetSplitSectorDistanceByIndex(int index) const = 0;
    // Return the split point's SplitType and TypeOfSport.
    virtual std::int64_t GetSplitTypeByIndex(int index) const = 0;
    virtual std::int64_t GetTypeOfSportByIndex(int index) const = 0;
    // Returns the number of split points.
    virtual int SplitsLen() const = 0;
    // Return the contest's race-time format, rounding mode, timing mode and timing-mode filter.
    virtual std::string_view TimeFormat() const = 0;
    virtual int TimeRounding() const = 0;
    virtual int TimingMode() const = 0;
    virtual std::string_view TimingModeFilter() const = 0;
};

// A calculator of either version behind the interface.
template <class C>
class CalculatorOf final : public Calculator {
public:
    explicit CalculatorOf(C calc) : c_(std::move(calc)) {}
    bool Calculate(dataset::SplitDataSet& ds, times::TimeStore& store, PartID pid, Decimal t0, Decimal limit, int mode,
                   GetValueEnv* env) const override {
        return c_.Calculate(ds, store, pid, t0, limit, mode, env);
    }
    bool Calculate(dataset::SplitDataSet& ds, times::TimeStoreBlock& block, PartID pid, Decimal t0, Decimal limit,
                   int mode, GetValueEnv* env) const override {
        return c_.Calculate(ds, block, pid, t0, limit, mode, env);
    }
    ColIndex GetColIndex(std::string_view nameUC) const override {
        auto [leg, index] = c_.GetColIndex(nameUC);
        return {leg, index};
    }
    std::string_view GetColorByIndex(bool leg, int i) const override { return c_.GetColorByIndex(leg, i); }
    Decimal GetDistanceByIndex(bool leg, int i) const override { return c_.GetDistanceByIndex(leg, i); }
    std::string_view GetDistanceUnitByIndex(bool leg, int i) const override {
        return c_.GetDistanceUnitByIndex(leg, i);
    }
    int GetFirstSplitIndexNonStartCheck() const override { return c_.GetFirstSplitIndexNonStartCheck(); }
    std::int64_t GetIDByIndex(bool leg, int i) const override { return c_.GetIDByIndex(leg, i); }
    std::string_view GetLabelByIndex(bool leg, int i) const override { return c_.GetLabelByIndex(leg, i); }
    std::string_view GetNameByIndex(bool leg, int i) const override { return c_.GetNameByIndex(leg, i); }
    std::int64_t GetOrderPosByIndex(bool leg, int i) const override { return c_.GetOrderPosByIndex(leg, i); }
    int GetSpeedOrPaceUnit(bool leg, int i) const override { return c_.GetSpeedOrPaceUnit(leg, i); }
    Decimal GetSplitBackupOffsetByIndex(int i) const override { return c_.GetSplitBackupOffsetByIndex(i); }
    bool GetSplitHasBackupByIndex(int i) const override { return c_.GetSplitHasBackupByIndex(i); }
    Decimal GetSplitSectorDistanceByIndex(int i) const override { return c_.GetSplitSectorDistanceByIndex(i); }
    std::int64_t GetSplitTypeByIndex(int i) const override { return c_.GetSplitTypeByIndex(i); }
    std::int64_t GetTypeOfSportByIndex(int i) const override { return c_.GetTypeOfSportByIndex(i); }
    int SplitsLen() const override { return c_.SplitsLen(); }
    std::string_view TimeFormat() const override { return c_.TimeFormat(); }
    int TimeRounding() const override { return c_.TimeRounding(); }
    int TimingMode() const override { return c_.TimingMode(); }
    std::string_view TimingModeFilter() const override { return c_.TimingModeFilter(); }

    // Returns the calculator itself.
    const C& Get() const noexcept { return c_; }

private:
    C c_;
};

}  // namespace qelserver::events::engine::splits
