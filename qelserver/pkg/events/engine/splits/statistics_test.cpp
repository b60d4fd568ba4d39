// Read rates and minimum and maximum times over hand-made data sets and a stand-in calculator:
// the counts of each source, the starters up to one past the last counted time, the first of equal
// minima, the zero records and empty paces of start, internal and untimed splits, the JSON keys, and
// the pace and speed texts of every unit code.
#include "qelserver/pkg/events/engine/splits/statistics.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "eventmodel/record/record.h"

namespace qelserver::events::engine::splits {
namespace {

using dataset::SplitDataSet;
using dataset::SplitTime;
using dataset::TimeSource;
using eventmodel::decimal::FromFloat;
using eventmodel::decimal::FromInt;

constexpr auto kN = TimeSource::kNone, kT = TimeSource::kTiming, kM = TimeSource::kManual;

struct FakeSplit {
    std::string name, label;
    std::int64_t sport = 0, type = 0;
    double distance = 0, sector = 0;
    int unit = 0;
    bool backup = false;
};

// The split getters of a contest; the rest answers zero values.
class FakeCalculator final : public Calculator {
public:
    explicit FakeCalculator(std::vector<FakeSplit> splits) : s_(std::move(splits)) {}
    bool Calculate(dataset::SplitDataSet&, times::TimeStore&, PartID, Decimal, Decimal, int,
                   GetValueEnv*) const override {
        return false;
    }
    ColIndex GetColIndex(std::string_view) const override { return {}; }
    std::string_view GetColorByIndex(bool, int) const override { return {}; }
    Decimal GetDistanceByIndex(bool, int i) const override { return FromFloat(at(i).distance); }
    std::string_view GetDistanceUnitByIndex(bool, int) const override { return {}; }
    int GetFirstSplitIndexNonStartCheck() const override { return 0; }
    std::int64_t GetIDByIndex(bool, int i) const override { return i + 1; }
    std::string_view GetLabelByIndex(bool, int i) const override {
        return at(i).label.empty() ? at(i).name : at(i).label;
    }
    std::string_view GetNameByIndex(bool, int i) const override { return at(i).name; }
    std::int64_t GetOrderPosByIndex(bool, int i) const override { return i; }
    int GetSpeedOrPaceUnit(bool, int i) const override { return at(i).unit; }
    Decimal GetSplitBackupOffsetByIndex(int) const override { return {}; }
    bool GetSplitHasBackupByIndex(int i) const override { return at(i).backup; }
    Decimal GetSplitSectorDistanceByIndex(int i) const override { return FromFloat(at(i).sector); }
    std::int64_t GetSplitTypeByIndex(int i) const override { return at(i).type; }
    std::int64_t GetTypeOfSportByIndex(int i) const override { return at(i).sport; }
    int SplitsLen() const override { return static_cast<int>(s_.size()); }
    std::string_view TimeFormat() const override { return {}; }
    int TimeRounding() const override { return 0; }
    int TimingMode() const override { return 0; }
    std::string_view TimingModeFilter() const override { return {}; }

private:
    const FakeSplit& at(int i) const { return s_[static_cast<std::size_t>(i)]; }
    std::vector<FakeSplit> s_;
};

// Contests by ID, data sets by handle, one time store; contest 3 cannot be read.
class StatisticsTest : public ::testing::Test {
protected:
    StatisticsSource source() {
        return {.dataSet = [this](PartID p) -> const SplitDataSet* {
                    auto it = sets.find(p);
                    return it == sets.end() ? nullptr : &it->second;
                },
                .contestName = [](std::int64_t id) -> std::optional<std::string> {
                    if (id == 3) return std::nullopt;
                    return id == 1 ? "Run" : "Walk";
                },
                .calculator = [this](std::int64_t id) -> const Calculator* {
                    auto it = calcs.find(id);
                    return it == calcs.end() ? nullptr : &it->second;
                },
                .store = &store};
    }
    // A split time with the given sources and, where given, times in seconds (formatted on read).
    SplitTime time(TimeSource main, TimeSource backup, double tod = 0, double gun = 0, double chip = 0,
                   double sector = 0, std::string info = "") {
        SplitTime t;
        t.MainSource = main;
        t.BackupSource = backup;
        auto slot = [&](double v) {
            return v == 0 ? times::Slot{0} : store.AddItem({FromFloat(v), FromFloat(v), "h:mm:ss", info, false});
        };
        t.TOD = slot(tod), t.Gun = slot(gun), t.Chip = slot(chip), t.Sector = slot(sector);
        return t;
    }
    void set(PartID p, std::int64_t contest, std::vector<SplitTime> splits) {
        SplitDataSet ds;
        ds.ContestID = contest;
        ds.Splits = std::move(splits);
        sets[p] = std::move(ds);
    }

