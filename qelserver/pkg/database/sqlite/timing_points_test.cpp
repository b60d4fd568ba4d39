// The timing-point and timing-point-rule tables of the event file: round trips, names compared byte for
// byte, renames, load order, IDs of new rules, loop numbers beyond 8 bits and the failure messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eventmodel/record/record.h"
#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

using eventmodel::Decimal;
using eventmodel::TimingPoint;
using eventmodel::TimingPointRule;
using lib::log::errors::ErrorOf;

class TimingPointTablesTest : public internal::TestStore {
protected:
    std::vector<std::string> names() {
        auto tps = db().TimingPointsLoad();
        EXPECT_TRUE(tps) << tps.error().Text();
        std::vector<std::string> out;
        for (const auto& tp : tps.value_or(Refs<TimingPoint>{})) out.push_back(tp->Name);
        return out;
    }
    Refs<TimingPointRule> rules() {
        auto r = db().TimingPointRulesLoad();
        EXPECT_TRUE(r) << r.error().Text();
        return r.value_or(Refs<TimingPointRule>{});
    }
};

TimingPoint fullTimingPoint(std::string name, std::int64_t orderPos) {
    return TimingPoint{.Name = std::move(name),
                       .Type = 3,
                       .DDT = 30,
                       .IgnoreIfTimeIn = 2,
                       .IgnoreBefore = Decimal::FromRaw(15000),
                       .IgnoreAfter = Decimal::FromRaw(-7),
                       .SubtractT0 = 1,
                       .IgnorePS = 1,
                       .Position = "48.1,11.5",
                       .OrderPos = orderPos,
                       .Color = "#00ff00",
                       .MinRSSI = -80};
}

TEST_F(TimingPointTablesTest, TimingPointRoundTripAndReplaceByName) {
    EXPECT_TRUE(names().empty());
    const auto tp = fullTimingPoint("Finish", 200);
    ASSERT_TRUE(db().TimingPointCreateOrUpdate(tp));
    auto loaded = db().TimingPointsLoad();
    ASSERT_TRUE(loaded && loaded->size() == 1u);
    EXPECT_EQ(eventmodel::record::ToJSON(*loaded->front()), eventmodel::record::ToJSON(tp));

    // The same name replaces the whole row; another case is another name.
    ASSERT_TRUE(db().TimingPointCreateOrUpdate(TimingPoint{.Name = "Finish", .OrderPos = 100}));
    ASSERT_TRUE(db().TimingPointCreateOrUpdate(TimingPoint{.Name = "FINISH", .OrderPos = 300}));
    loaded = db().TimingPointsLoad();
    ASSERT_TRUE(loaded && loaded->size() == 2u);
    EXPECT_EQ(eventmodel::record::ToJSON(*loaded->front()),
              eventmodel::record::ToJSON(TimingPoint{.Name = "Finish", .OrderPos = 100}));
}

TEST_F(TimingPointTablesTest, UpdateAndDeleteAddressTheExactName) {
    ASSERT_TRUE(db().TimingPointCreateOrUpdate(fullTimingPoint("Start", 300)));
    ASSERT_TRUE(db().TimingPointCreateOrUpdate(fullTimingPoint("Finish", 100)));
    ASSERT_TRUE(db().TimingPointCreateOrUpdate(fullTimingPoint("Split", 200)));
    EXPECT_EQ(names(), (std::vector<std::string>{"Finish", "Split", "Start"}));  // by OrderPos

    // Rename: the row of the old name takes the record, new name included.
    ASSERT_TRUE(db().TimingPointUpdate("Split", fullTimingPoint("Km5", 200)));
    EXPECT_EQ(names(), (std::vector<std::string>{"Finish", "Km5", "Start"}));

    // Another letter case matches no row: nothing changes and no error.
    ASSERT_TRUE(db().TimingPointUpdate("KM5", fullTimingPoint("Other", 200)));
    ASSERT_TRUE(db().TimingPointDelete("start"));
    EXPECT_EQ(names(), (std::vector<std::string>{"Finish", "Km5", "Start"}));

    // Onto a name another row has: the key refuses it and the rows stay.
    auto taken = db().TimingPointUpdate("Km5", fullTimingPoint("Start", 200));
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().Text().starts_with("update failed: <nil>: UNIQUE constraint failed"))
        << taken.error().Text();
    EXPECT_EQ(names(), (std::vector<std::string>{"Finish", "Km5", "Start"}));

    ASSERT_TRUE(db().TimingPointDelete("Start"));
    ASSERT_TRUE(db().TimingPointDelete("Start"));  // no row is no error
    EXPECT_EQ(names(), (std::vector<std::string>{"Finish", "Km5"}));
}

