// The split calculator of version 1 on small read stores: the set-up from definitions (units,
// distances, windows from paces and speeds, legs, units of speed and pace), the read window of
// each time mode, the main/backup choice, estimates and interpolation, legs, the change flag and
// the finish time limit; version 2 agrees on plain reads through the interface wrapper.
#include "qelserver/pkg/events/engine/splits/calculatorv1/calculatorv1.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/splits/calculator.h"
#include "qelserver/pkg/events/engine/splits/calculatorv1/calculator_fixture.h"
#include "qelserver/pkg/events/engine/splits/calculatorv2/calculatorv2.h"

namespace qelserver::events::engine::splits::calculatorv1 {
namespace {

using namespace calctest;  // NOLINT: the fixture's helpers

class CalculatorV1Test : public CalculatorTest<Calculator, &NewSplitsCalculator> {};

// ---- set-up ----

TEST_F(CalculatorV1Test, InitSplitsConvertsUnitsDistancesAndWindowsExactly) {
    struct Case {
        const char* name;
        Decimal distance;
        const char* unit;
        std::int64_t distanceFrom, timeMode;
        Decimal timeMin, timeMax;
        std::int64_t wantDistance, wantMode, wantMin, wantMax;
    };
    // The first split of each case is at 1 km; the second is the split under test.
    const std::vector<Case> cases = {
        {"KM is kilometres", S(2), "KM", 0, 0, S(1), S(2), 20000000, 0, 10000, 20000},
        {"metres stay", S(2), "meters", 0, -1, S(1), S(0), 20000, -1, 10000, 0},
        {"miles at 1609.344 m, truncated", R(1), "miles", 0, 0, {}, {}, 1609, 0, 0, 0},
        {"from the previous split", S(1), "km", -1, 0, {}, {}, 20000000, 0, 0, 0},
        {"from split 1", S(1), "km", 1, 0, {}, {}, 20000000, 0, 0, 0},
        {"from a later split counts from the start", S(1), "km", 3, 0, {}, {}, 10000000, 0, 0, 0},
        // 1000 m segment at 4:00 to 5:00 per km: 240 s to 300 s after the previous split.
        {"pace per km", S(2), "km", 0, -3, S(240), S(300), 20000000, -2, 2400000, 3000000},
        // 1000 m at 8:00 per mile: 1000 × 480 × 1000 ÷ 1609344, truncated.
        {"pace per mile", S(2), "km", 0, -4, S(480), {}, 20000000, -2, 2982581, 0},
        {"pace per 100 m", S(2), "km", 0, -5, S(90), S(120), 20000000, -2, 9000000, 12000000},
        // 1000 m at 10 to 20 km/h: 3600 m·s/h ÷ 20 = 180 s, ÷ 10 = 360 s.
        {"speed km/h swaps ends", S(2), "km", 0, -6, S(10), S(20), 20000000, -2, 1800000, 3600000},
        // k = 1000 m × 360000 ÷ 160934 = 2236.9418 s·mph (truncated); ÷ 7 = 319.5631, ÷ 3 = 745.6473 (half up).
        {"speed mph uses 160934", S(2), "km", 0, -7, S(3), S(7), 20000000, -2, 3195631, 7456473},
        {"speed m/s", S(2), "km", 0, -8, S(4), S(5), 20000000, -2, 2000000, 2500000},
        {"speed 0 to 0 is unbounded from 0", S(2), "km", 0, -6, {}, {}, 20000000, -2, 0, 0},
        {"speed without minimum has no end", S(2), "km", 0, -6, {}, S(20), 20000000, -2, 1800000, 0},
        {"reference to split 1", S(2), "km", 0, 1, S(5), {}, 20000000, 1, 50000, 0},
        {"reference to itself is from T0", S(2), "km", 0, 2, S(5), {}, 20000000, 0, 50000, 0},
        {"codes below -8 stay", S(2), "km", 0, -9, {}, {}, 20000000, -9, 0, 0},
    };
    for (const auto& c : cases) {
        defs.clear();
        split(1, 1);
        Split& s = split(2, 0);
        s.Distance = c.distance, s.DistanceUnit = c.unit, s.DistanceFrom = c.distanceFrom, s.TimeMode = c.timeMode;
        s.TimeMin = c.timeMin, s.TimeMax = c.timeMax;
        const Calculator calc = make();
        ASSERT_EQ(calc.SplitsLen(), 2) << c.name;
        const splitCalc& got = calc.Splits()[1];
        EXPECT_EQ(got.Distance.Raw(), c.wantDistance) << c.name;
        EXPECT_EQ(got.TimeMode, c.wantMode) << c.name;
        EXPECT_EQ(got.TimeMin.Raw(), c.wantMin) << c.name;
        EXPECT_EQ(got.TimeMax.Raw(), c.wantMax) << c.name;
        if (c.wantMode == 1) {
            EXPECT_EQ(got.TimeModeRefIndex, 0) << c.name;
        }
    }
}

TEST_F(CalculatorV1Test, DefinitionsOfOtherContestsAndLegsAreNoSplitPoints) {
    split(1, 1);
    split(2, 2).Contest = 7;
    leg(3, 0, 1);
    split(4, 4).SplitType = sp::kInternal;
    const Calculator c = make();
    EXPECT_EQ(c.SplitsLen(), 2);
    EXPECT_EQ(c.GetIDByIndex(false, 1), 4);
    EXPECT_EQ(c.GetColIndex("SPLIT4"), std::make_pair(false, 1));
    EXPECT_EQ(c.GetColIndex("LEG3"), std::make_pair(true, 0));
    EXPECT_EQ(c.GetColIndex("split4"), std::make_pair(false, -1));
    EXPECT_EQ(c.GetIDByIndex(false, 2), 0);
    EXPECT_EQ(c.GetNameByIndex(true, -1), "");
    EXPECT_EQ(c.GetLabelByIndex(false, 0), "Split1");
    EXPECT_EQ(c.GetDistanceUnitByIndex(true, 0), "");
    EXPECT_TRUE(c.GetSplitHasBackupByIndex(0) == false);
}

TEST_F(CalculatorV1Test, SectorDistanceSkipsInternalSplitsAndPreStartIsPassedOver) {
    split(1, 0, 254);
    split(2, 1);
    split(3, 3).SplitType = sp::kInternal;
    split(4, 5);
    const Calculator c = make();
    EXPECT_EQ(c.GetSplitSectorDistanceByIndex(0), S(0));
    EXPECT_EQ(c.GetSplitSectorDistanceByIndex(1), S(1000));
    EXPECT_EQ(c.GetSplitSectorDistanceByIndex(3), S(4000));
    EXPECT_EQ(c.GetFirstSplitIndexNonStartCheck(), 1);
    defs.clear();
    EXPECT_EQ(make().GetFirstSplitIndexNonStartCheck(), 0);
    EXPECT_EQ(make().SplitsLen(), 0);
}

TEST_F(CalculatorV1Test, LegsAreKeptOnlyWithTwoEnds) {
    struct Case {
        std::int64_t from, to, from2, to2;
        bool kept;
        int fromIndex, toIndex, fromIndex2, toIndex2;
        std::int64_t distance;  // metres
        int unit;
    };
    const std::vector<Case> cases = {
        {1, 2, 0, 0, true, 0, 1, kRaceStart, kNoAlternative, 2000, 4},
        {0, 2, 0, 0, true, kRaceStart, 1, kRaceStart, kNoAlternative, 3000, 4},
        {0, 0, 0, 0, true, kRaceStart, kRaceStart, kRaceStart, kNoAlternative, 0, 0},
        {1, 9, 0, 0, false, 0, 0, 0, 0, 0, 0},  // the end is a split of another contest
        {1, 0, 0, 0, true, 0, kRaceStart, kRaceStart, kNoAlternative, -1000, 0},
        {2, 1, 0, 0, true, 1, 0, kRaceStart, kNoAlternative, -2000, 1},
        {1, 2, 2, 1, true, 0, 1, kNoAlternative, kNoAlternative, 2000, 4},  // the first match wins per split
        {0, 2, 1, 0, true, kRaceStart, 1, 0, kNoAlternative, 3000, 4},
        {1, 1, 0, 0, false, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        defs.clear();
        split(1, 1);
        split(2, 3, 5);  // km/h
        split(9, 9).Contest = 2;
        leg(5, c.from, c.to, c.from2, c.to2);
        const Calculator calc = make();
        const std::string name = std::to_string(c.from) + "-" + std::to_string(c.to) + "/" + std::to_string(c.from2) +
                                 "-" + std::to_string(c.to2);
        ASSERT_EQ(calc.Legs().size(), c.kept ? 1u : 0u) << name;
        if (!c.kept) continue;
        const legCalc& l = calc.Legs()[0];
        EXPECT_EQ(l.SplitFromIndex, c.fromIndex) << name;
        EXPECT_EQ(l.SplitToIndex, c.toIndex) << name;
        EXPECT_EQ(l.SplitFromIndex2, c.fromIndex2) << name;
        EXPECT_EQ(l.SplitToIndex2, c.toIndex2) << name;
        EXPECT_EQ(l.Distance, S(double(c.distance))) << name;
        EXPECT_EQ(l.SpeedOrPaceUnit, c.unit) << name;
    }
}

TEST(DefineSpeedOrPaceUnit, TextThenTypeOfSport) {
    struct Case {
        const char* text;
        std::int64_t sport, units;
        int want;
    };
    for (const Case& c : std::vector<Case>{{"MIN/KM", 5, 0, 1},
                                           {"min/mile", 0, 0, 2},
                                           {"Min/100m", 0, 1, 3},
                                           {"km/h", 0, 0, 4},
                                           {"MPH", 0, 0, 5},
                                           {"m/s", 0, 0, 6},
                                           {"none", 0, 0, 0},
                                           {"", 4, 1, 3},
                                           {"", 5, 0, 4},
                                           {"", 11, 1, 5},
                                           {"", 250, 0, 0},
                                           {"knots", 0, 0, 1},
                                           {"", 0, 2, 2}})
        EXPECT_EQ(defineSpeedOrPaceUnit(c.text, c.sport, c.units), c.want)
            << c.text << " " << c.sport << " " << c.units;
}

// ---- the split pass ----

TEST_F(CalculatorV1Test, WindowOfEachTimeModeIsHalfOpen) {
    struct Case {
        const char* name;
        std::int64_t mode;
        double min, max;  // TimeMin, TimeMax of split 2
        double first;     // the read of split 1, seconds after T0
        double reads[3];  // reads at split 2
        std::optional<double> want;
    };
    const std::vector<Case> cases = {
        {"after T0: max is outside", 0, 100, 200, 50, {99, 200, 250}, std::nullopt},
        {"after T0: min is inside", 0, 100, 200, 50, {100, 200, 250}, 100},
        {"after T0: raised above the last read", 0, 100, 0, 150, {120, 150, 151}, 151},
        {"after T0: no end", 0, 100, 0, 50, {9999, 10000, 10001}, 9999},
        {"time of day", -1, 36000 + 100, 36000 + 200, 50, {99, 150, 250}, 150},
        {"after the previous split", -2, 30, 60, 50, {79, 80, 110}, 80},
        {"after the previous split: max outside", -2, 30, 60, 50, {79, 110, 111}, std::nullopt},
        {"after the previous split: no raise", -2, -40, 0, 50, {10, 11, 12}, 10},
        {"after split 1", 1, 30, 60, 50, {79, 80, 110}, 80},
    };
    for (const auto& c : cases) {
        defs.clear();
        rd->GetRawDataStore("TP1").Clear();
        rd->GetRawDataStore("TP2").Clear();
        split(1, 1);
        Split& s = split(2, 2);
        s.TimeMode = c.mode, s.TimeMin = S(c.min), s.TimeMax = S(c.max);
        read("TP1", c.first);
        for (double r : c.reads) read("TP2", r);
        ds = dataset::NewSplitDataSet();
        calc(make());
        EXPECT_EQ(tod(ds.Splits[1].TOD), c.want) << c.name;
    }
}

TEST_F(CalculatorV1Test, WindowFromAnUnmeasuredReferenceStaysUnbounded) {
    split(1, 1).TimeMin = S(100);  // no read: its window is [T0 + 100, none)
    Split& s = split(2, 2);
    s.TimeMode = 1, s.TimeMin = S(10), s.TimeMax = S(20);
    read("TP2", 5000);
    calc(make());
    EXPECT_EQ(tod(ds.Splits[1].TOD), 5000);
    EXPECT_EQ(ds.LastSplitIndex, 1);
}

TEST_F(CalculatorV1Test, MainAndBackupEitherSideOfTheConflictLimit) {
    struct Case {
        std::int64_t sport;
        double main, backup;  // seconds after T0; the backup read before its offset of 5 s
        double want;
        bool fromBackup;
        TimeSource backupSource;
    };
    const std::vector<Case> cases = {
        {0, 100, 110.9999, 100, false, TimeSource::kTiming},  // 15.9999 s apart: main
        {0, 100, 115, 100, false, TimeSource::kNone},         // 20 s: the earlier
        {0, 140, 115, 120, true, TimeSource::kNone},          // the earlier is the backup
        {255, 100, 115, 120, true, TimeSource::kNone},        // a start takes the later
        {255, 100, 110, 100, false, TimeSource::kTiming},    {253, 100, 120, 125, true, TimeSource::kNone},
    };
    for (const auto& c : cases) {
        defs.clear();
        rd->GetRawDataStore("TP1").Clear();
        rd->GetRawDataStore("B1").Clear();
        Split& s = split(1, 1, c.sport);
        s.Backup = "B1", s.BackupOffset = S(5);
        read("TP1", c.main);
        read("B1", c.backup, true);
        ds = dataset::NewSplitDataSet();
        calc(make());
        const std::string name =
            std::to_string(c.sport) + " " + std::to_string(c.main) + "/" + std::to_string(c.backup);
        EXPECT_EQ(tod(ds.Splits[0].TOD), c.want) << name;
        EXPECT_EQ(ds.Splits[0].IsFromBackup, c.fromBackup) << name;
        EXPECT_EQ(ds.Splits[0].MainSource, TimeSource::kTiming) << name;
        EXPECT_EQ(ds.Splits[0].BackupSource,
                  c.backupSource == TimeSource::kTiming ? TimeSource::kManual : c.backupSource)
            << name;
    }
}

TEST_F(CalculatorV1Test, StartSplitIsRaisedToT0AndIsTheChipReference) {
    split(1, 0, 255);
    split(2, 5);
    read("TP1", -30);
    read("TP1", -10);
    read("TP2", 1500);
    calc(make());
    EXPECT_EQ(tod(ds.Splits[0].TOD), 0);  // the later read, -10 s, raised to T0
    EXPECT_EQ(value(ds.Splits[0].Chip), 0);
    EXPECT_EQ(value(ds.Splits[1].Gun), 1500);
    EXPECT_EQ(value(ds.Splits[1].Chip), 1500);
    EXPECT_EQ(value(ds.Splits[1].Sector), 1500);

    defs.clear();
    split(1, 0, 255).TimeMin = S(-60);
    split(2, 5);
    ds = dataset::NewSplitDataSet();
    rd->GetRawDataStore("TP1").Clear();
    read("TP1", 20);
    calc(make());
    EXPECT_EQ(value(ds.Splits[1].Chip), 1480);
}

TEST_F(CalculatorV1Test, FirstThenLastWithinFiveSeconds) {
    split(1, 1, 251);
    for (double r : {100.0, 103.0, 104.9999, 105.0, 108.0}) read("TP1", r);
    calc(make());
    EXPECT_EQ(tod(ds.Splits[0].TOD), 104.9999);
}

TEST_F(CalculatorV1Test, EstimateThenInterpolation) {
    split(1, 1).TimeMin = S(100);
    split(2, 2).TimeMin = S(200);
    split(3, 4).TimeMin = S(400);
    read("TP1", 300);  // three times the earliest pace
    read("TP3", 1000);
    calc(make());
    // Split 2 is estimated (T0+300 + 100 × 3 = 600) and then interpolated from 300 to 1000 over
    // the earliest times 100 → 200 → 400: (1000-300)/300 per unit gives 300 + 233.3333.
    EXPECT_EQ(tod(ds.Splits[1].TOD), 533.3333);
    EXPECT_TRUE(ds.Splits[1].IsPredicted);
    EXPECT_EQ(ds.Splits[1].MainSource, TimeSource::kNone);
    EXPECT_EQ(ds.LastSplitIndex, 2);
    EXPECT_TRUE(ds.Splits[2].IsPredictedSector);
    EXPECT_FALSE(ds.Splits[0].IsPredictedSector);

    // Without a later read the estimate stays.
    rd->GetRawDataStore("TP3").Clear();
    calc(make());
    EXPECT_EQ(tod(ds.Splits[1].TOD), 600);
    EXPECT_EQ(tod(ds.Splits[2].TOD), 1200);
    EXPECT_TRUE(ds.Splits[2].IsPredicted);
    EXPECT_EQ(ds.LastSplitIndex, 0);
}

// The estimate after many reads weighs every one of them, in the order of the split points.
TEST_F(CalculatorV1Test, EstimateWeighsEveryEarlierRead) {
    constexpr int kRead = 40;
    PaceStats want;
    double t = 0;
    for (int k = 1; k <= kRead + 1; ++k) {
        split(k, k).TimeMin = S(100 * k);
        if (k > kRead) break;
        const double pace = 250 + (k * 37) % 50;  // seconds per km, a different one at each split point
        t += pace;
        read("TP" + std::to_string(k), t);
        want.Add(PaceStats::Weight(S(1000 * k), S(1000)), S(pace), S(100));
    }
    calc(make());
    EXPECT_EQ(tod(ds.Splits[kRead].TOD), (want.Estimate(kT0 + S(t), S(100)) - kT0).ToFloat64());
    EXPECT_TRUE(ds.Splits[kRead].IsPredicted);
}

TEST_F(CalculatorV1Test, LeadingSplitsAreFilledBackFromTheFirstRead) {
    split(1, 0, 255).TimeMin = S(0);
    split(2, 1).TimeMin = S(100);
    split(3, 2).TimeMin = S(200);
    read("TP2", 150);
    read("TP3", 250);
    calc(make());
    // The start, at distance 0, is filled back along the slower of the two rates (1.5 and 1.0): 150 - 100.
    EXPECT_EQ(tod(ds.Splits[0].TOD), 50);
    EXPECT_TRUE(ds.Splits[0].IsPredicted);
    EXPECT_EQ(ds.Splits[0].MainSource, TimeSource::kNone);
}

TEST_F(CalculatorV1Test, ParticipantWithoutReadsHasNoTimes) {
    split(1, 1);
    split(2, 2);
    leg(3, 1, 2);
    read("TP1", 100);
    read("TP2", 200);
    EXPECT_TRUE(calc(make()));
    EXPECT_NE(ds.Splits[1].TOD, 0u);
    EXPECT_EQ(value(ds.Legs[0].Sector), 100);
    rd->GetRawDataStore("TP1").Clear();
    rd->GetRawDataStore("TP2").Clear();
    EXPECT_TRUE(calc(make()));
    for (const auto& s : ds.Splits) EXPECT_EQ(s.TOD | s.Gun | s.Chip | s.Sector, 0u);
    EXPECT_EQ(ds.Legs[0].Sector, 0u);
    EXPECT_EQ(ds.LastSplitIndex, -1);
    EXPECT_FALSE(calc(make()));
}

TEST_F(CalculatorV1Test, LegsFallBackToTheirAlternatives) {
    split(1, 1).TimeMin = S(100);
    split(2, 2).TimeMin = S(200);
    split(3, 3).TimeMin = S(300);
    leg(10, 2, 3, 0);     // split 2 unmeasured, alternative start: the race start
    leg(11, 2, 3, 1);     // alternative start: split 1
    leg(12, 2, 3, 3, 0);  // no alternative taken: split 2's own (estimated) time
    read("TP1", 100);
    read("TP3", 300);
    rd->GetRawDataStore("TP2");
    const Calculator c = make(1);
    calc(c);
    EXPECT_TRUE(ds.AutoIsChipTime);
    EXPECT_EQ(value(ds.Legs[0].Sector), 300);
    EXPECT_FALSE(ds.Legs[0].IsPredicted);
    EXPECT_EQ(value(ds.Legs[1].Sector), 200);
    EXPECT_FALSE(ds.Legs[1].IsPredicted);
    EXPECT_EQ(value(ds.Legs[2].Sector), 100);
    EXPECT_TRUE(ds.Legs[2].IsPredicted);
}

TEST_F(CalculatorV1Test, TimingModeFilterChoosesGunTime) {
    split(1, 1);
    const Calculator c = make(2);
    calc(c);
    EXPECT_TRUE(ds.AutoIsChipTime);
    calc(c, kUnbounded, 0, 2);
    EXPECT_FALSE(ds.AutoIsChipTime);
}

TEST_F(CalculatorV1Test, ChangeFlag) {
    Split& s = split(1, 1);
    s.Backup = "B1";
    split(2, 2);
    leg(3, 1, 2);
    read("B1", 100);
    read("TP2", 200);
    EXPECT_TRUE(calc(make()));
    EXPECT_FALSE(calc(make()));  // a repeat
    const times::Slot before = ds.Splits[0].TOD;
    s.BackupOffset = S(1);
    EXPECT_TRUE(calc(make()));  // only the backup offset
    EXPECT_EQ(ds.Splits[0].TOD, before);
    EXPECT_EQ(tod(ds.Splits[0].TOD), 101);
    EXPECT_FALSE(calc(make()));
    // A new split point reshapes the data set and frees the old slots.
    split(4, 4);
    EXPECT_TRUE(calc(make()));
    EXPECT_EQ(ds.Splits.size(), 3u);
}

// One calculator recalculating one data set leaves the slots it finds unchanged alone without looking
// at the store: after each change every slot must hold what a first calculation writes.
// With a leg (its slot is always put) and without one (a calculation finding every slot as it left it
// takes no lock at all).
TEST_F(CalculatorV1Test, RecalculationsByOneCalculatorKeepEverySlotTrue) {
    for (const bool withLeg : {true, false}) {
        defs.clear();
        for (const char* tp : {"TP1", "TP2", "TP3"}) rd->GetRawDataStore(tp).Clear();
        split(1, 0, 255).TimeMin = S(0);  // the start: the chip times' reference
        split(2, 5).TimeMin = S(100);
        split(3, 10).TimeMin = S(200);
        if (withLeg) leg(4, 2, 3);
        read("TP1", 10);
        read("TP2", 1000);
        read("TP3", 2000);
        const Calculator c = make(1, 0, 1);  // chip times for legs; rounded up to whole seconds
        SplitDataSet mine = dataset::NewSplitDataSet();
        times::TimeStore slots;
        struct Step {
            const char* name;
            std::function<void()> change;
            Decimal t0;
            std::optional<bool> changed;  // where the step decides it
        };
        const std::vector<Step> steps = {
            {"first", [] {}, kT0, true},
            {"repeat", [] {}, kT0, false},
            {"after a formatted read", [&] { (void)slots.GetItem(mine.Splits[1].Gun, true); }, kT0, false},
            {"another T0", [] {}, kT0 + S(0.5), std::nullopt},
            {"a later start", [&] { rd->GetRawDataStore("TP1").Clear(), read("TP1", 20.5); }, kT0 + S(0.5), true},
            {"an earlier read before one that stays", [&] { read("TP2", 990.25); }, kT0 + S(0.5), true},
            {"the last read gone", [&] { rd->GetRawDataStore("TP3").Clear(); }, kT0 + S(0.5), true},
            {"repeat at the end", [] {}, kT0 + S(0.5), false},
        };
        auto record = [](times::TimeStore& st, times::Slot slot) {
            auto t = st.GetItem(slot, false);
            return t ? std::optional(std::pair(t->DecimalTime, t->RoundedTime)) : std::nullopt;
        };
        for (const Step& step : steps) {
            const std::string name = std::string(step.name) + (withLeg ? ", with a leg" : "");
            step.change();
            const bool changed = c.Calculate(mine, slots, kPid, step.t0, kUnbounded, 0, nullptr);
            if (step.changed) {
                EXPECT_EQ(changed, *step.changed) << name;
            }
            SplitDataSet fresh = dataset::NewSplitDataSet();
            times::TimeStore freshStore;
            make(1, 0, 1).Calculate(fresh, freshStore, kPid, step.t0, kUnbounded, 0, nullptr);
            for (std::size_t i = 0; i < mine.Splits.size(); ++i) {
                const auto &got = mine.Splits[i], &want = fresh.Splits[i];
                EXPECT_EQ(record(slots, got.TOD), record(freshStore, want.TOD)) << name << ", split " << i;
                EXPECT_EQ(record(slots, got.Gun), record(freshStore, want.Gun)) << name << ", split " << i;
                EXPECT_EQ(record(slots, got.Chip), record(freshStore, want.Chip)) << name << ", split " << i;
                EXPECT_EQ(record(slots, got.Sector), record(freshStore, want.Sector)) << name << ", split " << i;
                EXPECT_EQ(got.IsPredicted, want.IsPredicted) << name << ", split " << i;
                EXPECT_EQ(got.IsPredictedSector, want.IsPredictedSector) << name << ", split " << i;
            }
            if (withLeg) {
                EXPECT_EQ(record(slots, mine.Legs[0].Sector), record(freshStore, fresh.Legs[0].Sector)) << name;
            }
        }
    }
}

TEST_F(CalculatorV1Test, FinishTimeLimitModesAtTheExactLimit) {
    split(1, 1);
    read("TP1", 100);
    read("TP1", 200);
    const Calculator c = make();
    const Decimal limit = kT0 + S(100);
    calc(c, limit, 1);
    EXPECT_EQ(ds.Splits[0].TOD, 0u);  // a read at the limit is ignored
    calc(c, limit, 2);
    EXPECT_EQ(tod(ds.Splits[0].TOD), 100);  // the first read from the limit on still counts
    calc(c, limit, 0);
    EXPECT_EQ(tod(ds.Splits[0].TOD), 100);
}

TEST_F(CalculatorV1Test, RoundingAndFormatsOfTheRecords) {
    split(1, 1);
    read("TP1", 100.4);
    calc(make(0, 0, 1));  // up to whole seconds
    const auto t = store.GetItem(ds.Splits[0].Gun, false);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->RoundedTime, S(101));
    EXPECT_EQ(t->TimeText, "hh:mm:ss");
    EXPECT_EQ(store.GetItem(ds.Splits[0].TOD, false)->TimeText, "D:hh:mm:ss");
}

TEST_F(CalculatorV1Test, AnUnchangedTimeInANewFormatIsWrittenAgain) {
    split(1, 1);
    read("TP1", 100);
    calc(make());
    EXPECT_EQ(store.GetItem(ds.Splits[0].Gun, true)->TimeText, "00:01:40");  // formatted on this read
    const Calculator seconds =
        NewSplitsCalculator(defs, rd.get(), &registry, 0, "s", "D:hh:mm:ss", 0, "", 1, 0, nullptr);
    EXPECT_FALSE(calc(seconds));
    EXPECT_EQ(store.GetItem(ds.Splits[0].Gun, true)->TimeText, "100");
    const Calculator minutes =
        NewSplitsCalculator(defs, rd.get(), &registry, 0, "m:ss", "D:hh:mm:ss", 0, "", 1, 0, nullptr);
    calc(minutes);  // unformatted until read, still in the new format
    EXPECT_EQ(store.GetItem(ds.Splits[0].Gun, false)->TimeText, "m:ss");
}

TEST_F(CalculatorV1Test, VersionTwoAgreesOnPlainReadsThroughTheInterface) {
    split(1, 1);
    split(2, 2);
    read("TP1", 100);
    read("TP2", 200);
    const CalculatorOf<calculatorv2::Calculator> v2(
        calculatorv2::NewSplitsCalculator(defs, rd.get(), &registry, 0, "", "", 0, "", 1, 0, nullptr));
    const splits::Calculator& c = v2;
    EXPECT_TRUE(c.Calculate(ds, store, kPid, kT0, kUnbounded, 0, nullptr));
    EXPECT_EQ(tod(ds.Splits[1].TOD), 200);
    EXPECT_EQ(c.GetColIndex("SPLIT2"), (splits::ColIndex{false, 1}));
    EXPECT_EQ(v2.Get().RawData(), rd.get());
}

}  // namespace
}  // namespace qelserver::events::engine::splits::calculatorv1