    times::TimeStore store;
    std::map<PartID, SplitDataSet> sets;
    std::map<std::int64_t, FakeCalculator> calcs;
};

TEST_F(StatisticsTest, ReadRatesCountSourcesAndStartersPerSplit) {
    calcs.emplace(
        1, FakeCalculator(std::vector<FakeSplit>{{"S0", ""}, {"S1", "", 0, 0, 0, 0, 0, true}, {"S2", ""}, {"S3", ""}}));
    calcs.emplace(2, FakeCalculator(std::vector<FakeSplit>{{"A", "Start A"}}));
    calcs.emplace(3, FakeCalculator(std::vector<FakeSplit>{{"X", ""}}));
    set(1, 1, {time(kT, kN), time(kN, kN), time(kT, kN)});  // reads at splits 0 and 2, nothing at 1
    set(2, 1, {time(kM, kT)});                              // manual main, backup read
    set(3, 1, {time(kN, kN), time(kN, kN)});                // only predicted times
    set(4, 1, {time(kN, kN), time(kM, kN), time(kN, kN), time(kN, kN), time(kT, kT)});  // beyond the list
    set(5, 0, {time(kT, kT)});                                                          // no contest
    set(6, 3, {time(kT, kT)});                                                          // contest cannot be read
    set(7, 2, {time(kT, kN)});
    const auto got = ReadRates({7, 1, 2, 3, 4, 5, 6, 8}, source());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ID, 1);
    EXPECT_EQ(got[1].ID, 2);
    struct Want {
        std::int64_t starters, main, backup, combined, manual, total;
    };
    const Want want[] = {{4, 1, 1, 2, 0, 2}, {3, 0, 0, 0, 1, 1}, {2, 1, 0, 1, 0, 1}, {1, 0, 0, 0, 0, 0}};
    ASSERT_EQ(got[0].Splits.size(), 4u);
    for (std::size_t j = 0; j < 4; ++j) {
        const auto& s = got[0].Splits[j];
        EXPECT_EQ(s.Starters, want[j].starters) << j;
        EXPECT_EQ(s.Main, want[j].main) << j;
        EXPECT_EQ(s.Backup, want[j].backup) << j;
        EXPECT_EQ(s.Combined, want[j].combined) << j;
        EXPECT_EQ(s.Manual, want[j].manual) << j;
        EXPECT_EQ(s.Total, want[j].total) << j;
    }
    EXPECT_TRUE(got[0].Splits[1].HasBackup);
    EXPECT_EQ(eventmodel::record::ToJSON(got[1]),
              R"({"ID":2,"Name":"Walk","Splits":[{"Name":"A","Label":"Start A","HasBackup":false,"Starters":1,)"
              R"("Main":1,"Backup":0,"Combined":1,"Manual":0,"Total":1}]})");
    EXPECT_EQ(eventmodel::record::ToJSON(ReadRates({}, source())), "[]");
    EXPECT_TRUE(ReadRates({5, 6}, source()).empty());
}

TEST_F(StatisticsTest, MinMaxTimesPerKindWithPaces) {
    calcs.emplace(1, FakeCalculator(std::vector<FakeSplit>{
                         {"Start", "", 255, 0, 100, 100, 1},
                         {"Half", "", 0, 2, 5000, 5000, 1},  // internal: no sector times
                         {"Finish", "", 0, 0, 10000, 10000, 4},
                         {"Late", "", 0, 0, 12000, 2000, 1},
                     }));
    const double t0 = 36000;
    set(1, 1,
        {time(kT, kN, t0, 0, 0, 0, "p1"), time(kT, kN, t0 + 1500, 1500, 1500, 0, "p1"),
         time(kT, kN, t0 + 3000, 3000, 3000, 3000, "p1")});
    set(2, 1,
        {time(kT, kN, t0 + 5, 5, 0, 0, "p2"), time(kN, kT, t0 + 1200, 1200, 1195, 0, "p2"),
         time(kT, kT, t0 + 3000, 3000, 2990, 2990, "p2")});
    set(3, 1, {time(kN, kN), time(kN, kN), time(kM, kN, t0 + 3600, 3600, 3600, 3600, "p3")});
    set(4, 1, {time(kN, kN), time(kN, kN), time(kN, kN, t0 + 100, 100, 100, 100, "p4")});  // predicted only
    const auto got = MinMaxTimes({1, 2, 3, 4}, source());
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].Splits.size(), 4u);
    const auto& start = got[0].Splits[0];
    const auto& half = got[0].Splits[1];
    const auto& finish = got[0].Splits[2];
    const auto& late = got[0].Splits[3];

    EXPECT_EQ(finish.Total, 3);
    EXPECT_EQ(finish.Gun.MinTime.InfoText, "p1");  // equal minima: the first in list order
    EXPECT_EQ(finish.Gun.MinTime.TimeText, "0:50:00");
    EXPECT_EQ(finish.Gun.MaxTime.InfoText, "p3");
    EXPECT_EQ(finish.Gun.MinPace, "12.0 km/h");
    EXPECT_EQ(finish.Gun.MaxPace, "10.0 km/h");
    EXPECT_EQ(finish.Chip.MinTime.DecimalTime, FromInt(2990));
    EXPECT_EQ(finish.Sector.MinTime.DecimalTime, FromInt(2990));
    EXPECT_EQ(finish.TOD.MinTime.DecimalTime, FromInt(39000));
    EXPECT_EQ(finish.TOD.MinPace, "");

    EXPECT_EQ(half.Gun.MinPace, "4:00 min/km");
    EXPECT_EQ(half.Gun.MaxPace, "5:00 min/km");
    EXPECT_EQ(half.Chip.MinPace, "3:59 min/km");  // 1195 s over 5 km, cut
    EXPECT_EQ(half.Sector.MinTime, times::Time{});
    EXPECT_EQ(half.Sector.MaxTime, times::Time{});
    EXPECT_EQ(half.Sector.MinPace, "");

    EXPECT_TRUE(start.IsStart);
    EXPECT_EQ(start.Gun.MinTime.InfoText, "p2");  // p1 has no gun slot there
    EXPECT_EQ(start.Gun.MaxTime.InfoText, "p2");
    EXPECT_EQ(start.Chip.MinTime, times::Time{});  // no chip time read
    EXPECT_EQ(start.Gun.MinPace, "");
    EXPECT_EQ(start.Gun.MaxPace, "");

    EXPECT_EQ(late.Total, 0);
    for (const auto* mm : {&late.TOD, &late.Gun, &late.Chip, &late.Sector}) {
        EXPECT_EQ(mm->MinTime, times::Time{});
        EXPECT_EQ(mm->MaxTime, times::Time{});
        EXPECT_EQ(mm->MinPace, "");
    }
    const std::string zero = R"({"DecimalTime":0,"RoundedTime":0,"TimeText":"","InfoText":""})";
    const std::string none = R"({"MinTime":)" + zero + R"(,"MaxTime":)" + zero + R"(,"MinPace":"","MaxPace":""})";
    EXPECT_EQ(eventmodel::record::ToJSON(late),
              R"({"Name":"Late","Label":"Late","PaceSpeedUnit":1,"Distance":12000,"SectorDistance":2000,)"
              R"("IsStart":false,"IsPreStart":false,"Total":0,"TOD":)" +
                  none + R"(,"Gun":)" + none + R"(,"Chip":)" + none + R"(,"Sector":)" + none + "}");
}

