#include <gtest/gtest.h>

#include <string>

#include "eventmodel/decimal/decimal.h"
#include "qelserver/pkg/events/command/data/internal/datatest.h"

namespace qelserver::events::command::data {
namespace {

using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;
using memdb::gen::PartID;

TEST(DistanceInMetersTest, Units) {
    const struct {
        std::int64_t raw;  // ten-thousandths
        const char* unit;
        std::int64_t metres;
    } cases[] = {
        {100000, "km", 10000}, {10000, "miles", 1609}, {5000, "m", 1}, {5000, "KM", 500},   {10000, "Miles", 1609},
        {-5000, "", -1},       {4999, "", 0},          {25, "km", 3},  {12345, "yards", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(distanceInMeters(eventmodel::decimal::Decimal::FromRaw(c.raw), c.unit), c.metres)
            << c.raw << " " << c.unit;
    }
}

class TrackingDataTest : public datatest::DataFixture {
protected:
    void SetGPX(std::int64_t contest) {
        auto saved = E().Settings->SaveValue("GPXFileName", eventmodel::variant::RString("course.gpx"), 0, contest);
        ASSERT_TRUE(saved) << saved.error().Text();
    }
    // Saves the splits of contest 1 in one call (negative IDs are temporary and may be referred to).
    // Returns the saved IDs in order.
    std::vector<std::int64_t> AddSplits(std::vector<eventmodel::Split> splits, bool newTimingPoints = true) {
        for (auto& s : splits) {
            s.Contest = 1;
            if (newTimingPoints && !s.TimingPoint.empty() && s.TimingPoint != "TP10") AddTimingPoint(s.TimingPoint);
        }
        auto saved = E().Splits->InsertChange(splits);
        EXPECT_TRUE(saved) << saved.error().Text();
        return saved ? *saved : std::vector<std::int64_t>{};
    }
    std::string JSON(std::string_view label = "", std::string_view tooltip = "", std::string_view filter = "") {
        auto got = data.TrackingData(label, tooltip, filter);
        EXPECT_TRUE(got) << (got ? "" : got.error().Text());
        return got ? eventmodel::website::ToJSON(*got) : "";
    }
    std::string ID(PartID pid) { return eventmodel::variant::ToString(Value("ID", pid)); }
};

TEST_F(TrackingDataTest, AnEventWithoutTracks) {
    AddContest(1, "10km");
    AddParticipants(2, 1);
    EXPECT_EQ(JSON("[Bib]"), "{}");
}

TEST_F(TrackingDataTest, ContestsWithoutSplitsOrParticipants) {
    AddContest(1, "10km");
    AddContest(2, "5km");
    AddContest(3, "Kids");
    SetGPX(1);
    SetGPX(3);
    AddSplits({{.ID = -11, .Name = "Lap", .OrderPos = 10, .SplitType = eventmodel::split::kLeg}});
    const PartID a = AddParticipant(7, 1);
    AddParticipant(8, 2);
    // Only a leg: Splits null, rows without times; a contest without participants has an empty Data.
    EXPECT_EQ(
        JSON(),
        R"({"1":{"Splits":null,"Participants":{"Columns":["SplitsTime","SplitsExists"],"Data":{")" + ID(a) +
            R"(":[[],""]}}},"3":{"Splits":null,"Participants":{"Columns":["SplitsTime","SplitsExists"],"Data":{}}}})");
}