TEST_F(TimingPointTablesTest, RuleIDsOrderAndRoundTrip) {
    const TimingPointRule full{.DecoderID = "D-1",
                               .DecoderName = "Box",
                               .LoopID = 255,
                               .ChannelID = 7,
                               .OrderID = 12,
                               .MinTime = Decimal::FromRaw(15000),
                               .MaxTime = Decimal::FromRaw(-3),
                               .OrderPos = 300,
                               .TimingPoint = "Finish"};
    auto id = db().TimingPointRuleCreateOrUpdate(full);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, 1);
    EXPECT_EQ(db().TimingPointRuleCreateOrUpdate(TimingPointRule{.ID = 9, .OrderPos = 100}).value_or(-1), 9);
    EXPECT_EQ(db().TimingPointRuleCreateOrUpdate(TimingPointRule{.OrderPos = 200}).value_or(-1), 10);
    auto changed = full;
    changed.ID = 1, changed.TimingPoint = "Start";
    EXPECT_EQ(db().TimingPointRuleCreateOrUpdate(changed).value_or(-1), 1);

    const auto all = rules();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->ID, 9);
    EXPECT_EQ(all[1]->ID, 10);
    EXPECT_EQ(eventmodel::record::ToJSON(*all[2]), eventmodel::record::ToJSON(changed));

    ASSERT_TRUE(db().TimingPointRuleDelete(10));
    ASSERT_TRUE(db().TimingPointRuleDelete(10));
    EXPECT_EQ(rules().size(), 2u);
    // IDs keep rising after a delete.
    EXPECT_EQ(db().TimingPointRuleCreateOrUpdate(TimingPointRule{}).value_or(-1), 11);
}

// Other programs may leave numbers beyond 8 bits: the rule reads their low 8 bits.
TEST_F(TimingPointTablesTest, LoopAndChannelReadAsTheirLowByte) {
    ASSERT_TRUE(db().Exec("INSERT INTO timingpointrules (ID, LoopID, ChannelID) VALUES (1, 300, 513)"));
    const auto all = rules();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->LoopID, 44);
    EXPECT_EQ(all[0]->ChannelID, 1);
}

TEST_F(TimingPointTablesTest, FailuresCarryTheirMessages) {
    ASSERT_TRUE(db().Exec("DROP TABLE timingpoints; DROP TABLE timingpointrules"));
    const std::string noTP = "no such table: timingpoints";
    const std::string noRules = "no such table: timingpointrules";
    struct Case {
        const char* name;
        Error err;
        std::string want;
    };
    const Case cases[] = {
        {"points load", ErrorOf(db().TimingPointsLoad()), "query failed: " + noTP},
        {"point save", ErrorOf(db().TimingPointCreateOrUpdate(TimingPoint{.Name = "A"})),
         "update failed: <nil>: " + noTP},
        {"point update", ErrorOf(db().TimingPointUpdate("A", TimingPoint{.Name = "B"})),
         "update failed: <nil>: " + noTP},
        {"point delete", ErrorOf(db().TimingPointDelete("A")), "could not delete name [A] <nil>: " + noTP},
        {"rules load", ErrorOf(db().TimingPointRulesLoad()), "query failed: " + noRules},
        {"rule delete", ErrorOf(db().TimingPointRuleDelete(4)), "could not delete id [4] <nil>: " + noRules},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.err.Text().starts_with(c.want)) << c.err.Text();
    }
    EXPECT_FALSE(db().TimingPointRuleCreateOrUpdate(TimingPointRule{}));
}

}  // namespace
}  // namespace qelserver::database::sqlite