TEST_F(StatisticsTest, PreStartSplitsIgnoreSectorTimes) {
    calcs.emplace(1, FakeCalculator(std::vector<FakeSplit>{{"Pre", "", 254, 0, 1000, 1000, 1}}));
    set(1, 1, {time(kT, kN, 36100, 100, 100, 100)});
    const auto got = MinMaxTimes({1}, source());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].Splits[0].IsPreStart);
    EXPECT_EQ(got[0].Splits[0].Sector.MaxTime, times::Time{});
    EXPECT_EQ(got[0].Splits[0].Gun.MinPace, "");
}

TEST(FormatSpeedOrPaceTest, UnitCodes) {
    struct Case {
        int unit;
        double distance, time;
        const char* want;
    };
    const Case cases[] = {
        {1, 10000, 3000, "5:00 min/km"},
        {1, 10000, 3005.5, "5:00 min/km"},  // no rounding mode: 300.55 s shows as 5:00
        {2, 1609.34, 480, "8:00 min/mile"},
        {3, 100, 90, "1:30 min/100m"},
        {4, 10000, 3000, "12.0 km/h"},
        {5, 10000, 3600, "6.2 mph"},
        {6, 100, 10, "10.0 m/s"},
        {0, 10000, 3000, ""},
        {7, 10000, 3000, ""},
        {1, 0, 3000, ""},
        {4, 10000, 0, ""},
        {4, -5, 100, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatSpeedOrPace(c.unit, FromFloat(c.distance), FromFloat(c.time)), c.want)
            << c.unit << " " << c.distance << " " << c.time;
    }
}

}  // namespace
}  // namespace qelserver::events::engine::splits