TEST_F(TrackingDataTest, SplitsDistancesAndRows) {
    eventmodel::Contest c;
    c.ID = 1, c.Name = "Half", c.Color = "#00f", c.TimeDifference = FromInt(36000);
    AddContest(c);
    AddContest(2, "5km");
    SetGPX(1);
    SetGPX(2);
    eventmodel::TimingPoint tp;
    tp.Name = "TP10", tp.Position = "47.1,8.5";
    AddTimingPoint(tp);
    const eventmodel::Split back{
        .ID = -15, .Name = "Back", .TimingPoint = "TPB", .Distance = FromInt(2000), .OrderPos = 50};
    const std::vector<std::int64_t> ids = AddSplits({
        {.ID = -12,
         .Name = "Km10",
         .TimingPoint = "TP10",
         .Distance = FromInt(10),
         .DistanceUnit = "km",
         .OrderPos = 20,
         .Label = "10 km mark"},
        {.ID = -13,
         .Name = "Lap",
         .Distance = FromInt(3),
         .DistanceUnit = "km",
         .OrderPos = 25,
         .SplitType = eventmodel::split::kLeg},
        // After the leg, the previous split is Km10.
        {.ID = -14,
         .Name = "Km15",
         .TimingPoint = "TP15",
         .Distance = FromInt(5),
         .DistanceUnit = "km",
         .DistanceFrom = -1,
         .OrderPos = 30,
         .SplitType = eventmodel::split::kInternal},
        back,
        {.ID = -16,
         .Name = "Finish",
         .TimingPoint = "TPF",
         .Distance = eventmodel::decimal::Decimal::FromRaw(111000),
         .DistanceUnit = "KM",
         .DistanceFrom = -12,
         .OrderPos = 60},
        // Measured from a leg, which the tracking data does not list: nothing added.
        {.ID = -17,
         .Name = "Extra",
         .TimingPoint = "TPX",
         .Distance = FromInt(1),
         .DistanceUnit = "miles",
         .DistanceFrom = -13,
         .OrderPos = 70},
    });
    ASSERT_EQ(ids.size(), 6u);
    // Measured from a split listed after it, with a higher order: nothing added.
    eventmodel::Split backFromFinish = back;
    backFromFinish.ID = ids[3], backFromFinish.DistanceFrom = ids[4];
    AddSplits({backFromFinish}, false);
    const auto named = [](const char* name) { return [=](eventmodel::Participant& p) { p.Lastname = name; }; };
    const PartID a = AddParticipant(1, 1, named("Ann"));
    const PartID b = AddParticipant(2, 1, named("Bea"));
    AddParticipant(9, 1, named("Cid"));                   // filtered out
    const PartID d = AddParticipant(3, 2, named("Dan"));  // another contest, without splits
    AddRead(a, "TP10", FromInt(39000) + eventmodel::decimal::Decimal::FromRaw(2000));
    AddRead(a, "TP15", FromInt(40500));
    AddRead(a, "TPB", FromInt(40800) + eventmodel::decimal::Decimal::FromRaw(5000));
    AddRead(a, "TPF", FromInt(42000));
    AddRead(a, "TPX", FromInt(42600));
    Solve();

    const std::string splits = R"("Splits":[{"Name":"10 km mark","Distance":10000,"Position":"47.1,8.5"},)"
                               R"({"Name":"Km15","Distance":15000,"Internal":true},{"Name":"Back","Distance":2000},)"
                               R"({"Name":"Finish","Distance":21100},{"Name":"Extra","Distance":1609}])";
    // Times of day rounded up to whole seconds; B passed nowhere.
    EXPECT_EQ(JSON("[Lastname]", "[Bib]", "[Bib]<9"),
              R"({"1":{"Color":"#00f",)" + splits +
                  R"(,"Participants":{"Columns":["SplitsTime","SplitsExists","Labels","Tooltips"],"Data":{")" + ID(a) +
                  R"(":[[39001,40500,40801,42000,42600],"11111","Ann","1"],")" + ID(b) +
                  R"(":[[0,0,0,0,0],"00000","Bea","2"]}}},)"
                  R"("2":{"Splits":null,"Participants":{"Columns":["SplitsTime","SplitsExists","Labels","Tooltips"],)"
                  R"("Data":{")" +
                  ID(d) + R"(":[[],"","Dan","3"]}}}})");
    // Only a tooltip: it takes the place after the existence string.
    EXPECT_EQ(JSON("", "[Lastname]", "[Bib]=2"),
              R"({"1":{"Color":"#00f",)" + splits +
                  R"(,"Participants":{"Columns":["SplitsTime","SplitsExists","Tooltips"],"Data":{")" + ID(b) +
                  R"(":[[0,0,0,0,0],"00000","Bea"]}}},"2":{"Splits":null,"Participants":{"Columns":)"
                  R"(["SplitsTime","SplitsExists","Tooltips"],"Data":{}}}})");
}

TEST_F(TrackingDataTest, ChainedDistancesSaturate) {
    AddContest(1, "Ultra");
    SetGPX(1);
    const Decimal longest = Decimal::FromRaw(INT64_MAX);
    std::vector<eventmodel::Split> splits;
    for (int i = 0; i < 7; ++i) {
        splits.push_back({.ID = -20 - i,
                          .Name = "S" + std::to_string(i),
                          .Distance = longest,
                          .DistanceUnit = "miles",
                          .DistanceFrom = i == 0 ? 0 : -1,
                          .OrderPos = 10 * (i + 1)});
    }
    AddSplits(std::move(splits));
    auto got = data.TrackingData("", "", "");
    ASSERT_TRUE(got);
    const auto& tracked = (*got)[1].Splits;
    ASSERT_TRUE(tracked);
    ASSERT_EQ(tracked->size(), 7u);
    const std::int64_t one = distanceInMeters(longest, "miles");
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*tracked)[i].Distance, one * static_cast<std::int64_t>(i + 1)) << i;
    EXPECT_EQ((*tracked)[6].Distance, INT64_MAX);
}

}  // namespace
}  // namespace qelserver::events::command::data
