// The splits table of the event file: every column round trips, the load order, saves by ID, the move
// of a contest's splits and the failure messages.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eventmodel/record/record.h"
#include "eventmodel/split.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

using eventmodel::Decimal;
using eventmodel::Split;
using lib::log::errors::ErrorOf;

class SplitsTableTest : public internal::TestStore {
protected:
    // ID:Contest of every split, in load order.
    std::vector<std::string> splits() {
        auto all = db().SplitsLoad();
        EXPECT_TRUE(all) << all.error().Text();
        std::vector<std::string> out;
        for (const auto& s : all.value_or(Refs<Split>{})) out.push_back(fmt::format("{}:{}", s->ID, s->Contest));
        return out;
    }
};

Split fullSplit() {
    return Split{.Contest = 3,
                 .Name = "5K",
                 .TimingPoint = "Km5",
                 .Backup = "Km5b",
                 .BackupOffset = Decimal::FromRaw(-12000),
                 .TypeOfSport = 2,
                 .Distance = Decimal::FromRaw(25000),
                 .DistanceUnit = "km",
                 .DistanceFrom = -1,
                 .TimeMin = Decimal::FromRaw(-1),
                 .TimeMax = Decimal::FromRaw(9'000'000'000),
                 .Color = "#123456",
                 .OrderPos = 100,
                 .SplitType = 9,
                 .SectorFrom = 1,
                 .SectorTo = 2,
                 .SpeedOrPace = "km/h",
                 .TimeMode = -3,
                 .Label = "five",
                 .SectorFrom2 = 3,
                 .SectorTo2 = 4};
}

TEST_F(SplitsTableTest, EveryColumnRoundTrips) {
    auto id = db().SplitCreateOrUpdate(fullSplit());
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, 1);
    auto all = db().SplitsLoad();
    ASSERT_TRUE(all && all->size() == 1u);
    auto want = fullSplit();
    want.ID = 1;
    EXPECT_EQ(eventmodel::record::ToJSON(*all->front()), eventmodel::record::ToJSON(want));
    // The pace columns hold the time window, as raw integers.
    auto row = db().QueryRow("SELECT PaceMin, PaceMax FROM splits");
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)[0], Value{std::int64_t{-1}});
    EXPECT_EQ((*row)[1], Value{std::int64_t{9'000'000'000}});
}

TEST_F(SplitsTableTest, SavesByIDAndLoadsByOrderPos) {
    EXPECT_TRUE(splits().empty());
    auto s = fullSplit();
    s.OrderPos = 300;
    ASSERT_EQ(db().SplitCreateOrUpdate(s).value_or(-1), 1);
    s.ID = 7, s.OrderPos = 100;
    ASSERT_EQ(db().SplitCreateOrUpdate(s).value_or(-1), 7);  // a missing ID is added as given
    s.ID = 0, s.OrderPos = 200, s.Contest = 4;
    ASSERT_EQ(db().SplitCreateOrUpdate(s).value_or(-1), 8);
    EXPECT_EQ(splits(), (std::vector<std::string>{"7:3", "8:4", "1:3"}));

    s.ID = 1, s.Contest = 5, s.OrderPos = 50;
    ASSERT_EQ(db().SplitCreateOrUpdate(s).value_or(-1), 1);  // an existing ID gets every column
    EXPECT_EQ(splits(), (std::vector<std::string>{"1:5", "7:3", "8:4"}));

    ASSERT_TRUE(db().SplitDelete(7));
    ASSERT_TRUE(db().SplitDelete(7));  // no row is no error
    EXPECT_EQ(splits(), (std::vector<std::string>{"1:5", "8:4"}));
}

TEST_F(SplitsTableTest, UpdateContestMovesOnlyThatContest) {
    for (std::int64_t contest : {3, 7, 3, 4}) {
        auto s = fullSplit();
        s.Contest = contest, s.OrderPos = 0;
        ASSERT_TRUE(db().SplitCreateOrUpdate(s));
    }
    ASSERT_TRUE(db().SplitsUpdateContest(3, 7));
    EXPECT_EQ(splits(), (std::vector<std::string>{"1:7", "2:7", "3:7", "4:4"}));
    ASSERT_TRUE(db().SplitsUpdateContest(3, 9));  // none left: nothing changes
    EXPECT_EQ(splits(), (std::vector<std::string>{"1:7", "2:7", "3:7", "4:4"}));
}

TEST_F(SplitsTableTest, FailuresCarryTheirMessages) {
    ASSERT_TRUE(db().Exec("DROP TABLE splits"));
    const std::string cause = "no such table: splits";
    EXPECT_TRUE(ErrorOf(db().SplitsLoad()).Text().starts_with("query failed: " + cause));
    EXPECT_TRUE(ErrorOf(db().SplitDelete(5)).Text().starts_with("could not delete ID[5] <nil>\n: " + cause))
        << ErrorOf(db().SplitDelete(5)).Text();
    EXPECT_TRUE(ErrorOf(db().SplitsUpdateContest(1, 2)).Text().starts_with("update failed: <nil>\n: " + cause));
    EXPECT_FALSE(db().SplitCreateOrUpdate(fullSplit()));
}

}  // namespace
}  // namespace qelserver::database::sqlite
